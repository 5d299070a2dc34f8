// Text received from the server and not yet framed into records.
//
// (Skeleton: the server-link work completes this class. The driver only needs it to be
// default-constructible; it is never cleared, neither by Disable nor by Enable.)
#pragma once

class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
};
