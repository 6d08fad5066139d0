// Stand-ins for what the collectors ask of the system: drives and a counter source
// with scripted objects.
#pragma once

#include "korvane/report/ReportSteps.h"
#include "korvane/shell/outside/IPerfCounterSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FakeDrive {
    unsigned type;
    bool hasMedium;
    uint64_t total, free;
    const char* name;
};

class FakeDriveProbe : public reportsteps::IDriveProbe {
public:
    std::map<char, FakeDrive> drives;
    unsigned DriveType(char letter) override
    {
        auto it = drives.find(letter);
        return it == drives.end() ? 1 /* no root directory */ : it->second.type;
    }
    bool DiskSpace(char letter, uint64_t& total, uint64_t& free) override
    {
        auto it = drives.find(letter);
        if (it == drives.end() || !it->second.hasMedium)
            return false;
        total = it->second.total;
        free = it->second.free;
        return true;
    }
    std::string DisplayName(char letter) override { return drives.at(letter).name; }
};

// A counter source with scripted objects; each counter's value is derived from
// its path, so a test can tell which path was read under which key.
class ScriptedCounters : public IPerfCounterSource {
public:
    struct Object {
        std::vector<std::string> counters, instances;
    };
    std::map<std::string, Object> objects;
    std::map<std::string, int64_t> valuesByPath;
    std::vector<std::pair<std::string, std::string>> added;  // key, path
    int queries = 0;

    int EnumObjects(const char*, std::vector<std::string>& list) override
    {
        for (const auto& o : objects)
            list.push_back(o.first);
        return 1;
    }
    int EnumObjectItems(const char*, const std::string& object, std::vector<std::string>& counters,
                        std::vector<std::string>& instances) override
    {
        auto it = objects.find(object);
        if (it == objects.end())
            return 0;
        counters = it->second.counters;
        instances = it->second.instances;
        return 1;
    }
    int AddCounter(const std::string& key, const std::string& path, unsigned long format) override
    {
        EXPECT_EQ(format, 0x100u);
        added.emplace_back(key, path);
        return 1;
    }
    int Query() override
    {
        ++queries;
        return 1;
    }
    int64_t GetCounterValue(const std::string& key) override
    {
        for (const auto& a : added)
            if (a.first == key) {
                auto v = valuesByPath.find(a.second);
                return v == valuesByPath.end() ? 0 : v->second;
            }
        return 0;
    }
};
