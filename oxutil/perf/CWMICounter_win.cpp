/*
 * Serves performance counters through PDH when the system's PDH can enumerate, and otherwise
 * through the built-in objects that perfbuiltin samples with Win32 calls. Impl holds one PDH query
 * opened on first use, the PDH counters and the built-in counters by caller key, and two samples
 * per built-in object. A PerfNameMap loaded on first use maps callers' English names onto the
 * names PDH lists in the system's language. Callers enumerate, then AddCounter per key, then
 * Query, then GetCounterValue per key; a built-in counter reads 0 until a Query has sampled its
 * object twice. Remote machines are served by PDH alone.
 */
#include "korvane/shell/outside/CWMICounter.h"

#include "common/win/UniqueAny.h"
#include "oxutil/perf/BuiltinPerfObjects_win.h"
#include "oxutil/perf/PerfCounterModel.h"
#include "oxutil/perf/PerfCounterNames.h"
#include "oxutil/perf/PerfNameTables_win.h"

#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <cmath>
#include <map>

namespace {

// PDH_MORE_DATA is a bare hexadecimal constant; converting it once to PDH_STATUS keeps every
// comparison with a returned status within one type.
constexpr PDH_STATUS kMoreData = static_cast<PDH_STATUS>(PDH_MORE_DATA);

// Wine's ntdll exports wine_get_version and Windows' does not, so finding that export identifies
// Wine.
bool IsRunningOnWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A zero-separated list that ends with an empty entry.
void AppendMultiString(const char* list, size_t size, std::vector<std::string>& out)
{
    // Stops at the first empty entry or at size. Callers allocate two extra zero bytes, so an
    // entry PDH left unterminated still ends inside the buffer. Example: "a\0bc\0\0" appends "a"
    // and "bc".
    size_t pos = 0;
    while (pos < size && list[pos] != '\0') {
        std::string entry(list + pos);
        pos += entry.size() + 1;
        out.push_back(std::move(entry));
    }
}

// refresh: read the system's current list rather than PDH's cached one, which is
// slower but sees objects that appeared since (the system may still be starting).
bool PdhObjects(const char* machine, std::vector<std::string>& objects, bool refresh = true)
{
    DWORD size = 0;
    // A null buffer asks only for the needed size. This is the only call that may refresh; the
    // calls below read the list it left cached.
    PDH_STATUS status = PdhEnumObjectsA(nullptr, machine, nullptr, &size, PERF_DETAIL_WIZARD, refresh ? TRUE : FALSE);
    if (status != kMoreData && status != ERROR_SUCCESS)
        return false;
    // The list can grow between calls, so up to four tries are made, each sized from PDH's last
    // report plus 1024 characters.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The +2 keeps two closing zeros even when PDH fills the buffer exactly.
        std::vector<char> buffer(size + 2, '\0');
        DWORD got = size;
        status = PdhEnumObjectsA(nullptr, machine, buffer.data(), &got, PERF_DETAIL_WIZARD, FALSE);
        if (status == ERROR_SUCCESS) {
            AppendMultiString(buffer.data(), buffer.size(), objects);
            return true;
        }
        if (status != kMoreData)
            return false;
        size = got + 1024;
    }
    return false;
}

bool PdhObjectItems(const char* machine, const std::string& object, std::vector<std::string>& counters,
                    std::vector<std::string>& instances)
{
    DWORD counterSize = 0, instanceSize = 0;
    // Same size-then-fill pattern for both lists. An object without instances reports an instance
    // size of 0, and then no instance buffer is passed.
    PDH_STATUS status = PdhEnumObjectItemsA(nullptr, machine, object.c_str(), nullptr, &counterSize, nullptr,
                                            &instanceSize, PERF_DETAIL_WIZARD, 0);
    if (status != kMoreData && status != ERROR_SUCCESS)
        return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<char> counterBuffer(counterSize + 2, '\0');
        std::vector<char> instanceBuffer(instanceSize + 2, '\0');
        DWORD c = counterSize, i = instanceSize;
        status = PdhEnumObjectItemsA(nullptr, machine, object.c_str(), counterBuffer.data(), &c,
                                     instanceSize ? instanceBuffer.data() : nullptr, &i, PERF_DETAIL_WIZARD, 0);
        if (status == ERROR_SUCCESS) {
            AppendMultiString(counterBuffer.data(), counterBuffer.size(), counters);
            if (instanceSize)
                AppendMultiString(instanceBuffer.data(), instanceBuffer.size(), instances);
            // Several processes of one image share a name; the suffixes make each addressable in a
            // counter path.
            perfmodel::MakeInstanceNamesUnique(instances);
            return true;
        }
        if (status != kMoreData)
            return false;
        counterSize = c + 1024;
        instanceSize = i + 1024;
    }
    return false;
}

