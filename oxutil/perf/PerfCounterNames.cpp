/*
 * Maps performance object and counter names between English and the system's language, using two
 * tables of index/name pairs in which a shared index links the two spellings. PerfNameMap builds
 * lookups from both tables. ResolveObject and ListedCounterName turn a caller's name into the
 * spelling PDH lists, while CallerObjectNames and CallerCounterNames go the other way for
 * enumeration. ListedCounterPath combines these lookups to rewrite a whole counter path.
 */
#include "oxutil/perf/PerfCounterNames.h"

#include "common/text/AnsiText.h"
#include "oxutil/perf/PerfCounterModel.h"

#include <algorithm>
#include <unordered_set>

namespace perfnames {

namespace {

bool ParseIndex(const std::string& text, uint32_t& index)
{
    // UINT32_MAX has 10 digits, so longer text cannot fit and 10 digits cannot overflow the 64-bit
    // accumulator. Example: "4294967296" parses and is then rejected.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (value > UINT32_MAX)
        return false;
    index = static_cast<uint32_t>(value);
    return true;
}

bool Contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

void AddIndex(std::unordered_map<std::string, std::vector<uint32_t>>& map, const std::string& name, uint32_t index)
{
    auto& indexes = map[name];
    // upper_bound keeps each list ascending, so lookups try lower indexes first.
    indexes.insert(std::upper_bound(indexes.begin(), indexes.end(), index), index);
}

}  // namespace

std::vector<IndexedName> ParseIndexedNames(const std::vector<std::string>& entries)
{
    std::vector<IndexedName> names;
    // Entries alternate index and name; a trailing odd entry is ignored and a bad pair is skipped.
    // Example: {"2","A","x","y","4","B"} gives (2,A) and (4,B).
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        IndexedName entry;
        if (!ParseIndex(entries[i], entry.index) || entries[i + 1].empty())
            continue;
        entry.name = entries[i + 1];
        names.push_back(std::move(entry));
    }
    return names;
}

PerfNameMap::PerfNameMap(const std::vector<IndexedName>& english, const std::vector<IndexedName>& local)
{
    for (const auto& entry : english) {
        // A table that names one index twice keeps its first name.
        if (!m_englishByIndex.emplace(entry.index, entry.name).second)
            continue;
        AddIndex(m_indexesByEnglish, entry.name, entry.index);
        // Uppercase keys let EnglishIndexes fall back to a match that ignores case.
        AddIndex(m_indexesByEnglishFolded, ansi::ToUpper(entry.name), entry.index);
    }
    for (const auto& entry : local)
        if (m_localByIndex.emplace(entry.index, entry.name).second)
            AddIndex(m_indexesByLocal, entry.name, entry.index);
}

const std::vector<uint32_t>* PerfNameMap::EnglishIndexes(const std::string& name) const
{
    auto exact = m_indexesByEnglish.find(name);
    if (exact != m_indexesByEnglish.end())
        return &exact->second;
    auto folded = m_indexesByEnglishFolded.find(ansi::ToUpper(name));
    return folded != m_indexesByEnglishFolded.end() ? &folded->second : nullptr;
}

bool PerfNameMap::IsEnglishName(const std::string& name) const
{
    return EnglishIndexes(name) != nullptr;
}

std::string PerfNameMap::EnglishNameOf(const std::string& listedName) const
{
    auto indexes = m_indexesByLocal.find(listedName);
    if (indexes == m_indexesByLocal.end())
        return std::string();
    // Indexes are ascending, so the lowest index that has an English name wins.
    for (const uint32_t index : indexes->second) {
        auto english = m_englishByIndex.find(index);
        if (english != m_englishByIndex.end())
            return english->second;
    }
    return std::string();
}

std::string PerfNameMap::ListedNameForEnglish(const std::string& englishName,
                                              const std::vector<std::string>& listed) const
{
    const std::vector<uint32_t>* indexes = EnglishIndexes(englishName);
    if (!indexes)
        return std::string();
    // The same English name may stand under several indexes (counters of different
    // objects); the one whose local name the object lists is meant.
    for (const uint32_t index : *indexes) {
        auto local = m_localByIndex.find(index);
        if (local != m_localByIndex.end() && Contains(listed, local->second))
            return local->second;
    }
    return std::string();
}

std::vector<std::string> PerfNameMap::CallerObjectNames(const std::vector<std::string>& listedObjects) const
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& name) {
        // Empty and repeated names are skipped, so an object whose English and local names agree
        // appears once.
        if (!name.empty() && seen.insert(name).second)
            names.push_back(name);
    };
    for (const auto& listed : listedObjects) {
        add(EnglishNameOf(listed));
        add(listed);
    }
    return names;
}

bool PerfNameMap::ResolveObject(const std::string& requested, const std::vector<std::string>& listedObjects,
                                ResolvedObject& resolved) const
{
    const std::string viaEnglish = ListedNameForEnglish(requested, listedObjects);
    if (!viaEnglish.empty()) {
        resolved.listedName = viaEnglish;
        resolved.english = true;
        return true;
    }
    // The listed name itself is accepted only when it appears exactly as listed.
    if (!Contains(listedObjects, requested))
        return false;
    resolved.listedName = requested;
    // Listed under its English name (its local name is missing or the same).
    resolved.english = IsEnglishName(requested);
    return true;
}

std::vector<std::string> PerfNameMap::CallerCounterNames(const std::vector<std::string>& listedCounters,
                                                         bool english) const
{
    // Counters of an object named in its local spelling come back as listed.
    if (!english)
        return listedCounters;
    std::vector<std::string> names;
    names.reserve(listedCounters.size());
    for (const auto& listed : listedCounters) {
        std::string name = EnglishNameOf(listed);
        names.push_back(name.empty() ? listed : std::move(name));
    }
    return names;
}

std::string PerfNameMap::ListedCounterName(const std::string& requested, const std::vector<std::string>& listedCounters,
                                           bool english) const
{
    const bool listedAsGiven = Contains(listedCounters, requested);
    // For an object named locally, a listed counter name is taken as it is. For an object named in
    // English, the English mapping is tried first.
    if (!english && listedAsGiven)
        return requested;
    std::string viaEnglish = ListedNameForEnglish(requested, listedCounters);
    if (!viaEnglish.empty())
        return viaEnglish;
    return listedAsGiven ? requested : std::string();
}

std::string PerfNameMap::ListedCounterPath(const std::string& path, const std::vector<std::string>& listedObjects,
                                           const CountersOf& countersOf) const
{
    std::string object, instance, counter;
    if (!perfmodel::ParseCounterPath(path, object, instance, counter))
        return std::string();
    ResolvedObject resolved;
    if (!ResolveObject(object, listedObjects, resolved))
        return std::string();
    const std::string listedCounter = ListedCounterName(counter, countersOf(resolved.listedName), resolved.english);
    if (listedCounter.empty())
        return std::string();
    // The instance is carried over untranslated, so it must already be in its listed spelling.
    if (path.find('(') == std::string::npos)
        return "\\" + resolved.listedName + "\\" + listedCounter;
    return "\\" + resolved.listedName + "(" + instance + ")\\" + listedCounter;
}

}  // namespace perfnames
