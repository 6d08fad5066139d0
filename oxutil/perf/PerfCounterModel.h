// The arithmetic behind the built-in performance objects: samples of raw figures
// taken twice, and the counter values computed from them as PDH would deliver
// them. Portable, so it is tested on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace perfmodel {

enum class CounterKind {
    Raw,               // the figure of the second sample
    Rate,              // difference per second
    PercentOfWall,     // difference (100 ns units) as a share of the elapsed time
    PercentOfBase,     // difference as a share of the difference of the instance's base
    PercentNotOfBase,  // 100 minus the share of the base (busy time from idle time)
};

struct CounterDef {
    const char* name;
    CounterKind kind;
};

struct InstanceSample {
    std::string name;
    uint64_t id = 0;            // what identifies the instance across samples
    std::vector<uint64_t> raw;  // one figure per counter of the object
    uint64_t base = 0;          // the denominator of the *OfBase counters
};

struct ObjectSample {
    uint64_t wall100ns = 0;  // when the sample was taken
    std::vector<InstanceSample> instances;

    const InstanceSample* FindById(uint64_t id) const;
    const InstanceSample* FindByName(const std::string& name) const;
};

// Rate and percentage counters are measured over at least this window. Processor
// time is accounted in scheduler ticks (10 to 15.6 ms), so over 100 ms a process's
// usage moves in steps of 10 points or more; over a second a tick is 1 to 2 points,
// which is what a usage figure needs. Each object with such counters costs one
// window per collection.
constexpr uint32_t kSampleWindowMs = 1000;

// PDH format flags this model honours.
constexpr unsigned long kFormatLong = 0x100;
constexpr unsigned long kFormatNoCap100 = 0x8000;

// The value of counter `index` as a 64-bit integer, so byte counts of machines with
// more than 2 GB arrive whole; saturated at the limits of the type, percentages
// capped at 100 unless the format says otherwise. A rate or share needs both
// samples of the instance; without them it is 0, as PDH's first sample.
int64_t ComputeCounterValue(const CounterDef& def, size_t index, const InstanceSample* before,
                            const InstanceSample* after, uint64_t wallDelta100ns, unsigned long format);

// Splits "\object(instance)\counter" or "\object\counter". The instance may itself
// hold parentheses ("\Process(app (2))\ID Process"). False for any other shape.
bool ParseCounterPath(const std::string& path, std::string& object, std::string& instance, std::string& counter);

// Repeated names get "#1", "#2", ... in order of appearance, as counter paths
// address them: a, b, a, a gives a, b, a#1, a#2.
void MakeInstanceNamesUnique(std::vector<std::string>& names);

// The process's instance name as performance counters show it: the image file name
// without ".exe"; "Idle" for the nameless idle process.
std::string ProcessInstanceName(const std::string& imageName);

}  // namespace perfmodel