using PdhAddEnglishCounterFn = PDH_STATUS(WINAPI*)(PDH_HQUERY, LPCSTR, DWORD_PTR, PDH_HCOUNTER*);

// Systems from Vista on translate English counter paths themselves.
PdhAddEnglishCounterFn AddEnglishCounterFunction()
{
    HMODULE pdh = GetModuleHandleA("pdh.dll");
    // Looked up at run time. The result is null when pdh.dll is not loaded or lacks the export,
    // and AddPdh then skips this last attempt.
    return pdh ? reinterpret_cast<PdhAddEnglishCounterFn>(
                     reinterpret_cast<void*>(GetProcAddress(pdh, "PdhAddEnglishCounterA")))
               : nullptr;
}

int64_t ToInt64(double value)
{
    // Written as a negation so that NaN, for which every comparison is false, lands here; NaN is
    // unequal to itself and yields 0. Otherwise the value is rounded to nearest and saturated: 2.5
    // gives 3, -1e30 gives INT64_MIN, 1e19 gives INT64_MAX.
    if (!(value > -9223372036854775808.0))
        return value != value ? 0 : INT64_MIN;  // NaN reads as 0
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    return static_cast<int64_t>(std::llround(value));
}

// Where a key's value comes from. The instance is held by ID so that FindById finds it again in
// later samples; index is its position in perfbuiltin::Counters(object), and format holds the
// caller's flags.
struct BuiltinCounter {
    std::string object;  // canonical name
    uint64_t instanceId = 0;
    size_t index = 0;
    unsigned long format = 0;
};

// The two samples of one built-in object that its counters are computed from.
struct BuiltinObjectState {
    perfmodel::ObjectSample before;
    perfmodel::ObjectSample after;
    bool haveBefore = false;
    bool haveAfter = false;
    // A registered counter is a rate or share, so the samples must lie apart.
    bool needsInterval = false;
};

}  // namespace

struct CWMICounter::Impl {
    // Decided once, at construction.
    bool usePdh = IsPdhEnumerationAvailable();
    common::UniquePdhQuery query;
    struct PdhCounter {
        PDH_HCOUNTER handle;
        unsigned long format;
    };
    std::map<std::string, PdhCounter> pdhCounters;
    std::map<std::string, BuiltinCounter> builtinCounters;
    std::map<std::string, BuiltinObjectState> builtinObjects;

    // What PDH lists, in the system's language, and how callers' names map onto it.
    bool namesLoaded = false;
    perfnames::PerfNameMap names;
    bool listedObjectsRead = false;  // attempted, so a failing PDH is not asked per counter
    bool haveListedObjects = false;
    std::vector<std::string> listedObjects;
    std::map<std::string, std::vector<std::string>> listedCounters;  // by listed object name

    // The query, opened when first needed; null when PDH cannot open one.
    PDH_HQUERY Query()
    {
        if (!query && PdhOpenQueryA(nullptr, 0, query.put()) != ERROR_SUCCESS)
            query.release();
        return query.get();
    }

    const perfnames::PerfNameMap& Names()
    {
        if (!namesLoaded) {
            // Set before loading, so an empty English table is not read again and the default map
            // is kept.
            namesLoaded = true;
            const auto english = perfnames::LoadEnglishNames();
            if (!english.empty())
                names = perfnames::PerfNameMap(english, perfnames::LoadLocalNames(english));
        }
        return names;
    }

    const std::vector<std::string>& ListedObjects()
    {
        if (!listedObjectsRead) {
            listedObjectsRead = true;
            // Names are resolved on every collection step; PDH's cached list serves
            // unless it has nothing yet.
            listedObjects.clear();
            // The cached list is tried first. An empty or failed result falls back to a refreshing
            // read, which counts as success even if it lists nothing.
            haveListedObjects = PdhObjects(nullptr, listedObjects, false) && !listedObjects.empty();
            if (!haveListedObjects) {
                listedObjects.clear();
                haveListedObjects = PdhObjects(nullptr, listedObjects, true);
            }
        }
        return listedObjects;
    }

