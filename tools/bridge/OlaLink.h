// The bridge's connection to olad through OLA's own C++ client: subscribes to the input
// universe, hands every frame received there to a callback and sends frames to other
// universes. The client's socket is watched with a QSocketNotifier, so OLA's replies and
// frames are read from the Qt event loop only when they are there (no polling).
//
// When olad cannot be reached or the connection ends, the link prints it, drops the client
// and connects again after the retry delay (1 s doubling to 30 s, printed as
// "reconnecting to OLA in S s"); it never gives up.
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
        std::function<void(std::span<const std::uint8_t> frame)> frame;  // on the input universe
        std::function<void()> up;    // subscribed to the input universe
        std::function<void()> down;  // the connection was lost
        std::function<void(const std::string& line)> print;
    };

    OlaLink(std::uint16_t port, std::uint32_t inputUniverse, Callbacks callbacks,
            QObject* parent = nullptr);
    ~OlaLink() override;

    void Start();
    bool Subscribed() const { return subscribed_; }
    // Sends levels to universe; false when there is no connection (nothing is queued).
    bool Send(std::uint32_t universe, std::span<const std::uint8_t> levels);

  private:
    void Connect();
    void OnReadable();
    void OnRegistered(unsigned generation, const ola::client::Result& result);
    void OnClosed(unsigned generation);
    void OnFrame(const ola::client::DMXMetadata& metadata, const ola::DmxBuffer& frame);
    void Lost(const std::string& why);
    void Drop();

    std::uint16_t port_;
    std::uint32_t inputUniverse_;
    Callbacks callbacks_;
    std::unique_ptr<ola::network::TCPSocket> socket_;
    std::unique_ptr<ola::client::OlaClient> client_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    RetryDelay delay_;
    unsigned generation_ = 0;  // callbacks of an older connection are ignored
    bool subscribed_ = false;
};

}  // namespace bridge
