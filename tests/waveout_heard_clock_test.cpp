// The clock that says how much of what was written has been heard, driven
// with made-up times and delays as the devices report them.
#include "winmm/heard_clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using winmm::HeardClock;
using Ms = std::chrono::milliseconds;

constexpr unsigned kRate = 1000;  // a frame a millisecond keeps the table readable

// One event at a time in ms from the start, then what must hold.
struct Event {
    enum Kind { Write, Start, Delay, Underrun, Drained, Pause, Resume, Check } kind;
    int at;            // ms
    int64_t value;     // frames written, delay reported, or heard expected (Check)
    int due = -2;      // Check: when frame `dueOf` is heard, in ms; -1 unknown; -2 not checked
    uint64_t dueOf = 0;
};

struct Case {
    const char* name;
    std::vector<Event> events;
};

HeardClock::TimePoint At(int ms) { return HeardClock::TimePoint{} + std::chrono::hours(1) + Ms(ms); }

const Case kCases[] = {
    {"nothing is heard before the start",
     {{Event::Write, 0, 300}, {Event::Check, 50, 0, -1, 1}, {Event::Start, 60, 0}, {Event::Check, 60, 0, -1, 1}}},
    {"steady play follows the delay and counts down between reports",
     {{Event::Write, 0, 300},
      {Event::Start, 0, 0},
      {Event::Delay, 100, 200},  // 100 heard
      {Event::Check, 100, 100, 150, 150},
      {Event::Check, 130, 130, 300, 300},
      {Event::Write, 140, 100},  // no report covers the new frames yet
      {Event::Check, 140, 140, -1, 350},
      {Event::Delay, 150, 250},
      {Event::Check, 150, 150, 400, 400}}},
    {"a delay that runs ahead at the start is held to the time since the start",
     {{Event::Write, 0, 300}, {Event::Start, 0, 0}, {Event::Delay, 10, 100}, {Event::Check, 10, 10, 200, 200}}},
    {"a delay that jumps up postpones what is left, never takes back what was heard",
     {{Event::Write, 0, 300},
      {Event::Start, 0, 0},
      {Event::Delay, 100, 200},
      {Event::Check, 119, 119},
      {Event::Delay, 120, 240},  // 60 heard by its word, 119 by the earlier report's
      {Event::Check, 120, 119, 360, 300},
      {Event::Check, 200, 140, 360, 300}}},
    {"a delay topped up every cycle after the last write does not keep the end away",
     {{Event::Write, 0, 2000},
      {Event::Start, 0, 0},
      {Event::Delay, 1800, 250},  // the last report: all heard by 2050
      {Event::Check, 2000, 1950, 2050, 2000},
      {Event::Check, 2050, 2000}}},
    {"a delay that never falls to 0 still ends: the report counts down",
     {{Event::Write, 0, 500}, {Event::Start, 0, 0}, {Event::Delay, 400, 130}, {Event::Check, 530, 500}}},
    {"a pause stops the countdown and the time since the start",
     {{Event::Write, 0, 300},
      {Event::Start, 0, 0},
      {Event::Delay, 100, 200},
      {Event::Pause, 150, 0},
      {Event::Check, 150, 150, -1, 300},
      {Event::Check, 1000, 150, -1, 300},
      {Event::Resume, 1000, 0},
      {Event::Check, 1000, 150, 1150, 300},
      {Event::Check, 1150, 300}}},
    {"a device that stalls: heard runs on as reports promised; the stall check sees it (below)",
     {{Event::Write, 0, 300},
      {Event::Start, 0, 0},
      {Event::Delay, 100, 200},
      {Event::Write, 110, 200},
      {Event::Check, 299, 299},
      {Event::Delay, 300, 400},  // the device played nothing since: 100 heard by its word
      {Event::Check, 300, 299, 700, 500},
      {Event::Check, 700, 500}}},
    {"an underrun lets the last report count down; frames after it play out from then",
     {{Event::Write, 0, 300},
      {Event::Start, 0, 0},
      {Event::Delay, 100, 200},
      {Event::Underrun, 200, 0},
      {Event::Check, 200, 200, 300, 300},
      {Event::Write, 210, 50},
      {Event::Underrun, 250, 0},
      {Event::Check, 250, 250, 350, 350}}},
    {"the drain at the end: the device sent everything on, the report finishes it",
     {{Event::Write, 0, 400},
      {Event::Start, 0, 0},
      {Event::Delay, 300, 100},
      {Event::Underrun, 380, 0},
      {Event::Check, 380, 380, 400, 400},
      {Event::Check, 400, 400}}},
    {"a drain that ends early counts all as heard, but no sooner than the time since the start",
     {{Event::Write, 0, 400},
      {Event::Start, 0, 0},
      {Event::Delay, 300, 150},
      {Event::Drained, 320, 0},
      {Event::Check, 320, 320, 400, 400},
      {Event::Check, 400, 400}}},
};

