// Meltic.exe run as Korvane runs it, against the system's own WMI service.
#include "common/win/UniqueAny.h"
#include "meltic/CWMIHandler_win.h"
#include "meltic/exchange/ExchangeBlock.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace exchange;

namespace {

// The tested executable: the directory given by the build macro plus the program's file name.
const std::string kMeltic = std::string(KORVANE_DIST_DIR_WIN_C) + "\\Meltic.exe";
constexpr unsigned char kFill = 0xEE;   // block bytes Meltic may overwrite
constexpr unsigned char kGuard = 0xA5;  // bytes behind the block it must not touch

// A named mapping of mappingSize bytes whose first blockSize bytes are the
// block (request, then kFill) and whose rest is kGuard.
class TestBlock {
public:
    // The name combines the process id and a counter, so blocks within one run and in parallel
    // test processes do not share a mapping. The mapping may be larger than the block so that
    // bytes behind it can be watched for stray writes.
    TestBlock(std::size_t blockSize, std::size_t mappingSize, const std::string& ns, const std::string& cls)
        : m_blockSize(blockSize), m_mappingSize(mappingSize)
    {
        static int s_counter = 0;
        m_name = "MelticTest_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++s_counter);
        // INVALID_HANDLE_VALUE backs the mapping with the paging file; a view size of 0 maps the
        // whole object.
        m_mapping.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           static_cast<DWORD>(mappingSize), m_name.c_str()));
        if (m_mapping)
            m_ownView.reset(MapViewOfFile(m_mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
        m_view = static_cast<unsigned char*>(m_ownView.get());
        // On failure m_view stays null, which each test checks with ASSERT_NE before using the
        // block.
        if (!m_view)
            return;
        // The request as Korvane writes it: namespace at 0, class name at 128.
        std::memset(m_view, kGuard, mappingSize);
        // Order matters: the whole mapping is first set to kGuard, then the header is cleared and
        // the texts copied with their zeros, and only the block's record area is set to kFill, so
        // everything from blockSize on keeps kGuard.
        std::memset(m_view, 0, 256);
        std::memcpy(m_view, ns.c_str(), ns.size() + 1);
        std::memcpy(m_view + 128, cls.c_str(), cls.size() + 1);
        std::memset(m_view + 256, kFill, blockSize - 256);
    }
    const std::string& name() const { return m_name; }
    unsigned char* view() const { return m_view; }
    std::vector<ExchangeRecord> Records() const { return ReadAllRecords(m_view, m_blockSize); }
    // Record k: 256 bytes behind the 256-byte request.
    const unsigned char* Record(std::size_t k) const { return m_view + 256 + k * 256; }
    bool GuardIntact(std::size_t from) const
    {
        // from is a byte offset in the mapping; passing blockSize checks only what lies behind the
        // block.
        return std::all_of(m_view + from, m_view + m_mappingSize, [](unsigned char b) { return b == kGuard; });
    }

private:
    std::string m_name;
    std::size_t m_blockSize, m_mappingSize;
    common::UniqueFileMapping m_mapping;
    common::UniqueMappedView m_ownView;
    unsigned char* m_view = nullptr;
};

struct RunResult {
    // 0xFFFFFFFF stays the exit code when CreateProcessA fails, which matches none of the codes
    // the tests expect.
    DWORD exitCode = 0xFFFFFFFF;
    std::string errorText;
};

// Starts Meltic with the given tail behind the quoted program path, standard
// error going to a file, and waits for it.
RunResult RunMeltic(const std::string& tail)
{
    RunResult result;
    char tempDir[MAX_PATH], errPath[MAX_PATH];
    // Output goes to a temporary file rather than a pipe, so a child writing much output cannot
    // fill a pipe nobody reads while this process waits for it.
    GetTempPathA(MAX_PATH, tempDir);
    GetTempFileNameA(tempDir, "mlt", 0, errPath);
    {
        // The handle is inheritable and CreateProcessA is called with inheritance on; both are
        // needed for the child to write to the file.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        const common::UniqueFile errFile(
            CreateFileA(errPath, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdError = errFile.get();
        si.hStdOutput = errFile.get();
        std::string commandLine = "\"" + kMeltic + "\" " + tail;
        PROCESS_INFORMATION pi{};
        // With no application name, the program is taken from the first token of the command line,
        // which is why its path is quoted.
        if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            const common::UniqueHandle process(pi.hProcess), thread(pi.hThread);
            WaitForSingleObject(process.get(), INFINITE);
            GetExitCodeProcess(process.get(), &result.exitCode);
        }
    }
    {
        // The write handle was closed at the end of the previous scope, after the child exited, so
        // the file is complete when opened again for reading.
        const common::UniqueFile errFile(
            CreateFileA(errPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        char buffer[1024];
        DWORD read = 0;
        // Reads until ReadFile fails or returns zero bytes at the end of the file.
        while (ReadFile(errFile.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
            result.errorText.append(buffer, read);
    }
    DeleteFileA(errPath);
    return result;
}

RunResult RunMeltic(const TestBlock& block, long long size)
{
    // Builds the tail in the formatter's shape but with any signed size, so 0 and negative sizes
    // can be passed.
    return RunMeltic("*" + block.name() + "," + std::to_string(size));
}

// Processes that stay until the test ends them: suspended copies of Meltic.
class SuspendedMeltics {
public:
    // Started suspended and without arguments, these processes run none of their code but are
    // listed as processes under the program's file name.
    explicit SuspendedMeltics(int count, const std::string& program = kMeltic)
    {
        for (int i = 0; i < count; ++i) {
            std::string commandLine = "\"" + program + "\"";
            STARTUPINFOA si{};
            si.cb = sizeof(si);
            PROCESS_INFORMATION pi{};
            if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &si, &pi)) {
                CloseHandle(pi.hThread);
                m_processes.emplace_back(pi.hProcess);
            }
        }
    }
    // Each process is terminated and waited on for up to five seconds, so it is normally gone
    // before the next test lists processes.
    ~SuspendedMeltics()
    {
        for (const common::UniqueHandle& process : m_processes) {
            TerminateProcess(process.get(), 0);
            WaitForSingleObject(process.get(), 5000);
        }
    }
    std::size_t size() const { return m_processes.size(); }

private:
    std::vector<common::UniqueHandle> m_processes;
};

// A copy of Meltic.exe under another file name in the temporary folder,
// removed when it goes.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& fileName)
    {
        char tempDir[MAX_PATH];
        GetTempPathA(MAX_PATH, tempDir);
        m_path = std::string(tempDir) + fileName;
        // With FALSE, CopyFileA overwrites a file of the same name left in the temporary folder.
        m_copied = CopyFileA(kMeltic.c_str(), m_path.c_str(), FALSE) != FALSE;
    }
    ~ProgramCopy()
    {
        if (m_copied)
            DeleteFileA(m_path.c_str());
    }
    bool copied() const { return m_copied; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_copied = false;
};

// Maps property to value for one instance; a property listed twice keeps its last value.
std::map<std::string, std::string> ValuesOf(const std::vector<ExchangeRecord>& records, const std::string& instance)
{
    std::map<std::string, std::string> values;
    for (const ExchangeRecord& r : records)
        if (r.strInstance == instance)
            values[r.strProperty] = r.strValue;
    return values;
}

// "major.minor.build" as the kernel reports it, whatever the program's manifest.
std::string SystemVersion()
{
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // Looked up at run time through GetProcAddress; if the lookup or the call fails, the result is
    // "?", which cannot equal a reported version.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!rtlGetVersion || rtlGetVersion(&info) != 0)
        return "?";
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

}  // namespace

TEST(Meltic, OperatingSystemIsOneInstanceWithTheSystemsValues)
{
    // The mapping is exactly the size named on the command line.
    TestBlock block(kKorvaneBlockSize, kKorvaneBlockSize, "root\\cimv2", "Win32_OperatingSystem");
    ASSERT_NE(block.view(), nullptr);
    const RunResult run = RunMeltic(block, kKorvaneBlockSize);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.errorText, "");

    const std::vector<ExchangeRecord> records = block.Records();
    ASSERT_GT(records.size(), 5u);
    std::set<std::string> properties;
    for (const ExchangeRecord& r : records) {
        EXPECT_EQ(r.strInstance, records[0].strInstance) << "one instance only";
        EXPECT_TRUE(properties.insert(r.strProperty).second) << r.strProperty << " listed twice";
    }
    // The end record must follow the last record read, and the unit after it must still hold
    // kFill.
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(block.Record(records.size())[i], 0) << "end record directly behind the answer";
    EXPECT_EQ(block.Record(records.size() + 1)[0], kFill) << "nothing behind the end record";

    auto values = ValuesOf(records, records[0].strInstance);
    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = sizeof(computer);
    GetComputerNameA(computer, &length);
    EXPECT_EQ(values["CSName"], computer);
    EXPECT_EQ(values["CodeSet"], std::to_string(GetACP()));
    EXPECT_EQ(values["Version"], SystemVersion());
    // The instance field holds at most 63 bytes, so the Name value is compared by its first 63
    // bytes.
    EXPECT_EQ(records[0].strInstance, values["Name"].substr(0, 63)) << "the instance is named by its Name property";

    // The same query in this process gives the same properties in the same order.
    CWMIHandler handler;
    handler.Connect("root\\cimv2", "Win32_OperatingSystem", "", "");
    ASSERT_EQ(handler.Query(), 1);
    ASSERT_EQ(handler.GetEntries().size(), records.size());
    const std::string instance = handler.GetInstanceNames().at(0);
    EXPECT_EQ(records[0].strInstance, instance.substr(0, 63)) << "cut to its field";
    for (std::size_t k = 0; k < records.size(); ++k)
        EXPECT_EQ(handler.GetEntries()[k], instance + "#" + records[k].strProperty);
    EXPECT_EQ(handler.GetPropertyNames().size(), records.size());
    EXPECT_EQ(values["Version"], handler.GetValue(instance + "#Version"));
}

TEST(Meltic, ProcessesComeWithUniqueNamesAndTheSamePropertyOrder)
{
    // Two suspended copies and the child that answers the query give three processes of the same
    // name, which must come out as three distinct instances.
    SuspendedMeltics twins(2);  // with the running one, three processes named Meltic.exe
    ASSERT_EQ(twins.size(), 2u);
    TestBlock block(kKorvaneBlockSize, kKorvaneBlockSize, "root\\cimv2", "Win32_Process");
    ASSERT_NE(block.view(), nullptr);
    ASSERT_EQ(RunMeltic(block, kKorvaneBlockSize).exitCode, 0u);

    const std::vector<ExchangeRecord> records = block.Records();
    std::vector<std::string> instances;
    std::map<std::string, std::vector<std::string>> propertiesOf;
    for (const ExchangeRecord& r : records) {
        // The records of one instance must be contiguous: meeting a name again after another
        // instance means it was split or repeated.
        if (instances.empty() || instances.back() != r.strInstance) {
            EXPECT_EQ(propertiesOf.count(r.strInstance), 0u) << r.strInstance << " appears twice";
            instances.push_back(r.strInstance);
        }
        propertiesOf[r.strInstance].push_back(r.strProperty);
    }
    ASSERT_GE(instances.size(), 4u);
    for (const std::string& instance : instances)
        EXPECT_EQ(propertiesOf[instance], propertiesOf[instances[0]]) << instance;

    int meltics = 0;
    // The repeated process name is expected as itself and with one and two '*' appended, each
    // still carrying the plain file name as its Name value.
    for (const char* name : {"Meltic.exe", "Meltic.exe*", "Meltic.exe**"}) {
        if (propertiesOf.count(name)) {
            ++meltics;
            EXPECT_EQ(ValuesOf(records, name)["Name"], "Meltic.exe") << name;
        }
    }
    EXPECT_EQ(meltics, 3) << "repeated names get \"*\" appended until they are new";
}

TEST(Meltic, ProcessNamesThatDifferOnlyBeyondTheFieldStayDistinct)
{
    // Two programs whose file names share their first 63 bytes.
    const std::string shared = "MelticTest_" + std::string(52, 'n');
    // 11 + 52 = 63 bytes, all an instance field holds, so the two file names differ only beyond
    // what fits; both would cut to the same instance name unless cut names are made distinct.
    ASSERT_EQ(shared.size(), 63u);
    const std::string names[] = {shared + "_first.exe", shared + "_second.exe"};
    ProgramCopy first(names[0]), second(names[1]);
    ASSERT_TRUE(first.copied() && second.copied());
    SuspendedMeltics running1(1, first.path()), running2(1, second.path());
    ASSERT_EQ(running1.size() + running2.size(), 2u);

    TestBlock block(kKorvaneBlockSize, kKorvaneBlockSize, "root\\cimv2", "Win32_Process");
    ASSERT_NE(block.view(), nullptr);
    ASSERT_EQ(RunMeltic(block, kKorvaneBlockSize).exitCode, 0u);

    // Each program is one instance of its own, named within the field.
    std::map<std::string, std::set<std::string>> programsOf;
    // Only Name records whose value starts with the shared prefix are collected, grouped by
    // instance.
    for (const ExchangeRecord& r : block.Records())
        if (r.strProperty == "Name" && r.strValue.compare(0, shared.size(), shared) == 0)
            programsOf[r.strInstance].insert(r.strValue);
    ASSERT_EQ(programsOf.size(), 2u) << "two instances, not one with both programs' records";
    std::set<std::string> programs;
    for (const auto& [instance, values] : programsOf) {
        EXPECT_LE(instance.size(), 63u);
        // Only the first 40 bytes must match, since a suffix such as "~2" replaces the end of a
        // cut name.
        EXPECT_EQ(instance.compare(0, 40, shared, 0, 40), 0) << instance << ": keeps the start of its name";
        ASSERT_EQ(values.size(), 1u) << instance;
        programs.insert(*values.begin());
    }
    EXPECT_EQ(programs, std::set<std::string>(std::begin(names), std::end(names)));
}

TEST(Meltic, UnknownClassOrNamespaceGivesOnlyTheEndRecord)
{
    const struct {
        const char* ns;
        const char* cls;
    } cases[] = {
        {"root\\cimv2", "Win32_NoSuchClass"},
        {"root\\NoSuchNamespace", "Win32_Process"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Four units are enough, as the expected answer is the end record alone.
        TestBlock block(4 * 256, 4 * 256, c.ns, c.cls);
        ASSERT_NE(block.view(), nullptr);
        const RunResult run = RunMeltic(block, 4 * 256);
        EXPECT_EQ(run.exitCode, 0u) << c.ns << " " << c.cls;
        EXPECT_EQ(run.errorText, "");
        // Byte 64 of record 0 is its property field; zero there marks the end record.
        EXPECT_EQ(block.Record(0)[64], 0) << "end record in record 0";
        EXPECT_EQ(block.Record(1)[0], kFill) << "nothing else written";
    }
}

TEST(Meltic, SmallBlockHoldsWhatFitsAndNothingIsWrittenBehindIt)
{
    // Three records fit; the operating system has many more properties.
    const std::size_t blockSize = 4 * 256;
    // Four units hold the request and three records; the mapping is twice that, and GuardIntact
    // checks that the four units behind the block keep kGuard.
    TestBlock block(blockSize, 8 * 256, "root\\cimv2", "Win32_OperatingSystem");
    ASSERT_NE(block.view(), nullptr);
    ASSERT_EQ(RunMeltic(block, blockSize).exitCode, 0u);
    EXPECT_EQ(block.Records().size(), 3u);
    EXPECT_TRUE(block.GuardIntact(blockSize));
}

TEST(Meltic, SizeZeroUsesTheWholeBlock)
{
    // One page: the whole mapping object as every system sees it, room for
    // 4096 / 256 - 1 = 15 records.
    const std::size_t mappingSize = 4096;
    TestBlock block(mappingSize, mappingSize, "root\\cimv2", "Win32_OperatingSystem");
    ASSERT_NE(block.view(), nullptr);
    ASSERT_EQ(RunMeltic(block, 0).exitCode, 0u);

    CWMIHandler handler;
    handler.Connect("root\\cimv2", "Win32_OperatingSystem", "", "");
    ASSERT_EQ(handler.Query(), 1);
    // With size 0 the child uses the whole mapping, so it writes 15 records or all the entries if
    // there are fewer.
    EXPECT_EQ(block.Records().size(), std::min<std::size_t>(15, handler.GetEntries().size()));
}

TEST(Meltic, CommandLineErrorsExitWithTheirCodesAndMessages)
{
    TestBlock block(2 * 256, 2 * 256, "root\\cimv2", "Win32_OperatingSystem");
    ASSERT_NE(block.view(), nullptr);
    // Exit codes by case: 2 when no ',' follows, 3 when the size leaves a positive remainder by
    // 256 (1000 leaves 232), 4 when the block cannot be opened by that name or at that size,
    // including negative sizes and sizes beyond the mapping, and 0 for size 0.
    const struct {
        std::string tail;
        DWORD exitCode;
        const char* errorText;
    } cases[] = {
        {"", 2, "Fatal Error: Need Parameter\r\n"},
        {"*" + block.name(), 2, "Fatal Error: Need Parameter\r\n"},
        {"*" + block.name() + ",255", 3, "Fatal Error: Invalid Size\r\n"},
        {"*" + block.name() + ",1000", 3, "Fatal Error: Invalid Size\r\n"},
        // Without "*" the whole line is read, so the name holds the program path.
        {block.name() + ",512", 4, "Fatal Error: Cannot Open Shared Memory\r\n"},
        {"*MelticTest_NoSuchBlock,512", 4, "Fatal Error: Cannot Open Shared Memory\r\n"},
        {"*" + block.name() + ",8192", 4, "Fatal Error: Cannot Open Shared Memory\r\n"},  // larger than the block
        {"*" + block.name() + ",-256", 4, "Fatal Error: Cannot Open Shared Memory\r\n"},
        {"*" + block.name() + ",0", 0, ""},
    };
    for (const auto& c : cases) {
        const RunResult run = RunMeltic(c.tail);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.tail;
        EXPECT_EQ(run.errorText, c.errorText) << c.tail;
    }
}
