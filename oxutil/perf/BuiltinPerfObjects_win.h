// The performance objects CWMICounter serves itself where PDH cannot enumerate:
// their counter lists and one sample of their raw figures from Win32 calls.
#pragma once

#include "oxutil/perf/PerfCounterModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace perfbuiltin {

// Process, Processor, Memory, System, TCPv4, IPv4, UDPv4, in this order.
const std::vector<std::string>& ObjectNames();

// The object's own spelling of a name (names compare without regard to case);
// empty when it is not one of ours.
std::string CanonicalObjectName(const std::string& object);

// The counters of a built-in object, in their order; null for any other name.
const std::vector<perfmodel::CounterDef>* Counters(const std::string& canonicalObject);

// Whether the object has instances (Process, Processor) or a single value set.
bool HasInstances(const std::string& canonicalObject);

// One sample of every instance and counter of the object, stamped with a monotonic
// time. Instance names are unique and in a stable order (process instances by
// name and ID, "_Total" last). False when the system gave nothing.
bool TakeSample(const std::string& canonicalObject, perfmodel::ObjectSample& sample);

// The clock samples are stamped with, in 100 ns units.
uint64_t MonotonicNow100ns();

}  // namespace perfbuiltin
