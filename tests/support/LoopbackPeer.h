// The system's view of a loopback connection from inside the test process: find this
// process's own end of a connection by its ports, wait, without handling any event (as a
// busy host), until the system has told that end that the other side is gone, fill a
// connection whose peer does not read until the system has no room left, and read the
// byte counts the system holds for a connection.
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

// The descriptor of this process's TCP socket connected to 127.0.0.1:peerPort (the first
// found); -1 when there is none.
int FindLoopbackSocketTo(std::uint16_t peerPort);

// Writes NUL bytes to fd, without blocking, until the system has no room left for the
// connection and cannot make any (nothing is in flight, so no acknowledgement will free
// room): from then on a send on fd fails with EAGAIN until the peer reads. The peer must not
// read. Answers the bytes written, or -1 when fd fails otherwise or timeoutMs passes first.
std::int64_t FillUntilNoRoom(int fd, int timeoutMs = 5000);

// Bytes waiting in fd's receive queue (FIONREAD), and bytes in its send queue that have not
// been sent yet (SIOCOUTQNSD); -1 on error.
std::int64_t ReceiveQueueBytes(int fd);
std::int64_t UnsentQueueBytes(int fd);
