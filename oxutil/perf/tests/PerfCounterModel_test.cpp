/*
 * Checks the counter model through its free functions alone: the value of each counter kind from a
 * before and an after sample, what happens when a sample is missing or a figure overflows, how
 * counter paths split into object, instance and counter, and how process instance names are
 * derived and made unique. Each test builds its samples with the local helper and compares against
 * hand-worked figures, so no system counters are needed.
 */
#include "oxutil/perf/PerfCounterModel.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace perfmodel;

namespace {

// Builds one instance's sample: raw holds one figure per counter index, and base is the shared
// denominator the percent-of-base kinds divide by.
InstanceSample Instance(uint64_t id, std::vector<uint64_t> raw, uint64_t base = 0)
{
    InstanceSample s;
    s.id = id;
    s.raw = std::move(raw);
    s.base = base;
    return s;
}

constexpr uint64_t kSecond = 10000000;  // in 100 ns units

}  // namespace

TEST(PerfCounterModel, ComputesEachKindFromTwoSamples)
{
    struct Case {
        const char* what;
        CounterKind kind;
        uint64_t before, after, baseBefore, baseAfter, wall;
        unsigned long format;
        int64_t expected;
    };
    // Worked figures: a rate of 100 to 400 over half a second is 300 / 0.5 = 600. A quarter second
    // busy in one second is 25 percent, and two seconds busy in one is 200, capped to 100 unless
    // kFormatNoCap100 is set. Percent of base is (40-10)/(200-100) = 30, and its complement is 70.
    // No wall time, or a figure that went back, yields 0.
    const Case cases[] = {
        {"raw takes the second figure", CounterKind::Raw, 5, 42, 0, 0, kSecond, kFormatLong, 42},
        {"rate per second", CounterKind::Rate, 100, 400, 0, 0, kSecond / 2, kFormatLong, 600},
        {"rate beyond 2^31 per second", CounterKind::Rate, 0, 6000000000ull, 0, 0, kSecond, kFormatLong, 6000000000ll},
        {"rate over no time", CounterKind::Rate, 100, 400, 0, 0, 0, kFormatLong, 0},
        {"counter that went back", CounterKind::Rate, 400, 100, 0, 0, kSecond, kFormatLong, 0},
        {"busy share of the wall", CounterKind::PercentOfWall, 0, kSecond / 4, 0, 0, kSecond, kFormatLong, 25},
        {"two busy cores capped", CounterKind::PercentOfWall, 0, 2 * kSecond, 0, 0, kSecond, kFormatLong, 100},
        {"two busy cores uncapped", CounterKind::PercentOfWall, 0, 2 * kSecond, 0, 0, kSecond,
         kFormatLong | kFormatNoCap100, 200},
        {"share of the base", CounterKind::PercentOfBase, 10, 40, 100, 200, kSecond, kFormatLong, 30},
        {"busy from idle", CounterKind::PercentNotOfBase, 10, 40, 100, 200, kSecond, kFormatLong, 70},
        {"no base elapsed", CounterKind::PercentNotOfBase, 10, 10, 100, 100, kSecond, kFormatLong, 0},
    };
    for (const auto& c : cases) {
        const CounterDef def{"c", c.kind};
        const InstanceSample before = Instance(1, {c.before}, c.baseBefore);
        const InstanceSample after = Instance(1, {c.after}, c.baseAfter);
        EXPECT_EQ(ComputeCounterValue(def, 0, &before, &after, c.wall, c.format), c.expected) << c.what;
    }
}

TEST(PerfCounterModel, TheSampleWindowResolvesOneSchedulerTick)
{
    // Windows accounts processor time in ticks of 15.6 ms. One tick more or less in
    // the window must move a usage by a point or two, not by ten.
    constexpr uint64_t kTick = 156250;  // 100 ns units
    // kSampleWindowMs is in milliseconds and becomes 100 ns units here. One tick over a one-second
    // window is 156250 * 100 / 10000000 ≈ 1.56 points, which fits the bound. The bounds can only
    // hold if the window is near a second or longer.
    const uint64_t window = uint64_t{kSampleWindowMs} * 10000;
    const CounterDef cpu{"% Processor Time", CounterKind::PercentOfWall};
    const InstanceSample before = Instance(1, {0});
    const InstanceSample oneTick = Instance(1, {kTick});
    EXPECT_LE(ComputeCounterValue(cpu, 0, &before, &oneTick, window, kFormatLong), 2);
    // A rate reads in steps of whole events per second.
    const CounterDef rate{"Segments/sec", CounterKind::Rate};
    const InstanceSample oneEvent = Instance(1, {1});
    // One event over a window of a second or more reads as 0 or 1 per second; a half-second window
    // would give 2.
    EXPECT_LE(ComputeCounterValue(rate, 0, &before, &oneEvent, window, kFormatLong), 1);
}

