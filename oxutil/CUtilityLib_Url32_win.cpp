// The SMTP password in Config.ini: protected with the system's data protection
// in machine scope (the scheduled run under SYSTEM must read what the user's
// dialog wrote) and written as base-32 text, which no INI syntax can disturb.
#include "korvane/shell/outside/CUtilityLib.h"

#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "common/win/UniqueAny.h"
#include "oxutil/Base32Text.h"

std::string CUtilityLib::URL32Encoding(const std::string& plain)
{
    if (plain.empty())
        return std::string();
    DATA_BLOB input{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB output{};
    if (!CryptProtectData(&input, L"Korvane", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::string();
    const common::UniqueLocalMemory<BYTE> owner(output.pbData);
    return base32::Encode(std::string(reinterpret_cast<const char*>(output.pbData), output.cbData));
}

std::string CUtilityLib::URL32Decoding(const std::string& encoded)
{
    std::string blob;
    if (encoded.empty() || !base32::Decode(encoded, blob) || blob.empty())
        return std::string();
    DATA_BLOB input{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(&blob[0])};
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::string();
    const common::UniqueLocalMemory<BYTE> owner(output.pbData);
    std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    return plain;
}
