// The relay: one per process, owning the socket wskArtSend that every driver shares, and
// handing each arrival to the driver whose Init ran last.
//
// (Skeleton: the server-link work completes this class. The driver core relies on exactly
// these two operations.)
#pragma once

#include "runtime/Unknown.h"

class clsOutputDriver;

class frmMain {
public:
    // The relay, created on first use.
    static frmMain& Instance();

    // Makes parent the receiver of all arrivals; holds a counted reference to it.
    void SetParent(rt::ComPtr<clsOutputDriver> parent);

    // Closes the shared socket; harmless when it is not open.
    void CloseSocket();
};
