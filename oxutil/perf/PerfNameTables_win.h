// Reads the system's tables of performance object and counter names: the English
// one and the one of the system's display language.
#pragma once

#include "oxutil/perf/PerfCounterNames.h"

#include <windows.h>

#include <vector>

namespace perfnames {

// The English table; empty when the system gives none.
std::vector<IndexedName> LoadEnglishNames();

// The "Counter" table (REG_MULTI_SZ of indexes and names) under an open key, with
// the names in the ANSI code page as PDH's A functions give them; empty when the
// key has none.
std::vector<IndexedName> ReadNameTable(HKEY key);

// The table of the display language, for the indexes of the English table when it
// has to be asked name by name; empty when the system gives none.
std::vector<IndexedName> LoadLocalNames(const std::vector<IndexedName>& english);

}  // namespace perfnames
