// What the relay hands arriving text to: the driver whose Init ran last (frmMain::SetParent).
// The link knows its receiver only through this interface, so link/ does not depend on the
// driver.
//
// Ownership: reference-counted; the relay holds a counted reference to the receiver it
// serves (and takes one more for the time of each hand-over, since host code run inside
// ProcessIncoming may release the receiver). A receiver owns its ServerLink. GUI thread only.
#pragma once

#include <QStringView>

#include "runtime/Unknown.h"

class ServerLink;

class ArrivalReceiver : public rt::IUnknown {
  public:
    using Base = rt::IUnknown;
    static constexpr rt::Guid kIid{
        0x5B0E2C41, 0x7A9D, 0x4E36, {0x8F, 0x12, 0x3C, 0x6D, 0x90, 0xA4, 0x1E, 0x57}};

    // The receiver's link: its receive buffer frames the text, and is told first which
    // connection the text came from.
    virtual ServerLink& Link() = 0;
    // Frames the text and handles its records (the driver's ProcessIncoming).
    virtual void ProcessIncoming(QStringView NewData) = 0;

  protected:
    ~ArrivalReceiver() = default;
};
