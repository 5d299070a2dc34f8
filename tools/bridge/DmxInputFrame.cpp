#include "tools/bridge/DmxInputFrame.h"

#include <algorithm>

namespace bridge {

void DmxInputFrame::Receive(std::span<const std::uint8_t> frame) {
    const int n = static_cast<int>(std::min<std::size_t>(frame.size(), kSlots));
    std::copy_n(frame.begin(), n, latest_.begin());
    length_ = std::max(length_, n);
    pending_ = true;
}

void DmxInputFrame::ResendAll() {
    handedOn_.fill(kNone);
    pending_ = true;
}

}  // namespace bridge
