// varnell-config's link to the home-automation server, for `check` and `send`: the plug-in's
// own link (connecting, the login and the ping, each wait at most one second while events are
// processed) and its own channel output (a DMX level turned into a dimmer's percentage or a
// switch's 0/1, and the set-value telegram), driven as Enable and SetChannel drive them, so
// that what the installer sees is what the plug-in will do.
//
// Ownership and lifecycle: one per command run, on the thread of the QCoreApplication (the
// waits need its event loop). It makes itself the relay's receiver of arrivals at
// construction and closes the connection and leaves the relay at destruction.
//
// Failures: Open answers the step that failed. Send throws PluginError from the link, as
// SetChannel does.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "model/VarnellDevice.h"
#include "runtime/Unknown.h"

namespace config {

class ServerSession {
  public:
    enum class Step {
        Ok,               // connected, logged in, the ping answered
        NameNotResolved,  // the server's name has no address
        NotConnected,     // the connection was refused or not made within one second
        NoPingReply,      // connected, but the ping had no answer within one second
    };

    ServerSession();
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // Connect, log in with password, ping: as Enable does.
    Step Open(const QString& server, std::int32_t port, const QString& password);

    // The level for device as SetChannel sends it to a device bound to the channel that gets
    // the level (the device's value last sent unknown, so it always goes out). Answers the
    // telegram's text (without its NUL), or nullopt for a device of a type that gets none.
    std::optional<QString> Send(const VarnellDevice& device, std::int32_t level);

    // Pings again: true when the server answered, which it does only after reading all that
    // was sent before.
    bool Ping();

  private:
    class Receiver;
    rt::ComPtr<Receiver> receiver_;
};

}  // namespace config