    // The local object a caller's name stands for; the name itself when the system
    // lists nothing it could mean (PDH may still know it).
    perfnames::PerfNameMap::ResolvedObject ResolveObject(const std::string& object)
    {
        perfnames::PerfNameMap::ResolvedObject resolved;
        if (!Names().ResolveObject(object, ListedObjects(), resolved)) {
            // With english false, counter names are later taken as given.
            resolved.listedName = object;
            resolved.english = false;
        }
        return resolved;
    }

    bool ListedItems(const std::string& listedObject, std::vector<std::string>& counters,
                     std::vector<std::string>& instances)
    {
        if (!PdhObjectItems(nullptr, listedObject, counters, instances))
            return false;
        // Cached for ListedCounters, so AddPdh enumerates each object at most once.
        listedCounters[listedObject] = counters;
        return true;
    }

    const std::vector<std::string>& ListedCounters(const std::string& listedObject)
    {
        auto known = listedCounters.find(listedObject);
        if (known != listedCounters.end())
            return known->second;
        std::vector<std::string> counters, instances;
        ListedItems(listedObject, counters, instances);
        // A failed enumeration leaves an empty entry here, so that object is not asked again and
        // its counters resolve to nothing.
        return listedCounters[listedObject];
    }

    bool AddPdh(const std::string& key, const std::string& path, unsigned long format)
    {
        PDH_HQUERY pdhQuery = Query();
        if (!pdhQuery)
            return false;
        PDH_HCOUNTER counter = nullptr;
        bool added = false;
        // The first attempt rewrites the caller's object and counter names into the listed local
        // ones. Then the path is tried as given, then through PdhAddEnglishCounterA.
        const std::string listedPath = Names().ListedCounterPath(
            path, ListedObjects(),
            [this](const std::string& object) -> const std::vector<std::string>& { return ListedCounters(object); });
        if (!listedPath.empty())
            added = PdhAddCounterA(pdhQuery, listedPath.c_str(), 0, &counter) == ERROR_SUCCESS;
        if (!added)
            added = PdhAddCounterA(pdhQuery, path.c_str(), 0, &counter) == ERROR_SUCCESS;
        if (!added) {
            const auto addEnglish = AddEnglishCounterFunction();
            added = addEnglish && addEnglish(pdhQuery, path.c_str(), 0, &counter) == ERROR_SUCCESS;
        }
        if (added)
            pdhCounters[key] = PdhCounter{counter, format};
        return added;
    }

    BuiltinObjectState* Baseline(const std::string& object)
    {
        BuiltinObjectState& state = builtinObjects[object];
        // The first sample is taken once and shared by every later counter of the object. A failed
        // sample leaves haveBefore false and is retried on the next call; QueryBuiltin skips such
        // an entry.
        if (!state.haveBefore)
            state.haveBefore = perfbuiltin::TakeSample(object, state.before);
        return state.haveBefore ? &state : nullptr;
    }

    bool BuiltinItems(const std::string& object, std::vector<std::string>& counters,
                      std::vector<std::string>& instances)
    {
        // Unknown names canonicalise to empty, and Counters then returns null.
        const std::string canonical = perfbuiltin::CanonicalObjectName(object);
        const auto* defs = perfbuiltin::Counters(canonical);
        if (!defs)
            return false;
        for (const auto& def : *defs)
            counters.push_back(def.name);
        if (!perfbuiltin::HasInstances(canonical))
            return true;
        // A fresh sample names the instances; it is also the first sample of the
        // counters registered next, so their instance names mean these instances.
        BuiltinObjectState& state = builtinObjects[canonical];
        state.haveBefore = perfbuiltin::TakeSample(canonical, state.before);
        // Cleared so that QueryBuiltin does not promote an older second sample over this fresh
        // first one.
        state.haveAfter = false;
        if (state.haveBefore)
            for (const auto& instance : state.before.instances)
                instances.push_back(instance.name);
        return state.haveBefore;
    }

    bool AddBuiltin(const std::string& key, const std::string& path, unsigned long format)
    {
        std::string object, instance, counter;
        if (!perfmodel::ParseCounterPath(path, object, instance, counter))
            return false;
        const std::string canonical = perfbuiltin::CanonicalObjectName(object);
        const auto* defs = perfbuiltin::Counters(canonical);
        // Objects with instances need an instance in the path, and others must have none; the
        // equality rejects both mismatches. Example: "\Processor\X" has an empty instance and
        // Processor has instances, so true == true rejects it.
        if (!defs || perfbuiltin::HasInstances(canonical) == instance.empty())
            return false;
        size_t index = 0;
        // Counter names match regardless of case.
        while (index < defs->size() && lstrcmpiA((*defs)[index].name, counter.c_str()) != 0)
            ++index;
        if (index == defs->size())
            return false;
        BuiltinObjectState* state = Baseline(canonical);
        if (!state)
            return false;
        // The name is matched against the baseline, which for instance objects BuiltinItems may
        // have just taken. From then on the counter follows the instance's ID.
        const perfmodel::InstanceSample* sample = state->before.FindByName(instance);
        if (!sample)
            return false;
        builtinCounters[key] = BuiltinCounter{canonical, sample->id, index, format};
        // Only rate and share counters make Query wait.
        if ((*defs)[index].kind != perfmodel::CounterKind::Raw)
            state->needsInterval = true;
        return true;
    }

