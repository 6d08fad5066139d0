// What the report's counter steps need of a performance-counter reader: enumerate
// the local objects, register counters by PDH path, sample once, read the values.
// CWMICounter implements it on Windows; tests give the steps a scripted source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IPerfCounterSource {
public:
    virtual ~IPerfCounterSource() = default;

    // machine: null for the local computer. Fills objects with the performance
    // objects' names; returns 1 on success.
    virtual int EnumObjects(const char* machine, std::vector<std::string>& objects) = 0;
    // The object's counter names and instance names (empty for an object without
    // instances), in the order they are to be used. Instance names are unique:
    // repeated names carry "#1", "#2", ... as in counter paths.
    virtual int EnumObjectItems(const char* machine, const std::string& object, std::vector<std::string>& counters,
                                std::vector<std::string>& instances) = 0;
    // Registers the counter path under key; format is a PDH format flag (0x100 long).
    // Whatever the format's width, values are delivered whole as 64-bit integers.
    virtual int AddCounter(const std::string& key, const std::string& path, unsigned long format) = 0;
    // Collects the current values of every registered counter once.
    virtual int Query() = 0;
    // The value collected for key; 0 when the key or its value is unknown.
    virtual int64_t GetCounterValue(const std::string& key) = 0;
};
