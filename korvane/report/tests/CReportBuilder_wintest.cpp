// Whole report builds with the real collectors, counters and Meltic.exe, into a
// scratch program folder and a scratch temporary folder.
#include "korvane/report/CReportBuilder_win.h"

#include "common/text/Utf8Text.h"
#include "common/win/UniqueAny.h"
#include "korvane/report/ReportTexts.h"
#include "korvane/report/TokenFormats.h"
#include "korvane/shell/outside/CUtilityLib.h"
#include "korvane/shell/outside/CWMICounter.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

// Records each progress line and counts page writes, so tests can check the order of build steps
// and that each BuildReport writes the page once.
class RecordingListener : public IReportBuildListener {
public:
    std::vector<std::string> progress;
    int pagesWritten = 0;
    void OnBuildProgress(const std::string& text) override { progress.push_back(text); }
    void OnPageWritten() override { ++pagesWritten; }
};

// A counter source whose object list never arrives, as on a system still starting.
class ObjectListNeverReady : public CWMICounter {
public:
    // Returns 0 and leaves the list untouched on every call.
    int EnumObjects(const char*, std::vector<std::string>&) override { return 0; }
};

class ReportBuild : public ::testing::Test {
protected:
    std::string programFolder, tempFolder;
    RecordingListener listener;

    // Folders are named after the process ID and tick count, so repeated runs do not share a page.
    // The result for base is not checked, but both subfolders must be created here.
    void SetUp() override
    {
        const std::string base = CUtilityLib::GetTempDirectory() + "\\korvane-build-" +
                                 std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
        programFolder = base + "\\program";
        tempFolder = base + "\\temp";
        CreateDirectoryA(base.c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(tempFolder.c_str(), nullptr));
    }

    // Only the three files that builds and tests write are deleted; RemoveDirectoryA removes only
    // an empty folder, so any other file left behind keeps its folder.
    void TearDown() override
    {
        for (const auto& folder : {programFolder, tempFolder}) {
            for (const char* name : {"form_frame.cfg", "form_type.cfg", "info.htm"})
                DeleteFileA((folder + "\\" + name).c_str());
            RemoveDirectoryA(folder.c_str());
        }
        // The program folder's parent is base.
        RemoveDirectoryA(CUtilityLib::GetParentFolder(programFolder).c_str());
    }

    void UseDefaultTemplates()
    {
        for (const char* name : {"form_frame.cfg", "form_type.cfg"}) {
            // KORVANE_DIST_DIR_WIN_C names the folder of the shipped templates and Meltic.exe;
            // FALSE lets the copy replace a file a test already wrote.
            const std::string from = std::string(KORVANE_DIST_DIR_WIN_C) + "\\" + name;
            ASSERT_TRUE(CopyFileA(from.c_str(), (programFolder + "\\" + name).c_str(), FALSE)) << from;
        }
    }

    void Write(const char* name, const std::string& text)
    {
        // The builder reads its templates from the program folder, so a test's own form_type.cfg
        // or form_frame.cfg goes there.
        ASSERT_TRUE(CUtilityLib::SaveFileData(text, programFolder + "\\" + name, false));
    }

    std::unique_ptr<CReportBuilder> Builder()
    {
        // Meltic.exe comes from the dist folder, so WMI directives run the real collector.
        std::unique_ptr<CReportBuilder> builder(
            new CReportBuilder(programFolder, tempFolder, std::string(KORVANE_DIST_DIR_WIN_C) + "\\Meltic.exe"));
        builder->SetListener(&listener);
        return builder;
    }

    std::string Page() const { return CUtilityLib::LoadFileData(tempFolder + "\\info.htm"); }