    int QueryBuiltin()
    {
        // One wait covers every object: the youngest first sample of an object with
        // rate or share counters sets it; plain figures need no wait.
        uint64_t newest = 0;
        for (auto& entry : builtinObjects) {
            BuiltinObjectState& state = entry.second;
            if (state.haveAfter) {
                // The last second sample becomes the first, so successive Queries measure back to
                // back.
                state.before = std::move(state.after);
                state.haveAfter = false;
            }
            if (state.haveBefore && state.needsInterval && state.before.wall100ns > newest)
                newest = state.before.wall100ns;
        }
        const uint64_t nowMs = perfbuiltin::MonotonicNow100ns() / 10000;
        const uint64_t newestMs = newest / 10000;
        // Both stamps come from MonotonicNow100ns. Example: the newest first sample is at 5200 ms
        // and now is 5500 ms, so with the 1000 ms window the wait is 700 ms.
        if (newest != 0 && nowMs < newestMs + perfmodel::kSampleWindowMs)
            Sleep(static_cast<DWORD>(newestMs + perfmodel::kSampleWindowMs - nowMs));

        bool any = false;
        for (auto& entry : builtinObjects) {
            BuiltinObjectState& state = entry.second;
            if (!state.haveBefore)
                continue;
            // Every object with a first sample is resampled, including objects only enumerated
            // through BuiltinItems.
            state.haveAfter = perfbuiltin::TakeSample(entry.first, state.after);
            any = any || state.haveAfter;
        }
        return any ? 1 : 0;
    }

    int QueryPdh()
    {
        if (!query)
            return 0;
        // Rate counters need two collections, a sample interval apart.
        if (PdhCollectQueryData(query.get()) != ERROR_SUCCESS)
            return 0;
        // Each Query with PDH counters blocks for kSampleWindowMs. QueryBuiltin, which runs after
        // this, waits only for what remains of its own window.
        Sleep(perfmodel::kSampleWindowMs);
        return PdhCollectQueryData(query.get()) == ERROR_SUCCESS ? 1 : 0;
    }

    int64_t BuiltinValue(const BuiltinCounter& c)
    {
        auto it = builtinObjects.find(c.object);
        // A value stays 0 until a Query has taken the second sample.
        if (it == builtinObjects.end() || !it->second.haveAfter)
            return 0;
        const BuiltinObjectState& state = it->second;
        const auto& def = (*perfbuiltin::Counters(c.object))[c.index];
        const auto* before = state.haveBefore ? state.before.FindById(c.instanceId) : nullptr;
        // An instance gone from the second sample gives 0. A new one has no first sample, so its
        // rates and shares give 0 while its raw figures still read.
        const auto* after = state.after.FindById(c.instanceId);
        const uint64_t wall =
            state.after.wall100ns > state.before.wall100ns ? state.after.wall100ns - state.before.wall100ns : 0;
        return perfmodel::ComputeCounterValue(def, c.index, before, after, wall, c.format);
    }
};

CWMICounter::CWMICounter() : m_pImpl(new Impl) {}

CWMICounter::~CWMICounter() = default;

bool CWMICounter::IsPdhEnumerationAvailable()
{
    // Wine exports PdhEnumObjectsA as a stub that ends the process when called, so
    // the export alone proves nothing there.
    if (IsRunningOnWine())
        return false;
    HMODULE pdh = GetModuleHandleA("pdh.dll");
    // Both enumeration exports must be present.
    return pdh && GetProcAddress(pdh, "PdhEnumObjectsA") && GetProcAddress(pdh, "PdhEnumObjectItemsA");
}