class HeardClockTest : public ::testing::TestWithParam<Case> {};

TEST_P(HeardClockTest, Table) {
    HeardClock clock;
    clock.Restart(kRate, At(0));
    for (const Event& e : GetParam().events) {
        SCOPED_TRACE("at " + std::to_string(e.at) + " ms");
        switch (e.kind) {
        case Event::Write: clock.Wrote(static_cast<uint64_t>(e.value), At(e.at)); break;
        case Event::Start: clock.Started(At(e.at)); break;
        case Event::Delay: clock.Delay(e.value, At(e.at)); break;
        case Event::Underrun: clock.Underrun(At(e.at)); break;
        case Event::Drained: clock.Drained(At(e.at)); break;
        case Event::Pause: clock.Paused(At(e.at)); break;
        case Event::Resume: clock.Resumed(At(e.at)); break;
        case Event::Check:
            EXPECT_EQ(clock.Heard(At(e.at)), static_cast<uint64_t>(e.value));
            if (e.due == -1) {
                EXPECT_FALSE(clock.When(e.dueOf).has_value()) << "frame " << e.dueOf;
            }
            if (e.due >= 0) {
                auto when = clock.When(e.dueOf);
                ASSERT_TRUE(when.has_value()) << "frame " << e.dueOf;
                // Never early, and late by less than a frame.
                EXPECT_GE(*when, At(e.due)) << "frame " << e.dueOf;
                EXPECT_LT(*when, At(e.due) + Ms(1)) << "frame " << e.dueOf;
                HeardClock later = clock;  // Heard() moves on: ask a copy
                EXPECT_GE(later.Heard(*when), e.dueOf) << "the clock disagrees with itself";
            }
            break;
        }
    }
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    for (const char* c = info.param.name; *c != '\0' && out.size() < 40; c++)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            out += *c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    return std::to_string(info.index) + "_" + out;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeardClockTest, ::testing::ValuesIn(kCases), Name);

// What the stall check reads: time moves on the device only when it takes
// frames or its delay falls, not because the countdown runs on.
TEST(HeardClockProgress, OnlyTheDeviceShowsProgress) {
    HeardClock clock;
    clock.Restart(kRate, At(0));
    clock.Wrote(300, At(0));
    clock.Started(At(0));
    clock.Delay(200, At(100));
    EXPECT_EQ(clock.SinceProgress(At(100)), Ms(0));
    clock.Heard(At(5000));  // the countdown ran out long ago
    clock.Delay(200, At(5100));  // the device still says 100 heard
    EXPECT_EQ(clock.SinceProgress(At(5100)), Ms(5000));
    clock.Delay(150, At(5200));  // 50 frames more: 50 ms of the 5.1 s
    EXPECT_EQ(clock.SinceProgress(At(5200)), Ms(5050));
    clock.Delay(0, At(5300));  // it caught up
    EXPECT_EQ(clock.SinceProgress(At(5300)), Ms(5000));
    clock.Wrote(0, At(6000));
    EXPECT_EQ(clock.SinceProgress(At(6000)), Ms(5700));
    clock.Wrote(10, At(6000));
    EXPECT_EQ(clock.SinceProgress(At(6000)), Ms(0));
}

}  // namespace
