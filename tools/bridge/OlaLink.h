// The bridge's connection to olad through OLA's own C++ client: subscribes to the input
// universes, fetches the frame each of them holds already (a desk that sends only on change
// may have sent it long ago), hands frames received there to a callback and sends frames to
// other universes. The client's socket is watched with a QSocketNotifier, so OLA's replies and
// frames are read from the Qt event loop only when they are there (no polling).
//
// Latest frame wins: when the socket is readable, everything waiting in it is read first, and
// only then is the latest frame of each universe handed on, once. Frames that queued up while
// the bridge was busy are never played out one by one.
//
// When olad cannot be reached or the connection ends, the link drops the client and connects
// again after the retry delay (1 s doubling to 30 s); it never gives up. It prints why once
// per outage ("OLA connection lost; reconnecting to OLA in 1 s, ..."), not per retry.
//
// Lifecycle: owned by the bridge; Start once the event loop can run. Destroying it closes
// the connection. Callbacks run on the GUI thread, never after destruction.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QSocketNotifier;

namespace ola {
class DmxBuffer;
namespace client {
class OlaClient;
class Result;
struct DMXMetadata;
}  // namespace client
namespace network {
class TCPSocket;
}
}  // namespace ola

#include "tools/bridge/RetryDelay.h"

namespace bridge {

class OlaLink final : public QObject {
    Q_OBJECT
  public:
    struct Callbacks {
        // The latest frame of inputUniverses[index].
        std::function<void(std::size_t index, std::span<const std::uint8_t> frame)> frame;
        std::function<void()> up;    // subscribed to every input universe
        std::function<void()> down;  // the connection was lost or could not be made
        std::function<void(const std::string& line)> print;
    };

    OlaLink(std::uint16_t port, std::vector<std::uint32_t> inputUniverses, Callbacks callbacks,
            QObject* parent = nullptr);
    ~OlaLink() override;

    void Start();
    bool Subscribed() const { return subscribed_; }
    // Sends levels to universe; false when there is no connection (nothing is queued).
    bool Send(std::uint32_t universe, std::span<const std::uint8_t> levels);

  private:
    void Connect();
    void OnReadable();
    void OnRegistered(unsigned generation, std::size_t index, const ola::client::Result& result);
    void OnFetched(unsigned generation, std::size_t index, const ola::client::Result& result,
                   const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& frame);
    void OnClosed(unsigned generation);
    void OnFrame(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& frame);
    void Keep(std::size_t index, const ola::DmxBuffer& frame);
    void HandOnFrames();
    void Lost(const std::string& why);
    void Drop();

    struct Input {
        std::uint32_t universe = 0;
        std::vector<std::uint8_t> latest;  // read, not yet handed on
        bool fresh = false;
        bool registered = false;
    };

    std::uint16_t port_;
    std::vector<Input> inputs_;
    Callbacks callbacks_;
    std::unique_ptr<ola::network::TCPSocket> socket_;
    std::unique_ptr<ola::client::OlaClient> client_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    RetryDelay delay_;
    unsigned generation_ = 0;  // callbacks of an older connection are ignored
    bool subscribed_ = false;
    bool outage_ = false;  // Lost since the last subscription: its line is printed
};

}  // namespace bridge
