// The system's view of a loopback connection from inside the test process: find this
// process's own end of a connection by its ports, and wait, without handling any event (as
// a busy host), until the system has told that end that the other side is gone.
//
// Free functions over descriptors the process already owns; nothing is opened or closed.
#pragma once

#include <cstdint>

// The descriptor of this process's TCP socket bound to 127.0.0.1:localPort and connected to
// 127.0.0.1:peerPort; -1 when there is none.
int FindLoopbackSocket(std::uint16_t localPort, std::uint16_t peerPort);

// Spins, handling no events, until the system reports on fd that the peer closed or reset
// the connection (or fd is gone); false when timeoutMs passed first.
bool SpinUntilPeerGone(int fd, int timeoutMs = 5000);
