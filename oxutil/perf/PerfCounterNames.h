// English and localized names of performance objects and counters.
//
// PDH lists objects and counters under the names of the system's display language
// ("프로세스" on a Korean system), while report templates name them in English
// ("Process"). Both languages share one index per name: the system keeps an English
// table (index, name) and a table in its own language. This map joins the two, so a
// caller may name an object or counter in either language and reach what the system
// lists. Portable: the Windows side only reads the two tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace perfnames {

struct IndexedName {
    uint32_t index = 0;
    std::string name;
};

// The entries of a name table as the system stores it: index, name, index, name,
// and so on. A pair whose index is not a decimal number is left out, and so is an
// unpaired last entry.
std::vector<IndexedName> ParseIndexedNames(const std::vector<std::string>& entries);

class PerfNameMap {
public:
    // Without tables every name stands for itself.
    PerfNameMap() = default;
    PerfNameMap(const std::vector<IndexedName>& english, const std::vector<IndexedName>& local);

    // The object names callers may use, from the names the system lists: for each
    // object its English name where one is known, then the listed name when it
    // differs. No name twice.
    std::vector<std::string> CallerObjectNames(const std::vector<std::string>& listedObjects) const;

    struct ResolvedObject {
        std::string listedName;  // the name to give the system
        bool english = false;    // named in English: counters are shown in English too
    };
    // The listed object a caller's name stands for. An English name is looked for
    // first (exact, then ignoring the case of ASCII letters); a name the system lists
    // as given is taken as it is. False when the name means none of the listed objects.
    bool ResolveObject(const std::string& requested, const std::vector<std::string>& listedObjects,
                       ResolvedObject& resolved) const;

    // The object's counter names as the caller sees them: each listed name in English
    // where one is known when the object was named in English; unchanged otherwise.
    std::vector<std::string> CallerCounterNames(const std::vector<std::string>& listedCounters, bool english) const;

    // The listed counter a caller's counter name stands for, among the object's listed
    // counters; empty when there is none. English names are tried first when the
    // object was named in English, the name as given first otherwise.
    std::string ListedCounterName(const std::string& requested, const std::vector<std::string>& listedCounters,
                                  bool english) const;

    // A caller's counter path ("\object(instance)\counter" or "\object\counter") in
    // the names the system lists; countersOf gives a listed object's counters. Empty
    // when the path is malformed or names no listed object and counter. Instance
    // names are kept as given.
    using CountersOf = std::function<const std::vector<std::string>&(const std::string& listedObject)>;
    std::string ListedCounterPath(const std::string& path, const std::vector<std::string>& listedObjects,
                                  const CountersOf& countersOf) const;

    // Whether the English table knows the name (exact, or ignoring ASCII case).
    bool IsEnglishName(const std::string& name) const;

private:
    // The indexes carrying an English name, lowest first.
    const std::vector<uint32_t>* EnglishIndexes(const std::string& name) const;
    // The English name shown for a listed name: that of its lowest index that has one.
    std::string EnglishNameOf(const std::string& listedName) const;
    // The first listed name that one of the English name's indexes carries locally.
    std::string ListedNameForEnglish(const std::string& englishName, const std::vector<std::string>& listed) const;

    std::unordered_map<uint32_t, std::string> m_englishByIndex;
    std::unordered_map<uint32_t, std::string> m_localByIndex;
    std::unordered_map<std::string, std::vector<uint32_t>> m_indexesByEnglish;
    std::unordered_map<std::string, std::vector<uint32_t>> m_indexesByEnglishFolded;
    std::unordered_map<std::string, std::vector<uint32_t>> m_indexesByLocal;
};

}  // namespace perfnames
