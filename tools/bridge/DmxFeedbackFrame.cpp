#include "tools/bridge/DmxFeedbackFrame.h"

#include <algorithm>
#include <cmath>

namespace bridge {

bool DmxFeedbackFrame::Set(std::int32_t channel, double level) {
    if (channel < 1 || channel > kSlots || std::isnan(level))
        return false;
    const auto value = static_cast<std::uint8_t>(std::round(std::clamp(level, 0.0, 255.0)));
    std::uint8_t& slot = levels_[static_cast<std::size_t>(channel - 1)];
    if (slot == value)
        return false;
    slot = value;
    return true;
}

}  // namespace bridge
