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

// A bound on the reads of one wake-up, so that a sender flooding olad cannot keep the
// event loop here; far more than a busy bridge finds waiting.
constexpr int kMaxReadsPerWake = 10000;

}  // namespace

OlaLink::OlaLink(std::uint16_t port, std::vector<std::uint32_t> inputUniverses, Callbacks callbacks,
                 QObject* parent)
    : QObject(parent), port_(port), callbacks_(std::move(callbacks)) {
    for (const std::uint32_t universe : inputUniverses)
        inputs_.push_back(Input{universe, {}, false, false});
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
    for (Input& input : inputs_) {
        input.registered = false;
        input.fresh = false;
    }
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
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        client_->RegisterUniverse(
            inputs_[i].universe, ola::client::REGISTER,
            ola::NewSingleCallback(this, &OlaLink::OnRegistered, generation, i));
    }
}

void OlaLink::OnReadable() {
    if (!socket_)
        return;
    // Readable with nothing to read: olad has closed its end.
    if (socket_->DataRemaining() == 0) {
        Lost("OLA connection lost");
        return;
    }
    // Everything that waits is read before anything is handed on: of a burst of frames only
    // the latest of each universe counts.
    const unsigned generation = generation_;
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
        socket_->PerformRead();
        if (generation != generation_ || socket_->DataRemaining() == 0)
            break;
    }
    HandOnFrames();
}

void OlaLink::OnRegistered(unsigned generation, std::size_t index,
                           const ola::client::Result& result) {
    if (generation != generation_)
        return;
    if (!result.Success()) {
        Lost("cannot subscribe to universe " + std::to_string(inputs_[index].universe) + ": " +
             result.Error());
        return;
    }
    inputs_[index].registered = true;
    // What the universe holds already: frames sent before we subscribed are not sent again.
    // Asked after the subscription, so no frame falls between the two.
    client_->FetchDMX(inputs_[index].universe,
                      ola::NewSingleCallback(this, &OlaLink::OnFetched, generation, index));
    for (const Input& input : inputs_) {
        if (!input.registered)
            return;
    }
    subscribed_ = true;
    outage_ = false;
    delay_.Reset();
    if (callbacks_.up)
        callbacks_.up();
}

void OlaLink::OnFetched(unsigned generation, std::size_t index, const ola::client::Result& result,
                        const ola::client::DMXMetadata&, const ola::DmxBuffer& frame) {
    // A universe nobody has sent to yet has nothing to fetch; that is no failure.
    if (generation != generation_ || !result.Success() || frame.Size() == 0)
        return;
    Keep(index, frame);
}

void OlaLink::OnClosed(unsigned generation) {
    if (generation == generation_)
        Lost("OLA connection lost");
}

void OlaLink::OnFrame(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& frame) {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (inputs_[i].universe == metadata.universe)
            Keep(i, frame);
    }
}

void OlaLink::Keep(std::size_t index, const ola::DmxBuffer& frame) {
    Input& input = inputs_[index];
    input.latest.assign(frame.GetRaw(), frame.GetRaw() + frame.Size());
    input.fresh = true;
}

void OlaLink::HandOnFrames() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (!inputs_[i].fresh)
            continue;
        inputs_[i].fresh = false;
        if (callbacks_.frame)
            callbacks_.frame(i, inputs_[i].latest);
    }
}

void OlaLink::Lost(const std::string& why) {
    ++generation_;
    subscribed_ = false;
    // The client may be the caller (a callback from inside its read): drop it from the loop.
    if (notifier_)
        notifier_->setEnabled(false);
    QMetaObject::invokeMethod(this, &OlaLink::Drop, Qt::QueuedConnection);
    if (callbacks_.down)
        callbacks_.down();
    const int seconds = delay_.Next();
    // One line when olad goes (or is not there), none per retry: olad down for a day is one
    // line a day; the bridge's "ready" tells when it is back.
    if (!outage_ && callbacks_.print)
        callbacks_.print(why + "; reconnecting to OLA in " + std::to_string(seconds) +
                         " s, then at growing intervals");
    outage_ = true;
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
