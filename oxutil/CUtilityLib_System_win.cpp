// System facts: computer name, addresses, processor, video adapter, operating system
// and the multi-string registry reader. Every text is in the ANSI code page.
#include "korvane/shell/outside/CUtilityLib.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <intrin.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "common/text/CodePageText_win.h"
#include "common/win/UniqueAny.h"

namespace {

// Opens a key for reading in the machine's native view, so a 32-bit program on a
// 64-bit system sees the same values as the system itself.
bool OpenKeyForReading(HKEY root, const char* path, common::UniqueRegKey& key)
{
    return RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS;
}

// The raw bytes of a value; false when it is missing.
bool QueryValueBytes(HKEY key, const char* name, DWORD& type, std::string& data)
{
    // The first call passes no buffer and only learns the type and the size in bytes. A missing
    // value leaves rc unsuccessful, so the loop never runs and false is returned.
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // The value may grow between the two calls; a few retries settle that.
    for (int attempt = 0; attempt < 4 && rc == ERROR_SUCCESS; ++attempt) {
        data.assign(size, '\0');
        DWORD got = size;
        // An empty value passes no buffer instead of &data[0]. On return, got holds the byte count
        // the call reports.
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.empty() ? nullptr : &data[0]),
                              &got);
        if (rc == ERROR_SUCCESS) {
            // Shrinks data to the bytes actually reported, which can be fewer than the size asked
            // for.
            data.resize(got);
            return true;
        }
        if (rc == ERROR_MORE_DATA) {
            // The value grew: got now holds its new size, and 64 extra bytes leave room for more
            // growth before the next try.
            size = got + 64;
            rc = ERROR_SUCCESS;
        }
    }
    // Reached on any error other than a size change, or when all four tries fell short.
    return false;
}

std::string TrimmedCString(const std::string& bytes)
{
    // Building from c_str() stops at the first zero byte, dropping any terminator and what follows
    // it. Spaces and tabs are then cut from both ends, so "  Foo \0" gives "Foo".
    std::string text(bytes.c_str());  // up to the first terminator, if any
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string ReadRegistryString(HKEY root, const char* path, const char* name)
{
    common::UniqueRegKey key;
    DWORD type = 0;
    std::string data;
    if (!OpenKeyForReading(root, path, key) || !QueryValueBytes(key.get(), name, type, data))
        return std::string();
    // Any other type, such as a number, reads as empty rather than as its raw bytes.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return std::string();
    return TrimmedCString(data);
}

bool ReadRegistryDword(HKEY root, const char* path, const char* name, DWORD& value)
{
    common::UniqueRegKey key;
    DWORD type = 0;
    std::string data;
    if (!OpenKeyForReading(root, path, key) || !QueryValueBytes(key.get(), name, type, data))
        return false;
    // A DWORD value shorter than four bytes is refused, so the copy never reads past the data.
    if (type != REG_DWORD || data.size() < sizeof(DWORD))
        return false;
    std::memcpy(&value, data.data(), sizeof(DWORD));
    return true;
}

const char kCpuKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char kNtVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Vendor identification and brand string straight from the processor, for systems
// whose registry does not describe it.
void CpuidIdentity(std::string& vendor, std::string& brand)
{
    int regs[4] = {};
    // Leaf 0 returns the vendor text in EBX, EDX, ECX order, which __cpuid stores at regs[1],
    // regs[3] and regs[2]. The zeroed thirteenth byte ends the text.
    __cpuid(regs, 0);
    char id[13] = {};
    std::memcpy(id + 0, &regs[1], 4);
    std::memcpy(id + 4, &regs[3], 4);
    std::memcpy(id + 8, &regs[2], 4);
    vendor = id;

    // Leaf 0x80000000 reports the highest extended leaf. The brand needs leaves 0x80000002 to
    // 0x80000004, so a processor without them leaves brand untouched.
    __cpuid(regs, static_cast<int>(0x80000000u));
    if (static_cast<unsigned>(regs[0]) < 0x80000004u)
        return;
    char text[49] = {};
    // Each of the three leaves gives 16 bytes of the 48-byte brand text. text[48] stays zero as
    // the terminator, and the padding blanks are trimmed.
    for (int leaf = 0; leaf < 3; ++leaf) {
        __cpuid(regs, static_cast<int>(0x80000002u + leaf));
        std::memcpy(text + 16 * leaf, regs, 16);
    }
    brand = TrimmedCString(text);
}

DWORD LogicalProcessorCount()
{
    // Counts across all processor groups. Zero means the call failed, and the count then comes
    // from the native system information.
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (all != 0)
        return all;
    SYSTEM_INFO info = {};
    GetNativeSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// RtlGetVersion tells the true version; GetVersionEx answers what the manifest allows.
bool TrueOsVersion(RTL_OSVERSIONINFOW& info)
{
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    // GetModuleHandle takes no reference, so nothing needs freeing. RtlGetVersion is found by name
    // at run time.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    // The size field must be set before the call. Zeroing first means a failed lookup leaves no
    // stale fields.
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    // RtlGetVersion returns a status in which zero means success.
    return fn && fn(&info) == 0;
}

}  // namespace

std::string CUtilityLib::GetComputerNameA()
{
    // MAX_COMPUTERNAME_LENGTH plus one holds the name and its terminator. On success, size holds
    // the length without the terminator.
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof(name);
    if (!::GetComputerNameA(name, &size))
        return std::string();
    return std::string(name, size);
}

int CUtilityLib::GetLocalAllIP(std::vector<std::string>& addresses)
{
    // Only IPv4 unicast addresses are wanted, so anycast, multicast and DNS server lists are left
    // out.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // 16 KB is a first guess. On ERROR_BUFFER_OVERFLOW the call stores the size it needs, and the
    // loop retries with that size, up to four times in all.
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.reset(new unsigned char[size]);
        rc =
            GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (rc != NO_ERROR)
        return 0;

    int found = 0;
    // Adapters that are down and loopback interfaces are skipped. addresses is appended to and
    // never cleared.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* sa = unicast->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET)
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
            const unsigned long host = ntohl(in->sin_addr.s_addr);
            // Any 127.x.x.x address is dropped, even on an adapter that is not typed as loopback.
            if ((host >> 24) == 127)
                continue;
            char text[16];
            wsprintfA(text, "%lu.%lu.%lu.%lu", (host >> 24) & 0xFF, (host >> 16) & 0xFF, (host >> 8) & 0xFF,
                      host & 0xFF);
            addresses.push_back(text);
            ++found;
        }
    }
    return found > 0 ? 1 : 0;
}

