// The owner of a Windows Installer handle (records, views, databases), for the
// installer's custom actions; apart from UniqueAny.h so that only they need msi.h.
#pragma once

#include "common/win/UniqueAny.h"

#include <msi.h>
#include <msiquery.h>

namespace common {

using UniqueMsiHandle = UniqueAny<MSIHANDLE, &::MsiCloseHandle>;

}  // namespace common