int CWMICounter::EnumObjects(const char* machine, std::vector<std::string>& objects)
{
    if (m_pImpl->usePdh) {
        std::vector<std::string> found;
        // The system lists its objects in its display language; callers may also
        // use the English names, which the default templates do.
        if (!machine || !*machine) {
            // The cache is marked read and refilled by a refreshing enumeration, so later name
            // resolution uses the list this caller saw.
            m_pImpl->listedObjectsRead = true;
            m_pImpl->listedObjects.clear();
            m_pImpl->haveListedObjects = PdhObjects(nullptr, m_pImpl->listedObjects);
            // Each listed object is returned under its English name first, then under its local
            // name.
            found = m_pImpl->Names().CallerObjectNames(m_pImpl->listedObjects);
            if (m_pImpl->haveListedObjects) {
                objects.insert(objects.end(), found.begin(), found.end());
                return 1;
            }
        } else if (PdhObjects(machine, found)) {
            objects.insert(objects.end(), found.begin(), found.end());
            return 1;
        }
    }
    // Our own objects are those of the local computer only.
    if (machine && *machine)
        return 0;
    // Reached when PDH is unusable or the local enumeration failed.
    const auto& names = perfbuiltin::ObjectNames();
    objects.insert(objects.end(), names.begin(), names.end());
    return 1;
}

int CWMICounter::EnumObjectItems(const char* machine, const std::string& object, std::vector<std::string>& counters,
                                 std::vector<std::string>& instances)
{
    if (m_pImpl->usePdh) {
        std::vector<std::string> c, i;
        if (!machine || !*machine) {
            const auto resolved = m_pImpl->ResolveObject(object);
            if (m_pImpl->ListedItems(resolved.listedName, c, i)) {
                // An object the caller named in English gets its counters back in English.
                c = m_pImpl->Names().CallerCounterNames(c, resolved.english);
                counters.insert(counters.end(), c.begin(), c.end());
                instances.insert(instances.end(), i.begin(), i.end());
                return 1;
            }
        } else if (PdhObjectItems(machine, object, c, i)) {
            // Names for a remote machine pass through untranslated.
            counters.insert(counters.end(), c.begin(), c.end());
            instances.insert(instances.end(), i.begin(), i.end());
            return 1;
        }
    }
    if (machine && *machine)
        return 0;
    // Besides listing, BuiltinItems takes the first sample that AddCounter's instance names refer
    // to.
    return m_pImpl->BuiltinItems(object, counters, instances) ? 1 : 0;
}

int CWMICounter::AddCounter(const std::string& key, const std::string& path, unsigned long format)
{
    // A key added again leaves its old counter out of the query's collections.
    const auto previous = m_pImpl->pdhCounters.find(key);
    if (previous != m_pImpl->pdhCounters.end()) {
        PdhRemoveCounter(previous->second.handle);
        m_pImpl->pdhCounters.erase(previous);
    }
    // The key is dropped from both maps, so it is served by at most one source.
    m_pImpl->builtinCounters.erase(key);
    if (m_pImpl->usePdh && m_pImpl->AddPdh(key, path, format))
        return 1;
    // Also reached when PDH is in use but rejects the path.
    return m_pImpl->AddBuiltin(key, path, format) ? 1 : 0;
}

int CWMICounter::Query()
{
    int result = 0;
    if (!m_pImpl->pdhCounters.empty())
        result |= m_pImpl->QueryPdh();
    if (!m_pImpl->builtinCounters.empty())
        result |= m_pImpl->QueryBuiltin();
    // The OR gives 1 when either source collected.
    return result;
}

int64_t CWMICounter::GetCounterValue(const std::string& key)
{
    auto pdh = m_pImpl->pdhCounters.find(key);
    if (pdh != m_pImpl->pdhCounters.end()) {
        PDH_FMT_COUNTERVALUE value = {};
        // A format of 0 reads as PDH_FMT_LONG.
        DWORD format = pdh->second.format ? pdh->second.format : PDH_FMT_LONG;
        // Byte counts pass 2^31 on machines with more memory than that: a long is
        // read as a large integer, so 64-bit counters arrive whole.
        if (format & PDH_FMT_LONG)
            format = (format & ~static_cast<DWORD>(PDH_FMT_LONG)) | PDH_FMT_LARGE;
        if (PdhGetFormattedCounterValue(pdh->second.handle, format, nullptr, &value) != ERROR_SUCCESS)
            return 0;
        if (format & PDH_FMT_DOUBLE)
            return ToInt64(value.doubleValue);
        if (format & PDH_FMT_LARGE)
            return value.largeValue;
        return value.longValue;
    }
    auto builtin = m_pImpl->builtinCounters.find(key);
    return builtin != m_pImpl->builtinCounters.end() ? m_pImpl->BuiltinValue(builtin->second) : 0;
}