    bool PageExists() const
    {
        // Checks the file itself, so a test can tell a written empty page from no page at all.
        return GetFileAttributesA((tempFolder + "\\info.htm").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

// An absent key adds a non-fatal failure and returns an empty value, so the test goes on with its
// other checks.
std::string Key(const CInfoTable& table, const std::string& key)
{
    std::string value;
    EXPECT_TRUE(table.Lookup(key, value)) << "missing key " << key;
    return value;
}

// The drives that qualify, asked of the system independently of the builder.
std::vector<std::string> QualifyingDrives()
{
    std::vector<std::string> drives;
    // SEM_FAILCRITICALERRORS keeps the system from showing a dialog for a drive without media; the
    // old mode is restored afterwards.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        const UINT type = GetDriveTypeA(root.c_str());
        ULARGE_INTEGER a, b, c;
        // A drive qualifies when it is fixed or removable and its free space can be read, which a
        // reader with no medium fails.
        if ((type == DRIVE_FIXED || type == DRIVE_REMOVABLE) && GetDiskFreeSpaceExA(root.c_str(), &a, &b, &c))
            drives.push_back(std::string(1, letter) + ":");
    }
    SetErrorMode(oldMode);
    return drives;
}

// Copies of a small program running under the given file names until the object
// ends; their files are removed afterwards.
class CRunningUnderNames {
public:
    // The event is manual-reset and starts unsignalled, named after this process, so every copy
    // can be given the same name on its command line.
    CRunningUnderNames(const std::string& folder, const std::vector<std::string>& names)
        : m_release(CreateEventA(nullptr, TRUE, FALSE, EventName().c_str()))
    {
        for (const std::string& name : names) {
            const std::string path = folder + "\\" + name;
            // Copying the holder under each name makes that name the process's file name; a failed
            // copy or start is recorded, and the next name is tried.
            if (!CopyFileA(KORVANE_REPORT_HOLDER_WIN_C, path.c_str(), FALSE)) {
                ADD_FAILURE() << "cannot copy the holder to " << path;
                continue;
            }
            m_files.push_back(path);
            // CreateProcessA may write into its command line, so it gets a modifiable buffer, not
            // a literal.
            std::string commandLine = "\"" + path + "\" " + EventName();
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION started = {};
            if (!CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &started)) {
                ADD_FAILURE() << "cannot start " << path;
                continue;
            }
            // Only the process handle is kept, for the wait in the destructor.
            CloseHandle(started.hThread);
            m_processes.emplace_back(started.hProcess);
        }
    }
    ~CRunningUnderNames()
    {
        // Signalling first lets every copy end, and each gets up to 10 s. The handles are released
        // before the files are deleted, since a running program's file cannot be deleted.
        SetEvent(m_release.get());
        for (const auto& process : m_processes)
            WaitForSingleObject(process.get(), 10000);
        m_processes.clear();
        for (const std::string& file : m_files)
            DeleteFileA(file.c_str());
    }
    CRunningUnderNames(const CRunningUnderNames&) = delete;
    CRunningUnderNames& operator=(const CRunningUnderNames&) = delete;

private:
    static std::string EventName() { return "korvane-hold-" + std::to_string(GetCurrentProcessId()); }

    common::UniqueHandle m_release;
    std::vector<std::string> m_files;
    std::vector<common::UniqueHandle> m_processes;
};

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes after each match, so matches never overlap: "aaaa" holds "aa" twice.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace

// Processes whose file names hold template syntax, commas and HTML characters, in
// a real build with the default templates: each has one row, with its gauge, and
// the page does not grow beyond one row per process.
TEST_F(ReportBuild, ProcessNamesAreShownAsTheyAre)
{
    UseDefaultTemplates();
    // In turn, the names put ".exe" inside a name, a block token after a comma, a bare comma, and
    // HTML characters with a value token and gauge placeholders. shown is the cell text expected:
    // & escaped, tokens left as text.
    const struct {
        const char* name;
        const char* shown;
    } processes[] = {
        // The counters name a process by its file name without ".exe".
        {"99.exe.exe", "99.exe"},  // gives "99.exe,..." a key of its own
        {"99.exe,{{@PROCESSES}}x.exe", "99.exe,{{@PROCESSES}}x"},
        {"a,b.exe", "a,b"},
        {"R&D {{COMPUTER_NAME}} #1# 100%.exe", "R&amp;D {{COMPUTER_NAME}} #1# 100%"},
    };
    std::vector<std::string> names;
    for (const auto& p : processes)
        names.push_back(p.name);
    {
        // The scope ends the copies right after the build, so their files are gone before the page
        // is read.
        CRunningUnderNames running(tempFolder, names);
        Builder()->BuildReport();
    }
    const std::string page = Page();

    // The row's first cell, as the default PROCESSES block writes it.
    const std::string nameCell = "<td style=\"padding:5px 10px;border-bottom:1px solid #e5e9f0\">";
    const std::string gaugeStart = "style=\"border-collapse:collapse\"";
    for (const auto& p : processes) {
        const std::string cell = nameCell + p.shown + "</td>";
        ASSERT_EQ(Count(page, cell), 1u) << p.name;
        const std::size_t row = page.find(cell);
        // rowText runs from the name cell to the next </tr>, and exactly one gauge opening must
        // fall in that stretch.
        const std::string rowText = page.substr(row, page.find("</tr>", row) - row);
        EXPECT_EQ(Count(rowText, gaugeStart), 1u) << p.name << " has its gauge";
    }
    // The token appears once, as literal text inside one process name, so it was never expanded as
    // a block.
    EXPECT_EQ(Count(page, "{{@PROCESSES}}"), 1u) << "only in the name";
    // Balanced cell tags show that no name broke the table's structure.
    EXPECT_EQ(Count(page, "<td"), Count(page, "</td>"));
}

TEST_F(ReportBuild, DefaultTemplatesShowThisMachine)
{
    UseDefaultTemplates();
    auto builder = Builder();
    builder->BuildReport();
    const CInfoTable& table = builder->GetInfoTable();
    const std::string page = Page();
    ASSERT_FALSE(page.empty());
    // No "{{" remains, so every token of the default templates was replaced on this machine.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_EQ(listener.pagesWritten, 1);

    // Computer name, operating system and memory figures.
    EXPECT_NE(page.find("<b>" + CUtilityLib::GetComputerNameA() + "</b>"), std::string::npos);
    // The second key is Win32_OperatingSystem\\Caption: the first-instance form that
    // StoreWmiRecords writes, read without knowing the instance name.
    for (const char* key : {"OS_VERSION", "Win32_OperatingSystem\\\\Caption"}) {
        const std::string value = Key(table, key);
        EXPECT_FALSE(value.empty()) << key;
        EXPECT_NE(page.find(value), std::string::npos) << key;
    }
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    // MEM_TOTAL holds the byte count in decimal, and the page shows it in GB through SizeInUnit;
    // both are checked against GlobalMemoryStatusEx.
    EXPECT_EQ(Key(table, "MEM_TOTAL"), std::to_string(memory.ullTotalPhys));
    EXPECT_NE(page.find("<b>" + tokenformats::SizeInUnit(memory.ullTotalPhys, 0, 30, "GB") + "</b>"),
              std::string::npos);

    // Every qualifying drive, in letter order.
    const auto drives = QualifyingDrives();
    ASSERT_FALSE(drives.empty());
    // DRIVE\n\DriveID follows letter order: n=0 is the first qualifying letter.
    for (size_t n = 0; n < drives.size(); ++n) {
        EXPECT_EQ(Key(table, "DRIVE\\" + std::to_string(n) + "\\DriveID"), drives[n]);
        EXPECT_NE(page.find(">" + drives[n] + "</td>"), std::string::npos) << drives[n];
    }
    std::string absent;
    // There is no entry past the last drive, so the builder lists no extra one.
    EXPECT_FALSE(table.Lookup("DRIVE\\" + std::to_string(drives.size()), absent));

    // The processes as the counters see them; this process is among them, with its
    // ID and working set, and their sum "_Total" is not.
    std::string self;
    // Walks the Process\n list up to the first missing n, and finds this process by comparing its
    // ID Process value with the current process ID.
    for (int n = 0;; ++n) {
        std::string instance;
        if (!table.Lookup("Process\\" + std::to_string(n), instance))
            break;
        if (table.GetInfo("Process(" + instance + ")\\ID Process") == std::to_string(GetCurrentProcessId()))
            self = instance;
    }
    ASSERT_FALSE(self.empty());
    const std::size_t row = page.find(">" + self + "</td>");
    ASSERT_NE(row, std::string::npos) << self;
    // The row's own end stands on a line of its own, behind the gauge's tables.
    const std::string rowText = page.substr(row, page.find("\n</tr>", row) - row);
    EXPECT_NE(rowText.find(">" + std::to_string(GetCurrentProcessId()) + "</td>"), std::string::npos) << rowText;
    const uint64_t workingSet = std::stoull(Key(table, "Process(" + self + ")\\Working Set"));
    EXPECT_GT(workingSet, 0u);
    // The row shows the working set in MB through SizeInUnit: 12,582,912 bytes would show as 12.0
    // MB.
    EXPECT_NE(rowText.find(tokenformats::SizeInUnit(workingSet, 0, 20, "MB")), std::string::npos) << rowText;
    EXPECT_EQ(page.find("_Total"), std::string::npos);

    // TCP figures under the directive's name, read from TCPv4.
    const std::string established = Key(table, "TCP\\Connections Established");
    EXPECT_TRUE(std::regex_match(established, std::regex("[0-9]+"))) << established;
    Key(table, "IP\\Datagrams Received/sec");
    Key(table, "UDP\\Datagrams Sent/sec");

    // The progress lines, in the order of the build.
    ASSERT_GE(listener.progress.size(), 4u);
    // The build reports system values first, then drives, then one line per performance object;
    // the last line is always the composing text.
    EXPECT_EQ(listener.progress[0], utf8::ToAnsi(reporttexts::kLoadingSystem));
    EXPECT_EQ(listener.progress[1], utf8::ToAnsi(reporttexts::kLoadingDrives));
    EXPECT_EQ(listener.progress[2], utf8::ToAnsi(reporttexts::kLoadingPrefix) + "Process");
    EXPECT_EQ(listener.progress.back(), utf8::ToAnsi(reporttexts::kComposing));
}

// With the directives for both, the WMI processes carry the processor usage that
// the counters give their process ID.
TEST_F(ReportBuild, WmiProcessesCarryTheProcessorUsageOfTheirId)
{
    // Just two directives, PDH for Process and WMI for Win32_Process. The frame is a bare x
    // because only the table is checked.
    Write("form_type.cfg", "[LoadInformation]\r\nPDHInfo=Process\r\nWMIInfo=root\\cimv2,Win32_Process\r\n");
    Write("form_frame.cfg", "x");
    auto builder = Builder();
    builder->BuildReport();
    const CInfoTable& table = builder->GetInfoTable();
    std::string self;
    bool sawUsage = false;
    for (int n = 0;; ++n) {
        std::string instance;
        if (!table.Lookup("Win32_Process\\" + std::to_string(n), instance))
            break;
        std::string usage;
        // Every Win32_Process instance must carry the key, even when it is empty. Its Handle
        // value, compared with this process's ID, picks out the test's own instance.
        ASSERT_TRUE(table.Lookup("Win32_Process\\" + instance + "\\% Processor Time", usage)) << instance;
        sawUsage = sawUsage || !usage.empty();
        if (table.GetInfo("Win32_Process\\" + instance + "\\Handle") == std::to_string(GetCurrentProcessId()))
            self = instance;
    }
    EXPECT_TRUE(sawUsage);
    ASSERT_FALSE(self.empty());
    EXPECT_NE(Key(table, "Win32_Process\\" + self + "\\% Processor Time"), "");
}

TEST_F(ReportBuild, DateAndTimeKeysHaveTheirFormats)
{
    // Six date and time tokens in one line, so a single regex checks every form at once.
    Write("form_frame.cfg", "{{DATE}}|{{TIME}}|{{SHORTDATE}}|{{SHORTTIME}}|{{SHORTDATE2}}|{{SHORTTIME2}}");
    auto builder = Builder();
    builder->BuildReport();
    // 월, 일, 시, 분 in code page 949.
    const std::regex shape("(\\d{4})/(\\d{2})/(\\d{2})\\|(\\d{2}):(\\d{2}):\\d{2}\\|"
                           "([ 1]\\d)/(\\d{2})\\|(\\d{2}):(\\d{2})\\|"
                           "([ 1]\\d)\xbf\xf9(\\d{2})\xc0\xcf\\|(\\d{2})\xbd\xc3(\\d{2})\xba\xd0");
    std::smatch m;
    const std::string page = Page();
    // SHORTDATE's month may start with a blank, as in " 3", so the months are compared as numbers.
    // The other fields have the same form in both keys and are compared as text.
    ASSERT_TRUE(std::regex_match(page, m, shape)) << page;
    // The six keys come from one instant.
    EXPECT_EQ(std::stoi(m[6]), std::stoi(m[2]));
    EXPECT_EQ(m[7], m[3]);
    EXPECT_EQ(m[8], m[4]);
    EXPECT_EQ(m[9], m[5]);
    EXPECT_EQ(m[10], m[6]);
    EXPECT_EQ(m[11], m[7]);
    EXPECT_EQ(m[12], m[4]);
    EXPECT_EQ(m[13], m[5]);
}

TEST_F(ReportBuild, TitleIsStoredBeforeThePageIsExpanded)
{
    // TITLE is the [MAILTITLE] lines expanded and joined without their line break, giving A + name
    // + B. The frame's {{TITLE}} can show it only if it was stored before the frame is expanded.
    Write("form_type.cfg", "[MAILTITLE]\r\nA{{COMPUTER_NAME}}\r\nB\r\n");
    Write("form_frame.cfg", "<p>{{TITLE}}</p>");
    auto builder = Builder();
    builder->BuildReport();
    const std::string title = "A" + CUtilityLib::GetComputerNameA() + "B";
    EXPECT_EQ(Key(builder->GetInfoTable(), "TITLE"), title);
    EXPECT_EQ(Page(), "<p>" + title + "</p>");
}

TEST_F(ReportBuild, MissingTemplatesStillWriteThePageAndFinish)
{
    // No form_type.cfg: no title, no directives, the fixed collectors still run.
    Write("form_frame.cfg", "<p>{{COMPUTER_NAME}}|{{TITLE}}|{{@DRIVES}}</p>");
    {
        auto builder = Builder();
        builder->BuildReport();
        EXPECT_EQ(Page(), "<p>" + CUtilityLib::GetComputerNameA() + "||</p>");
        EXPECT_EQ(Key(builder->GetInfoTable(), "DRIVE\\0"), "0");
        EXPECT_EQ(listener.pagesWritten, 1);
        EXPECT_EQ(listener.progress.size(), 3u);
        EXPECT_EQ(listener.progress.back(), utf8::ToAnsi(reporttexts::kComposing));
    }

    // No form_frame.cfg: the page is the advertisement HTML alone, expanded.
    DeleteFileA((programFolder + "\\form_frame.cfg").c_str());
    DeleteFileA((tempFolder + "\\info.htm").c_str());
    UseDefaultTemplates();
    DeleteFileA((programFolder + "\\form_frame.cfg").c_str());
    auto builder = Builder();
    builder->BuildReport();
    EXPECT_TRUE(PageExists());
    EXPECT_EQ(Page(), "");
    EXPECT_EQ(listener.pagesWritten, 2);

    // SetMainAdHTML sets the text the page now consists of, and its tokens are expanded like a
    // frame's.
    builder->SetMainAdHTML("<div>{{COMPUTER_NAME}}</div>");
    builder->BuildReport();
    EXPECT_EQ(Page(), "<div>" + CUtilityLib::GetComputerNameA() + "</div>");
    EXPECT_EQ(listener.pagesWritten, 3);
}

TEST_F(ReportBuild, AddressesAreKeptForTheWholeRun)
{
    Write("form_frame.cfg", "{{LOCAL_IP}}");
    auto builder = Builder();
    // A LOCAL_IP already set on the builder is what the page shows.
    builder->m_strLocalIP = "10.9.8.7";  // as if an earlier build had found it
    builder->BuildReport();
    EXPECT_EQ(Page(), "10.9.8.7");
}

TEST_F(ReportBuild, GoesOnWhenThePerformanceObjectsNeverArrive)
{
    // The three directive lines spell the key PDHInfo, pdhinfo and PDH.
    Write("form_type.cfg", "[LoadInformation]\r\nPDHInfo=Process\r\npdhinfo=tcp\r\nPDH=IP\r\n");
    Write("form_frame.cfg", "x");
    auto builder = Builder();
    builder->SetPerfObjectWait(3, 1);
    // Every counter source the builder makes lists no objects, so m_arrPerfObjects stays empty.
    builder->SetPerfSourceFactory([] { return std::unique_ptr<IPerfCounterSource>(new ObjectListNeverReady); });
    builder->BuildReport();
    EXPECT_TRUE(builder->m_arrPerfObjects.empty());
    const CInfoTable& table = builder->GetInfoTable();
    std::string value;
    // An unlisted object is not read; the protocol fallbacks still are.
    EXPECT_FALSE(table.Lookup("Process\\0", value));
    // The lowercase pdhinfo line still yields the tcp fallback, stored under its own spelling.
    EXPECT_TRUE(table.Lookup("tcp\\Connections Established", value));
    // The line written as PDH= leaves no IP key behind.
    EXPECT_FALSE(table.Lookup("IP\\Datagrams/sec", value));
    EXPECT_EQ(Page(), "x");
    EXPECT_EQ(listener.pagesWritten, 1);
}