int CUtilityLib::GetCPUInfo(std::string& speed, std::string& vendor, std::string& number)
{
    DWORD mhz = 0;
    // A missing or zero value gives an empty speed; otherwise, for example, 2904 gives "2904 MHz".
    speed = ReadRegistryDword(HKEY_LOCAL_MACHINE, kCpuKey, "~MHz", mhz) && mhz != 0 ? std::to_string(mhz) + " MHz"
                                                                                    : std::string();

    std::string vendorId = ReadRegistryString(HKEY_LOCAL_MACHINE, kCpuKey, "VendorIdentifier");
    std::string brand = ReadRegistryString(HKEY_LOCAL_MACHINE, kCpuKey, "ProcessorNameString");
    // Processor instructions fill in only what the registry lacked.
    if (vendorId.empty() || brand.empty()) {
        std::string cpuVendor, cpuBrand;
        CpuidIdentity(cpuVendor, cpuBrand);
        if (vendorId.empty())
            vendorId = cpuVendor;
        if (brand.empty())
            brand = cpuBrand;
    }
    // The brand string names the model (and usually the maker); the vendor
    // identification follows it for processors whose brand string is terse.
    if (brand.empty())
        vendor = vendorId;
    else if (vendorId.empty())
        vendor = brand;
    else
        vendor = brand + " (" + vendorId + ")";

    // The method reports success even when speed or vendor stay empty.
    number = std::to_string(LogicalProcessorCount());
    return 1;
}

std::string CUtilityLib::GetVideoCardInfo()
{
    std::string first;
    // The loop runs until EnumDisplayDevices fails for the next index. Adapters with an empty
    // description are passed over.
    for (DWORD index = 0;; ++index) {
        DISPLAY_DEVICEA device = {};
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesA(nullptr, index, &device, 0))
            break;
        const std::string description = TrimmedCString(device.DeviceString);
        if (description.empty())
            continue;
        // The primary adapter is returned at once. Otherwise the first described adapter is
        // returned, or an empty string when there is none.
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            return description;
        if (first.empty())
            first = description;
    }
    return first;
}

int CUtilityLib::GetOSVersion(std::string& version, std::string& name)
{
    RTL_OSVERSIONINFOW info;
    // Without the true version, both outputs are cleared and 0 is returned.
    if (!TrueOsVersion(info)) {
        version.clear();
        name.clear();
        return 0;
    }
    // Example: major 10, minor 0 and build 22631 give "10.0.22631".
    version = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
              std::to_string(info.dwBuildNumber);
    // wcsnlen bounds the length by the array size, in case the text fills the array without a
    // terminator.
    const std::wstring_view csd(info.szCSDVersion, wcsnlen(info.szCSDVersion, ARRAYSIZE(info.szCSDVersion)));
    const std::string servicePack = codepage::FromWide(csd, codepage::kAnsi);
    if (!servicePack.empty())
        version += " " + servicePack;

    name = ReadRegistryString(HKEY_LOCAL_MACHINE, kNtVersionKey, "ProductName");
    // Windows 11 still calls itself "Windows 10" in the registry; the build number
    // is what tells them apart.
    if (info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000 && name.compare(0, 10, "Windows 10") == 0)
        name.replace(0, 10, "Windows 11");
    // A missing ProductName falls back to the numbers, as in "Windows 6.1".
    if (name.empty())
        name = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
    return 1;
}

int CUtilityLib::ReadRegistryMultiString(HKEY__* root, const std::string& keyPath, const std::string& valueName,
                                         std::vector<std::string>& entries)
{
    common::UniqueRegKey key;
    DWORD type = 0;
    std::string data;
    if (!OpenKeyForReading(root, keyPath.c_str(), key) || !QueryValueBytes(key.get(), valueName.c_str(), type, data))
        return 0;
    // A plain string is also accepted and yields a single entry.
    if (type != REG_MULTI_SZ && type != REG_SZ)
        return 0;
    // Entries end at each zero; the list ends at an empty entry or at the end of the
    // data, whether or not the writer added the closing zeros.
    size_t pos = 0;
    // Example: the bytes a\0bc\0\0 give a and bc and stop at the empty entry; abc with no zero at
    // all gives abc.
    while (pos < data.size()) {
        const size_t end = data.find('\0', pos);
        const size_t stop = end == std::string::npos ? data.size() : end;
        if (stop == pos)
            break;
        entries.push_back(data.substr(pos, stop - pos));
        pos = stop + 1;
    }
    // entries is appended to and never cleared. Success is reported even when the value holds no
    // entries.
    return 1;
}
