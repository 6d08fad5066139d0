/*
 * Implements the sample lookups, the counter arithmetic, the counter-path parsing and the instance
 * naming declared in PerfCounterModel.h. ComputeCounterValue takes an instance's first and second
 * samples and turns the growth of one raw figure into a rate per second, or into a percentage of
 * the elapsed time or of the instance's base, saturated into int64.
 */
#include "oxutil/perf/PerfCounterModel.h"

#include <cstdint>
#include <map>

namespace perfmodel {

const InstanceSample* ObjectSample::FindById(uint64_t id) const
{
    // Linear search that returns the first match.
    for (const auto& instance : instances)
        if (instance.id == id)
            return &instance;
    return nullptr;
}

const InstanceSample* ObjectSample::FindByName(const std::string& name) const
{
    // Exact, case-sensitive comparison.
    for (const auto& instance : instances)
        if (instance.name == name)
            return &instance;
    return nullptr;
}

namespace {

int64_t Saturate(double value)
{
    // 2^63 is exact as a double; anything from there on does not fit.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    // Truncates toward zero.
    return static_cast<int64_t>(value);
}

int64_t SaturateUnsigned(uint64_t value)
{
    return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

// Counters only grow; a smaller second figure (a wrapped 32-bit counter, a reused
// ID) gives no difference rather than a huge one.
uint64_t Difference(uint64_t before, uint64_t after)
{
    return after >= before ? after - before : 0;
}

int64_t Share(double part, double whole, bool capped)
{
    // A zero or negative whole gives 0, and a negative share is clamped to 0. Example: a part of
    // 3e6 over 1e7 gives 30.
    if (whole <= 0)
        return 0;
    double percent = part * 100.0 / whole;
    if (percent < 0)
        percent = 0;
    if (capped && percent > 100.0)
        percent = 100.0;
    return Saturate(percent);
}

}  // namespace

int64_t ComputeCounterValue(const CounterDef& def, size_t index, const InstanceSample* before,
                            const InstanceSample* after, uint64_t wallDelta100ns, unsigned long format)
{
    if (!after || index >= after->raw.size())
        return 0;
    if (def.kind == CounterKind::Raw)
        return SaturateUnsigned(after->raw[index]);
    if (!before || index >= before->raw.size())
        return 0;

    // Percentages are capped at 100 unless kFormatNoCap100 is set.
    const bool capped = (format & kFormatNoCap100) == 0;
    const uint64_t delta = Difference(before->raw[index], after->raw[index]);
    const uint64_t baseDelta = Difference(before->base, after->base);
    switch (def.kind) {
    case CounterKind::Rate:
        if (wallDelta100ns == 0)
            return 0;
        // Example: a delta of 500 over 2e7 units (2 s) gives 500 * 1e7 / 2e7 = 250 per second.
        return Saturate(static_cast<double>(delta) * 1.0e7 / static_cast<double>(wallDelta100ns));
    case CounterKind::PercentOfWall:
        // Example: 2.5e6 units of busy time over 1e7 units of elapsed time gives 25.
        return Share(static_cast<double>(delta), static_cast<double>(wallDelta100ns), capped);
    case CounterKind::PercentOfBase:
        return Share(static_cast<double>(delta), static_cast<double>(baseDelta), capped);
    case CounterKind::PercentNotOfBase:
        if (baseDelta == 0)
            return 0;
        // Always capped, so the result stays between 0 and 100. Example: an idle delta of 7.5e6
        // over a base delta of 1e7 gives 75, so 25 is returned.
        return 100 - Share(static_cast<double>(delta), static_cast<double>(baseDelta), true);
    case CounterKind::Raw:
        break;
    }
    return 0;
}

bool ParseCounterPath(const std::string& path, std::string& object, std::string& instance, std::string& counter)
{
    if (path.size() < 3 || path[0] != '\\')
        return false;
    // The last backslash separates the counter, so a counter name cannot hold a backslash.
    const size_t lastSlash = path.rfind('\\');
    if (lastSlash == 0 || lastSlash + 1 >= path.size())
        return false;
    counter = path.substr(lastSlash + 1);
    const std::string middle = path.substr(1, lastSlash - 1);
    // The first '(' starts the instance and the final ')' ends it. Example: in "Process(app (2))"
    // the instance is "app (2)".
    const size_t open = middle.find('(');
    if (open == std::string::npos) {
        if (middle.empty() || middle.find(')') != std::string::npos)
            return false;
        object = middle;
        instance.clear();
        return true;
    }
    // Rejects an empty object name and text after the closing parenthesis, as in "P(a)b".
    if (open == 0 || middle.back() != ')')
        return false;
    object = middle.substr(0, open);
    instance = middle.substr(open + 1, middle.size() - open - 2);
    return true;
}

void MakeInstanceNamesUnique(std::vector<std::string>& names)
{
    std::map<std::string, int> seen;
    for (auto& name : names) {
        // The count is read before the increment, so the first occurrence keeps its bare name.
        const int count = seen[name]++;
        if (count > 0)
            name += "#" + std::to_string(count);
    }
}

std::string ProcessInstanceName(const std::string& imageName)
{
    if (imageName.empty())
        return "Idle";
    const size_t n = imageName.size();
    // OR-ing 0x20 lowercases ASCII letters, so the extension matches in any case. The n > 4 test
    // leaves a name that is exactly ".exe" whole. Example: "Svc.EXE" gives "Svc".
    if (n > 4 && imageName[n - 4] == '.' && (imageName[n - 3] | 0x20) == 'e' && (imageName[n - 2] | 0x20) == 'x' &&
        (imageName[n - 1] | 0x20) == 'e')
        return imageName.substr(0, n - 4);
    return imageName;
}

}  // namespace perfmodel
