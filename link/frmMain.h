// The relay: owns the socket wskArtSend that every link composed with it shares, and hands each
// arrival to the receiver registered last (the driver whose Init ran last). The module has one,
// Instance(), which every driver the host creates is composed with; a test makes its own.
//
// Lifecycle of Instance(): created on first use (by the first driver) and never shown. It
// stays until the application object is torn down, when a post routine destroys it so that
// no QObject outlives the QApplication, or until the module is unloaded: it is a resident
// of the module (runtime/ModuleState.h), so once the host holds no object of the module the
// unload query destroys it and removes the post routine, and nothing outside the module
// points into its code any more. A later use creates it anew. It holds a counted reference
// to the registered receiver (Parent), which nothing but the next SetParent replaces; Term
// leaves it in place. Links are handed it when they are made (ServerLink), which is how drivers
// use it. A relay of a test's own lives as long as the test keeps it, and must outlive the
// links made with it.
//
// Arrivals: on DataArrival the relay fetches the received text with GetData (in slices of
// kArrivalSliceBytes, so a large arrival is never held twice over) and hands each slice to
// Parent's ProcessArrival with the number of the connection it came from (a record never spans
// two connections: see ReceiveBuffer::FromConnection); with no Parent the text is dropped. Nothing
// thrown by the receiver escapes into Qt's event loop. GUI thread only.
#pragma once

#include <QObject>

#include "link/ArrivalReceiver.h"
#include "link/TcpClientSocket.h"
#include "runtime/Unknown.h"

class frmMain final : public QObject {
    Q_OBJECT

  public:
    // The module's relay, created on first use.
    static frmMain& Instance();

    frmMain();
    ~frmMain() override;

    // Makes parent the receiver of all arrivals; holds a counted reference to it.
    void SetParent(rt::ComPtr<ArrivalReceiver> parent);

    // Closes the shared socket; harmless when it is not open.
    void CloseSocket();

    // The receiver registered last; empty before the first SetParent.
    const rt::ComPtr<ArrivalReceiver>& CurrentParent() const { return parent_; }

    // True while the relay is handing an arrival to the receiver. Qt raises no further
    // DataArrival until that handler returns, so a wait nested in it (host code inside a
    // helper call calling Enable) fetches arrivals itself with FetchArrivals.
    bool InsideArrival() const { return arrivalDepth_ > 0; }
    // Fetches everything received and hands it to Parent (dropped without one).
    void FetchArrivals();

    // The one socket of the process.
    TcpClientSocket wskArtSend;

    static constexpr qint64 kArrivalSliceBytes = 64 * 1024;

  private:
    static void Destroy();
    friend class RelayResident;

    void wskArtSend_DataArrival();

    rt::ComPtr<ArrivalReceiver> parent_;
    int arrivalDepth_ = 0;
};
