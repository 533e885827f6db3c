#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::Waveform {

    /// Half-open sample range (first, end).
    using BinRange = std::pair<int, int>;
    using BinRangeList = std::vector<BinRange>;
    /// Channel number to its masked ranges.
    using ChannelMasks = std::map<int, BinRangeList>;
    /// Mask name to its channel masks.
    using ChannelMaskMap = std::map<std::string, ChannelMasks>;

} // namespace Veltrane::Waveform
