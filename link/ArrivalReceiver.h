// What the relay hands arriving text to: the driver whose Init ran last (frmMain::SetParent).
// The relay knows its receiver only through this interface, so link/ does not depend on the
// driver, and the relay does not depend on the receiver's link.
//
// Ownership: reference-counted; the relay holds a counted reference to the receiver it
// serves (and takes one more for the time of each hand-over, since host code run inside
// ProcessArrival may release the receiver). GUI thread only.
#pragma once

#include <QStringView>
#include <cstdint>

#include "runtime/Unknown.h"

class ArrivalReceiver : public rt::IUnknown {
  public:
    using Base = rt::IUnknown;
    static constexpr rt::Guid kIid{
        0x5B0E2C41, 0x7A9D, 0x4E36, {0x8F, 0x12, 0x3C, 0x6D, 0x90, 0xA4, 0x1E, 0x57}};

    // Text arrived on the connection numbered `connection` (TcpClientSocket::ConnectionNumber;
    // a record never spans two connections). The receiver frames it and handles its records.
    virtual void ProcessArrival(std::uint64_t connection, QStringView text) = 0;

  protected:
    ~ArrivalReceiver() = default;
};