TEST(PerfCounterModel, MissingSamplesAndHugeFiguresAreSafe)
{
    const CounterDef raw{"raw", CounterKind::Raw};
    const CounterDef rate{"rate", CounterKind::Rate};
    const InstanceSample after = Instance(1, {5000000000ull});
    // Byte counts beyond 2 GB arrive whole, even when the long format is asked for.
    EXPECT_EQ(ComputeCounterValue(raw, 0, nullptr, &after, kSecond, kFormatLong), 5000000000ll);
    // A figure beyond the signed 64-bit range saturates instead of wrapping negative.
    const InstanceSample huge = Instance(1, {UINT64_MAX});
    // UINT64_MAX does not fit in int64_t, so the expected value is the ceiling INT64_MAX, not a
    // negative wrap.
    EXPECT_EQ(ComputeCounterValue(raw, 0, nullptr, &huge, kSecond, kFormatLong), INT64_MAX);
    const InstanceSample zero = Instance(1, {0});
    // A wall of 1 (100 ns) multiplies the difference by ten million per second, which is far
    // beyond the range, so it saturates too.
    EXPECT_EQ(ComputeCounterValue(rate, 0, &zero, &huge, 1, kFormatLong), INT64_MAX);
    // A process that appeared between the samples has no rate yet.
    EXPECT_EQ(ComputeCounterValue(rate, 0, nullptr, &after, kSecond, kFormatLong), 0);
    // One that ended has no value at all.
    EXPECT_EQ(ComputeCounterValue(raw, 0, &after, nullptr, kSecond, kFormatLong), 0);
    // A counter index the instance does not have.
    EXPECT_EQ(ComputeCounterValue(raw, 3, &after, &after, kSecond, kFormatLong), 0);
}

TEST(PerfCounterModel, ParsesCounterPaths)
{
    struct Case {
        const char* path;
        bool ok;
        const char* object;
        const char* instance;
        const char* counter;
    };
    // A path must start with a backslash and have a non-empty object and counter. The instance may
    // contain parentheses of its own ("app (2)") or be empty. An unclosed parenthesis or a missing
    // counter fails.
    const Case cases[] = {
        {"\\Process(svchost#1)\\% Processor Time", true, "Process", "svchost#1", "% Processor Time"},
        {"\\TCPv4\\Segments/sec", true, "TCPv4", "", "Segments/sec"},
        {"\\Process(app (2))\\ID Process", true, "Process", "app (2)", "ID Process"},
        {"\\Process()\\ID Process", true, "Process", "", "ID Process"},
        {"Process\\ID Process", false, "", "", ""},
        {"\\Process(a)\\", false, "", "", ""},
        {"\\Process", false, "", "", ""},
        {"\\(a)\\c", false, "", "", ""},
        {"\\Process(a\\c", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string object, instance, counter;
        ASSERT_EQ(ParseCounterPath(c.path, object, instance, counter), c.ok) << c.path;
        if (!c.ok)
            continue;
        EXPECT_EQ(object, c.object) << c.path;
        EXPECT_EQ(instance, c.instance) << c.path;
        EXPECT_EQ(counter, c.counter) << c.path;
    }
}

TEST(PerfCounterModel, NamesInstancesAsCounterPathsDo)
{
    std::vector<std::string> names = {"svchost", "explorer", "svchost", "svchost", "explorer"};
    // The first occurrence keeps the bare name. Later duplicates get #1, #2 and so on in list
    // order, counted separately for each name.
    MakeInstanceNamesUnique(names);
    EXPECT_EQ(names, (std::vector<std::string>{"svchost", "explorer", "svchost#1", "svchost#2", "explorer#1"}));

    // Only a trailing ".exe" is dropped, in any case. A name that would become empty (".exe")
    // stays whole, and an empty name means the idle process.
    EXPECT_EQ(ProcessInstanceName("svchost.exe"), "svchost");
    EXPECT_EQ(ProcessInstanceName("NOTEPAD.EXE"), "NOTEPAD");
    EXPECT_EQ(ProcessInstanceName("System"), "System");
    EXPECT_EQ(ProcessInstanceName("a.b.exe"), "a.b");
    EXPECT_EQ(ProcessInstanceName(".exe"), ".exe");
    EXPECT_EQ(ProcessInstanceName(""), "Idle");
}
