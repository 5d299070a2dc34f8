// The error numbers the connection's socket raises, in the numbering hosts of the plug-in know
// (Winsock's, and the socket control's own 40006), named once for the link and for hosts that
// tell a lost connection from a server that only reads slowly.
//
// Constants only; no state.
#pragma once

#include <cstdint>

namespace socket_error {

// The connection is not in a state to send (never opened, closed, or known to be gone).
inline constexpr std::int32_t kWrongState = 40006;
// The connection ended: aborted (10053) or reset by the server (10054).
inline constexpr std::int32_t kConnectionAborted = 10053;
inline constexpr std::int32_t kConnectionReset = 10054;
// The unsent backlog is full: the server reads slower than telegrams come. Only "not now".
inline constexpr std::int32_t kNoBufferSpace = 10055;

// A property the socket refuses (a port outside 1..65535), and Connect on a socket that is
// not closed.
inline constexpr std::int32_t kInvalidPropertyValue = 380;
inline constexpr std::int32_t kInvalidOperation = 40020;

// Winsock's range: every error of the socket itself.
inline constexpr std::int32_t kFirstWinsock = 10000;
inline constexpr std::int32_t kPastLastWinsock = 12000;

// True for the numbers that mean the connection is gone or unusable, including
// kNoBufferSpace (test IsBackPressure first where "not now" matters).
constexpr bool IsConnectionError(std::int32_t number) {
    return number == kWrongState || (number >= kFirstWinsock && number < kPastLastWinsock);
}

constexpr bool IsBackPressure(std::int32_t number) {
    return number == kNoBufferSpace;
}

}  // namespace socket_error
