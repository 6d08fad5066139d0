// Local performance counters read in the PDH manner.
//
// Where the system's PDH can enumerate its objects, every operation goes through PDH.
// Where it cannot (PDH fails, or lacks enumeration as under Wine), the counter
// serves its own objects "Process", "Processor", "Memory", "System", "TCPv4", "IPv4"
// and "UDPv4" with the usual counter names, measured with Win32 calls. Rate and
// percentage counters are measured over two samples; Query waits for the second.
//
// One object is used by one thread at a time; construct one per collection step.
#pragma once

#include "korvane/shell/outside/IPerfCounterSource.h"

#include <memory>
#include <string>
#include <vector>

class CWMICounter : public IPerfCounterSource {
public:
    CWMICounter();
    ~CWMICounter() override;
    CWMICounter(const CWMICounter&) = delete;
    CWMICounter& operator=(const CWMICounter&) = delete;

    int EnumObjects(const char* machine, std::vector<std::string>& objects) override;
    int EnumObjectItems(const char* machine, const std::string& object, std::vector<std::string>& counters,
                        std::vector<std::string>& instances) override;
    int AddCounter(const std::string& key, const std::string& path, unsigned long format) override;
    int Query() override;
    int64_t GetCounterValue(const std::string& key) override;

    // True when this system's PDH can enumerate objects, so PDH is used.
    static bool IsPdhEnumerationAvailable();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
