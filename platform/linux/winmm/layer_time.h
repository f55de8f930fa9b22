// The layer's one clock, and how long an output may show no sign of life
// before it is given up: a server that does not answer, a stream that
// nothing consumes, a stream that is never set up. A freeze shorter than
// this plays on.
#pragma once

#include <chrono>
#include <string>

namespace winmm {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStallLimit{5000};

// The limit as the messages that give it state it ("5 s").
inline std::string StallLimitWords() {
    auto ms = kStallLimit.count();
    std::string words = std::to_string(ms / 1000);
    if (ms % 1000 != 0) words += "." + std::to_string(ms % 1000 / 100);
    return words + " s";
}

}  // namespace winmm
