#include "tools/bridge/OlaLink.h"

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/OlaClient.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>
#include <QSocketNotifier>

namespace bridge {
namespace {

// OLA's client takes the close handler and never frees it, run or not (not even its own
// ClientWrapper's): 40 bytes per connection to olad. Made here, out of line, so the sanitizer
// run can name exactly this allocation as OLA's (scripts/lsan.supp).
[[gnu::noinline]] ola::SingleUseCallback0<void>* CloseHandlerKeptByOla(
    OlaLink* link, void (OlaLink::*handler)(unsigned), unsigned generation) {
    return ola::NewSingleCallback(link, handler, generation);
}

}  // namespace

OlaLink::OlaLink(std::uint16_t port, std::uint32_t inputUniverse, Callbacks callbacks,
                 QObject* parent)
    : QObject(parent),
      port_(port),
      inputUniverse_(inputUniverse),
      callbacks_(std::move(callbacks)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &OlaLink::Connect);
}

OlaLink::~OlaLink() {
    ++generation_;
    Drop();
}

void OlaLink::Start() {
    Connect();
}

void OlaLink::Connect() {
    Drop();
    const unsigned generation = ++generation_;
    // A connect on loopback is answered at once: accepted, or refused when olad is not there.
    socket_.reset(ola::network::TCPSocket::Connect(
        ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), port_)));
    if (!socket_) {
        Lost("cannot connect to OLA on 127.0.0.1:" + std::to_string(port_));
        return;
    }
    socket_->SetNoDelay();
    client_ = std::make_unique<ola::client::OlaClient>(socket_.get());
    if (!client_->Setup()) {
        Lost("cannot set up the OLA client");
        return;
    }
    client_->SetCloseHandler(CloseHandlerKeptByOla(this, &OlaLink::OnClosed, generation));
    client_->SetDMXCallback(ola::NewCallback(this, &OlaLink::OnFrame));
    notifier_ = std::make_unique<QSocketNotifier>(socket_->ReadDescriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &OlaLink::OnReadable);
    client_->RegisterUniverse(inputUniverse_, ola::client::REGISTER,
                              ola::NewSingleCallback(this, &OlaLink::OnRegistered, generation));
}

void OlaLink::OnReadable() {
    if (!socket_)
        return;
    // Readable with nothing to read: olad has closed its end.
    if (socket_->DataRemaining() == 0) {
        Lost("OLA connection lost");
        return;
    }
    socket_->PerformRead();
}

void OlaLink::OnRegistered(unsigned generation, const ola::client::Result& result) {
    if (generation != generation_)
        return;
    if (!result.Success()) {
        Lost("cannot subscribe to universe " + std::to_string(inputUniverse_) + ": " +
             result.Error());
        return;
    }
    subscribed_ = true;
    delay_.Reset();
    if (callbacks_.up)
        callbacks_.up();
}

void OlaLink::OnClosed(unsigned generation) {
    if (generation == generation_)
        Lost("OLA connection lost");
}

void OlaLink::OnFrame(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& frame) {
    if (metadata.universe != inputUniverse_ || !callbacks_.frame)
        return;
    callbacks_.frame({frame.GetRaw(), frame.Size()});
}

void OlaLink::Lost(const std::string& why) {
    const bool wasSubscribed = subscribed_;
    ++generation_;
    subscribed_ = false;
    // The client may be the caller (a callback from inside its read): drop it from the loop.
    if (notifier_)
        notifier_->setEnabled(false);
    QMetaObject::invokeMethod(this, &OlaLink::Drop, Qt::QueuedConnection);
    if (callbacks_.print)
        callbacks_.print(why);
    if (wasSubscribed && callbacks_.down)
        callbacks_.down();
    const int seconds = delay_.Next();
    if (callbacks_.print)
        callbacks_.print("reconnecting to OLA in " + std::to_string(seconds) + " s");
    retry_.start(seconds * 1000);
}

void OlaLink::Drop() {
    // The notifier goes before the descriptor it watches, the client before its socket.
    notifier_.reset();
    client_.reset();
    socket_.reset();
}

bool OlaLink::Send(std::uint32_t universe, std::span<const std::uint8_t> levels) {
    if (!client_ || !subscribed_)
        return false;
    client_->SendDMX(universe, ola::DmxBuffer(levels.data(), static_cast<unsigned>(levels.size())),
                     ola::client::SendDMXArgs());
    return true;
}

}  // namespace bridge
