// Korvane.exe as its users meet it: started in a program folder of its own with
// the default templates, a stand-in schtasks.exe and a local SMTP server, and
// driven from outside through window messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "korvane/shell/tests/LocalSmtpServer_win.h"
#include "korvane/shell/tests/ProgramDriver_win.h"

using namespace driver;

namespace {
// Control IDs of the main window, passed with its handle to the driver helpers. kExit has the same
// value, 2, as IDCANCEL, so the Exit button and a cancel command reach the window as one command
// ID.
constexpr int kApply = 3, kExit = 2, kStartupBox = 1002, kRecipients = 1003, kRepeatBox = 1026, kInterval = 1027,
              kHour = 1030, kMinute = 1031, kMailServer = 1033, kRefresh = 1034, kSendNow = 1041, kWaitText = 1042;
// Command ID of the About menu item. Menu items have no child window to click, so the test posts
// this ID in a WM_COMMAND message instead.
constexpr int kAboutMenu = 32772;
// Control IDs inside the mail server dialog, not the main window. kDirect and kSmtp are its two
// radio buttons; the six edits are enabled only while kSmtp is chosen.
constexpr int kUserName = 1010, kUserEMail = 1011, kServer = 1012, kId = 1013, kPort = 1015, kPassword = 1016,
              kDirect = 1017, kSmtp = 1018;

// Every test runs as a fixture, so each test holds m_lock for its whole run, body included.
class ProgramTest : public ::testing::Test {
protected:
    // The test body's locals, such as CKorvane and CProgramFolder, are destroyed before the
    // fixture, so the lock outlives everything a test starts.
    CProgramTestLock m_lock;  // first: the tests share the application-data folder
};

// Starts Korvane interactively and waits until its first report is shown.
struct Running {
    // Starts the program through the korvane member, then fills main and ready in the body. ready
    // is true only when the main window appeared and a first report followed. The && skips the
    // report wait when no window was found, so main is null and ready is false.
    explicit Running(const CProgramFolder& folder, const std::string& args = "") : korvane(folder, args)
    {
        main = korvane.WaitMainWindow();
        ready = main && korvane.WaitFirstReport();
    }
    // Declared before main and ready and built in the initializer list, so the constructor body
    // can already wait on it.
    CKorvane korvane;
    HWND main = nullptr;
    bool ready = false;
};

// Makes the program send mail through SMTP to a server on this machine at the given port. The
// sender address written here is the one SendNowMailsTheReportToTheRecipientsBeingEdited expects
// in the mail's from field.
void UseLocalServer(const CProgramFolder& folder, int port)
{
    folder.SetConfig("SMTP", "UseSMTP", "1");
    folder.SetConfig("SMTP", "Server", "127.0.0.1");
    folder.SetConfig("SMTP", "Port", std::to_string(port));
    folder.SetConfig("SMTP", "UserName", "Korvane Test");
    folder.SetConfig("SMTP", "UserEMail", "korvane@test.invalid");
}

// Returns std::string::npos when what is absent. Callers compare the returned positions to check
// the order in which keys were written.
size_t Find(const std::string& text, const std::string& what)
{
    return text.find(what);
}

// Looks through the descendants of control 1040 for a window of class "Shell DocObject View". Per
// the test's own comment, the browser makes that window only once it has been sent to a page, so
// its presence shows that a report was displayed.
bool ShowsDocument(HWND main)
{
    const auto classes = DescendantClasses(GetDlgItem(main, 1040));
    return std::find(classes.begin(), classes.end(), L"Shell DocObject View") != classes.end();
}
}  // namespace

// ---- start-up ------------------------------------------------------------------------

TEST_F(ProgramTest, InteractiveStartShowsVersionInTitleAndTheFirstReport)
{
    // The default folder carries the version file that the title's v7.1.2 comes from. Compare
    // TitleShowsNotAvailableWithoutVersionFile, which passes nullptr.
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    EXPECT_EQ(Text(run.main), L"Korvane - v7.1.2");
    EXPECT_TRUE(IsItemEnabled(run.main, kRefresh));
    EXPECT_TRUE(FileExists(folder.ReportPath()));
    // A clean interactive start raises no notice box at all.
    EXPECT_TRUE(run.korvane.NoticeBoxes().empty());
    // The browser creates its document view when it is first sent to a page.
    EXPECT_TRUE(WaitFor([&] { return ShowsDocument(run.main); }, 10000));
}

TEST_F(ProgramTest, TitleShowsNotAvailableWithoutVersionFile)
{
    // With nullptr the folder has no version file. Only the title is checked, so there is no need
    // to wait for a report.
    CProgramFolder folder(nullptr);
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(Text(main), L"Korvane - vN/A");
}

TEST_F(ProgramTest, OnlyTheWordStartupSelectsTheScheduledRun)
{
    // The argument is matched as one whole word with case ignored: STARTUP and StartUp are
    // scheduled runs. Trailing words ("startup x") or a prefix ("/startup") make an ordinary
    // interactive run.
    const struct {
        const char* args;
        bool scheduled;
    } cases[] = {{"STARTUP", true}, {"StartUp", true}, {"startup x", false}, {"/startup", false}};
    for (const auto& c : cases) {
        CProgramFolder folder;
        CKorvane korvane(folder, c.args);
        HWND main = korvane.WaitMainWindow();
        ASSERT_TRUE(main) << c.args;
        // A scheduled run disables everything but the Exit button once it has initialised.
        EXPECT_EQ(IsItemEnabled(main, kRefresh), !c.scheduled) << c.args;
        EXPECT_TRUE(IsItemEnabled(main, kExit)) << c.args;
        // The close is posted so the test can go on to wait for the process to end.
        PostMessageW(main, WM_CLOSE, 0, 0);
        if (!c.scheduled) {
            // Nothing changed, so closing asks nothing, even while a build runs.
            EXPECT_TRUE(korvane.WaitForEnd(30000)) << c.args;
        } else {
            // A scheduled run is given 10 seconds to end after WM_CLOSE, against 30 for the
            // interactive case.
            EXPECT_TRUE(korvane.WaitForEnd(10000)) << c.args;
        }
    }
}

// ---- settings ------------------------------------------------------------------------

TEST_F(ProgramTest, FreshFolderShowsDefaults)
{
    // With no Config.ini values and no registered tasks, both lists show 0 and the interval shows
    // its default entry. Apply starts disabled because nothing has changed yet.
    CProgramFolder folder;
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(SelectedComboText(main, kHour), L"0");
    EXPECT_EQ(SelectedComboText(main, kMinute), L"0");
    EXPECT_EQ(SelectedComboText(main, kInterval), L"1 일");
    EXPECT_EQ(ItemText(main, kRecipients), L"");
    EXPECT_FALSE(IsItemEnabled(main, kApply));
    EXPECT_FALSE(IsItemChecked(main, kStartupBox));
    EXPECT_FALSE(IsItemChecked(main, kRepeatBox));
}

TEST_F(ProgramTest, StoredValuesSelectTheirEntries)
{
    const struct {
        const char *hour, *minute, *repeat;
        const wchar_t *hourText, *minuteText, *intervalText;
    } cases[] = {
        {"7", "40", "45", L"7", L"40", L"1 시간"},   // between two intervals: the longer one
        {"24", "15", "86400", L"0", L"0", L"1 일"},  // no such entries: the first; above a day: the last
        {"23", "50", "0", L"23", L"50", L"30 분"},
        {"0", "0", "-1", L"0", L"0", L"1 일"},  // negative compares as very large
        {"12", "10", "960", L"12", L"10", L"16 시간"},
    };
    // Each case gets a new folder, so no stored value carries over from one case to the next.
    // Repeat is stored in minutes: 30 分 saves Repeat=30 and 16 시간 corresponds to 960 = 16 × 60. So
    // 45 falls between 30 분 and 1 시간 and selects 1 시간, while 86400 is above the day's 1440 and
    // selects 1 일.
    for (const auto& c : cases) {
        CProgramFolder folder;
        folder.SetConfig("Config", "BeginHour", c.hour);
        folder.SetConfig("Config", "BeginMinute", c.minute);
        folder.SetConfig("Config", "Repeat", c.repeat);
        // The space after the comma is kept. The recipients box shows the stored text exactly as
        // written.
        folder.SetConfig("Config", "MailList", "a@example.com, b@example.com");
        CKorvane korvane(folder, "");
        HWND main = korvane.WaitMainWindow();
        ASSERT_TRUE(main);
        EXPECT_EQ(SelectedComboText(main, kHour), c.hourText) << c.hour;
        EXPECT_EQ(SelectedComboText(main, kMinute), c.minuteText) << c.minute;
        EXPECT_EQ(SelectedComboText(main, kInterval), c.intervalText) << c.repeat;
        EXPECT_EQ(ItemText(main, kRecipients), L"a@example.com, b@example.com");
        // Filling the controls from stored values does not count as a change, so Apply stays
        // disabled.
        EXPECT_FALSE(IsItemEnabled(main, kApply));
    }
}

TEST_F(ProgramTest, ApplyWithATaskBoxAndNoRecipientWarnsAndSavesNothing)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    // The whole file and the number of task commands are saved first, to prove afterwards that the
    // refused Apply touched neither.
    const std::string before = folder.Config();
    const size_t commandsBefore = folder.TaskCommands().size();
    Click(run.main, kStartupBox);
    // Three spaces count as no recipient once the startup task box is ticked.
    SetItemText(run.main, kRecipients, L"   ");
    // Posted rather than sent, so the test is free to find and answer the warning box the click
    // raises.
    PostClick(run.main, kApply);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.NoticeBoxes().empty(); }, 10000));
    box = run.korvane.NoticeBoxes().front();
    EXPECT_EQ(MessageText(box), L"이메일 주소를 입력하세요");
    // IDOK posted to the box stands for its OK button and dismisses it.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return run.korvane.NoticeBoxes().empty(); }, 10000));
    EXPECT_EQ(folder.Config(), before);
    EXPECT_EQ(folder.TaskCommands().size(), commandsBefore);
    // Apply stays enabled, so the refused settings remain pending until applied again.
    EXPECT_TRUE(IsItemEnabled(run.main, kApply));
}

// Only the repeat box is ticked here, which unlocks the lists. The four keys are found as
// substrings, and their positions must rise in the order hour, minute, repeat, mail list.
TEST_F(ProgramTest, ApplyWritesTheFourKeysInOrderAndDisablesApply)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    Click(run.main, kRepeatBox);
    ASSERT_TRUE(SelectCombo(run.main, kHour, L"9"));
    ASSERT_TRUE(SelectCombo(run.main, kMinute, L"30"));
    ASSERT_TRUE(SelectCombo(run.main, kInterval, L"30 분"));
    SetItemText(run.main, kRecipients, L" ops@example.com ");
    PostClick(run.main, kApply);
    // Apply turning disabled again marks the end of the apply. Up to 20 seconds are allowed
    // because applying also runs the task tool.
    ASSERT_TRUE(WaitFor([&] { return !IsItemEnabled(run.main, kApply); }, 20000));
    const std::string config = folder.Config();
    const size_t hour = Find(config, "BeginHour=9"), minute = Find(config, "BeginMinute=30"),
                 repeat = Find(config, "Repeat=30"), mail = Find(config, "MailList= ops@example.com ");
    ASSERT_NE(hour, std::string::npos) << config;
    ASSERT_NE(minute, std::string::npos) << config;
    ASSERT_NE(repeat, std::string::npos) << config;
    ASSERT_NE(mail, std::string::npos) << config;
    EXPECT_LT(hour, minute);
    EXPECT_LT(minute, repeat);
    EXPECT_LT(repeat, mail);
    EXPECT_TRUE(run.korvane.NoticeBoxes().empty());
}

TEST_F(ProgramTest, ScheduleBoxesFollowTheRepeatBox)
{
    CProgramFolder folder;
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main);
    // The first pass clicks nothing when the box is already unticked, so it checks the start
    // state. The next two passes tick and then untick the box.
    for (bool ticked : {false, true, false}) {
        if (ticked != IsItemChecked(main, kRepeatBox))
            Click(main, kRepeatBox);
        // The hour, minute and interval lists are enabled exactly while the repeat box is ticked.
        for (int id : {kHour, kMinute, kInterval})
            EXPECT_EQ(IsItemEnabled(main, id), ticked) << id;
    }
}

TEST_F(ProgramTest, EveryKindOfChangeEnablesApply)
{
    CProgramFolder folder;
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main);
    Click(main, kRepeatBox);  // the lists accept choices only while the repeat box is ticked
    const struct {
        const char* name;
        // A plain function pointer, so each change must be a lambda that captures nothing.
        void (*change)(HWND);
    } changes[] = {
        {"start-up box", [](HWND m) { Click(m, kStartupBox); }},
        {"repeat box", [](HWND m) { Click(m, kRepeatBox); }},
        {"hour", [](HWND m) { SelectCombo(m, kHour, L"3"); }},
        {"minute", [](HWND m) { SelectCombo(m, kMinute, L"20"); }},
        {"interval", [](HWND m) { SelectCombo(m, kInterval, L"2 시간"); }},
        {"same recipient text", [](HWND m) { SetItemText(m, kRecipients, ItemText(m, kRecipients)); }},
    };
    for (const auto& c : changes) {
        // Apply is disabled directly before each change, so the check that follows shows that this
        // change alone enabled it again.
        EnableWindow(GetDlgItem(main, kApply), FALSE);
        c.change(main);
        EXPECT_TRUE(IsItemEnabled(main, kApply)) << c.name;
    }
}

// ---- tasks ---------------------------------------------------------------------------

TEST_F(ProgramTest, ApplyRemovesThenCreatesEachTaskWithExactCommandLines)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    // Commands already recorded, such as the task list queries at start-up, form the baseline.
    // Only what follows is compared against the Apply.
    const size_t before = folder.TaskCommands().size();
    Click(run.main, kStartupBox);
    Click(run.main, kRepeatBox);
    ASSERT_TRUE(SelectCombo(run.main, kHour, L"9"));
    ASSERT_TRUE(SelectCombo(run.main, kMinute, L"30"));
    ASSERT_TRUE(SelectCombo(run.main, kInterval, L"16 시간"));
    SetItemText(run.main, kRecipients, L"ops@example.com");
    PostClick(run.main, kApply);
    ASSERT_TRUE(WaitFor([&] { return !IsItemEnabled(run.main, kApply); }, 20000));

    // The tool is the schtasks.exe of the folder's system folder, quoted, exactly as it appears in
    // the recorded command lines.
    const std::string tool = "\"" + folder.SystemFolder() + "\\schtasks.exe\"";
    const std::string program = folder.Path() + "\\Korvane.exe";
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof computer;
    // The computer name is read the same way the /S argument is expected to show it.
    GetComputerNameA(computer, &size);
    // Each task is deleted with /F before it is created. Both tasks run the program as SYSTEM with
    // the argument startup, which is the scheduled run. Hour 9 and minute 30 become /ST 09:30:00,
    // zero-padded, and 16 시간 becomes /sc HOURLY /mo 16. The doubled spaces around that part are
    // part of the exact expected text.
    const std::vector<std::string> expected = {
        tool + " /delete /tn KorvaneStartup /F",
        tool + " /create /tn KorvaneStartup /S \"" + computer + "\" /RU \"SYSTEM\" /tr \"\\\"" + program +
            "\\\" startup\" /sc ONSTART",
        tool + " /delete /tn KorvaneRepeat /F",
        tool + " /create /tn KorvaneRepeat /S \"" + computer + "\" /RU \"SYSTEM\" /tr \"\\\"" + program +
            "\\\" startup\"  /sc HOURLY /mo 16  /ST 09:30:00",
    };
    std::vector<std::string> commands = folder.TaskCommands();
    ASSERT_EQ(commands.size(), before + expected.size());
    // The cast to long turns the baseline count into an iterator offset, leaving only the commands
    // this Apply added.
    commands.erase(commands.begin(), commands.begin() + long(before));
    EXPECT_EQ(commands, expected);

    // Unticking both and applying with no recipients removes both tasks.
    Click(run.main, kStartupBox);
    Click(run.main, kRepeatBox);
    // An empty recipient list is accepted here because neither task box is ticked, unlike in
    // ApplyWithATaskBoxAndNoRecipientWarnsAndSavesNothing.
    SetItemText(run.main, kRecipients, L"");
    PostClick(run.main, kApply);
    ASSERT_TRUE(WaitFor([&] { return !IsItemEnabled(run.main, kApply); }, 20000));
    commands = folder.TaskCommands();
    // Exactly two more commands are recorded: the two deletes, with no create after either.
    ASSERT_EQ(commands.size(), before + expected.size() + 2);
    EXPECT_EQ(commands[commands.size() - 2], tool + " /delete /tn KorvaneStartup /F");
    EXPECT_EQ(commands.back(), tool + " /delete /tn KorvaneRepeat /F");
}

TEST_F(ProgramTest, TaskBoxesAreTickedFromTheTaskListAtStart)
{
    CProgramFolder folder;
    {
        // Register both through the program itself, then start it again.
        Running run(folder);
        ASSERT_TRUE(run.ready);
        Click(run.main, kStartupBox);
        Click(run.main, kRepeatBox);
        SetItemText(run.main, kRecipients, L"ops@example.com");
        PostClick(run.main, kApply);
        ASSERT_TRUE(WaitFor([&] { return !IsItemEnabled(run.main, kApply); }, 20000));
    }
    // The first Running has gone out of scope by now, so this is a new start on the same folder
    // and task list.
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main);
    EXPECT_TRUE(IsItemChecked(main, kStartupBox));
    EXPECT_TRUE(IsItemChecked(main, kRepeatBox));
    // The repeat box is ticked at start, and the lists it controls come up enabled with it.
    EXPECT_TRUE(IsItemEnabled(main, kInterval));
    // Ticking the boxes from the task list is not a change, so Apply stays disabled.
    EXPECT_FALSE(IsItemEnabled(main, kApply));
    const auto commands = folder.TaskCommands();
    ASSERT_GE(commands.size(), 2u);
    // The newest command is the /Query that read the task list during this start.
    EXPECT_NE(commands[commands.size() - 1].find("/Query"), std::string::npos);
    // The listing is read and deleted.
    char appData[MAX_PATH] = {};
    // APPDATA is read here to build the path of the listing file, which lives in the shared
    // application-data folder that m_lock guards.
    GetEnvironmentVariableA("APPDATA", appData, MAX_PATH);
    EXPECT_FALSE(FileExists(std::string(appData) + "\\Korvane\\Query.txt"));
}

TEST_F(ProgramTest, OnlyTasksOfExactlyTheirNamesTickTheBoxes)
{
    CProgramFolder folder;
    // Each added name contains a task name but is not equal to it. Both boxes staying unticked
    // shows that the match is on the whole name, not on a prefix or a substring.
    folder.TaskTool().AddTask("KorvaneStartupOld");
    folder.TaskTool().AddTask("MyKorvaneRepeat");
    CKorvane korvane(folder, "");
    HWND main = korvane.WaitMainWindow();
    ASSERT_TRUE(main);
    EXPECT_FALSE(IsItemChecked(main, kStartupBox));
    EXPECT_FALSE(IsItemChecked(main, kRepeatBox));
}

TEST_F(ProgramTest, TheTaskToolIsAlwaysTheOneOfTheSystemFolder)
{
    CProgramFolder folder;
    // A Config.ini that names another folder, holding a schtasks.exe of its own.
    const std::string other = folder.Root() + "\\other";
    CreateDirectoryA(other.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(SCHTASKS_DOUBLE_WIN_C, (other + "\\schtasks.exe").c_str(), FALSE));
    // The program is given a SystemFolder setting that points at the other folder, and is expected
    // to ignore it.
    folder.SetConfig("Tasks", "SystemFolder", other);
    CKorvane korvane(folder, "");
    ASSERT_TRUE(korvane.WaitMainWindow());  // shown once the task list has been read
    const std::string tool = "\"" + folder.SystemFolder() + "\\schtasks.exe\"";
    // Exactly two queries, both through the system folder's tool, are all that a start records.
    EXPECT_EQ(folder.TaskCommands(), (std::vector<std::string>{tool + " /Query", tool + " /Query"}));
    // No log appears in the other folder, so the copy placed there was never run.
    EXPECT_FALSE(FileExists(other + "\\schtasks.log"));
}

// ---- closing -------------------------------------------------------------------------

TEST_F(ProgramTest, ExitWithUnappliedChangesAsksAndFollowsTheAnswer)
{
    // Each case starts a new run, ticks the startup box to make a change, then presses Exit and
    // answers the question. closes and saved give the expected outcome. second, when set, is the
    // start of the box that must follow the answer before the window can be checked.
    const struct {
        int answer;
        bool recipient;
        bool fileHeld;          // another program holds Config.ini: nothing can be saved
        const wchar_t* second;  // the start of the box that follows the answer, if any
        bool closes;
        bool saved;
    } cases[] = {
        {IDCANCEL, true, false, nullptr, false, false},
        {IDNO, true, false, nullptr, true, false},
        {IDYES, true, false, nullptr, true, true},
        {IDYES, false, false, L"이메일 주소를 입력하세요", false, false},  // the recipient warning keeps it open
        {IDYES, true, true, L"메일 전송 스케쥴과 수신인 설정을 저장하지 못했습니다.", false, false},  // so does this
    };
    for (const auto& c : cases) {
        CProgramFolder folder;
        Running run(folder);
        ASSERT_TRUE(run.ready);
        Click(run.main, kStartupBox);
        SetItemText(run.main, kRecipients, c.recipient ? L"ops@example.com" : L"");
        // A hold is made in every case. Only the fileHeld case points it at Config.ini; the others
        // lock an unrelated path.
        CFileHold hold(c.fileHeld ? folder.ConfigPath() : folder.Root() + "\\unrelated");
        PostClick(run.main, kExit);
        ASSERT_TRUE(WaitFor([&] { return !run.korvane.NoticeBoxes().empty(); }, 10000)) << c.answer;
        HWND box = run.korvane.NoticeBoxes().front();
        EXPECT_EQ(MessageText(box), L"변경된 설정 사항이 저장되지 않았습니다. \n\n저장하고 종료하겠습니까 ?");
        // The answer is posted as a WM_COMMAND carrying the button's ID.
        PostMessageW(box, WM_COMMAND, WPARAM(c.answer), 0);
        if (c.second) {
            ASSERT_TRUE(WaitFor(
                [&] {
                    auto boxes = run.korvane.NoticeBoxes();
                    // rfind(c.second, 0) == 0 tests that the text starts with c.second. Only the
                    // start is compared because the save failure box carries more text after it,
                    // such as the file's path.
                    return !boxes.empty() && MessageText(boxes.front()).rfind(c.second, 0) == 0;
                },
                10000))
                << c.answer;
            PostMessageW(run.korvane.NoticeBoxes().front(), WM_COMMAND, IDOK, 0);
        }
        if (c.closes)
            EXPECT_TRUE(run.korvane.WaitForEnd(20000)) << c.answer;
        else
            EXPECT_TRUE(HandledPostedMessages(GetDlgItem(run.main, kRecipients))) << c.answer;
        // The hold is released before Config() reads the file.
        hold.Release();
        // The recipient is found in the file only for IDYES with a recipient and a free file,
        // which is the one case with saved true.
        EXPECT_EQ(folder.Config().find("MailList=ops@example.com") != std::string::npos, c.saved) << c.answer;
    }
}

TEST_F(ProgramTest, EnterNeverClosesTheMainWindow)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    // Sent, so the IDOK command is handled before the key press and the checks that follow.
    SendMessageW(run.main, WM_COMMAND, IDOK, 0);
    PressKey(GetDlgItem(run.main, kRecipients), VK_RETURN);
    EXPECT_TRUE(HandledPostedMessages(GetDlgItem(run.main, kRecipients)));
    EXPECT_FALSE(run.korvane.HasEnded());
    EXPECT_TRUE(run.korvane.MainWindow());
}

TEST_F(ProgramTest, TheAboutBoxBelongsToTheMainWindow)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    // The menu command is posted because the About box is modal; a sent message would not return
    // while the box is up.
    PostMessageW(run.main, WM_COMMAND, MAKEWPARAM(kAboutMenu, 0), 0);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            // All of the program's dialogs are scanned on each poll, and the one titled "Korvane
            // 정보" is kept.
            for (HWND d : run.korvane.Dialogs())
                if (Text(d) == L"Korvane 정보")
                    about = d;
            return about != nullptr;
        },
        10000));
    EXPECT_EQ(GetWindow(about, GW_OWNER), run.main);
    // The main window is disabled while the box is up, and the wait below shows it is enabled
    // again once OK is posted.
    EXPECT_FALSE(IsWindowEnabled(run.main));
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(run.main) != FALSE; }, 10000));
}

// ---- failures the user is told about --------------------------------------------------

TEST_F(ProgramTest, SettingsThatCannotBeWrittenAreReportedAndStayPending)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    const size_t commandsBefore = folder.TaskCommands().size();
    Click(run.main, kStartupBox);
    SetItemText(run.main, kRecipients, L"ops@example.com");
    // Holding Config.ini makes the write fail. Holds() confirms the lock was taken before Apply is
    // clicked.
    CFileHold hold(folder.ConfigPath());
    ASSERT_TRUE(hold.Holds());
    PostClick(run.main, kApply);
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.NoticeBoxes().empty(); }, 10000));
    const HWND box = run.korvane.NoticeBoxes().front();
    const std::wstring text = MessageText(box);
    const std::string path = folder.ConfigPath();
    EXPECT_EQ(text.rfind(L"메일 전송 스케쥴과 수신인 설정을 저장하지 못했습니다.", 0), 0u) << text;
    // The path is widened one char at a time, which matches only while the path is plain ASCII.
    EXPECT_NE(text.find(std::wstring(path.begin(), path.end())), std::wstring::npos) << text;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return run.korvane.NoticeBoxes().empty(); }, 10000));
    // Nothing was registered for settings that were not kept; they wait to be applied.
    EXPECT_EQ(folder.TaskCommands().size(), commandsBefore);
    EXPECT_TRUE(IsItemEnabled(run.main, kApply));
    // The typed recipients stay in the box, ready for the next Apply.
    EXPECT_EQ(ItemText(run.main, kRecipients), L"ops@example.com");

    hold.Release();
    // After the release, the same pending settings apply: the file gets the recipient and task
    // commands are issued.
    PostClick(run.main, kApply);
    ASSERT_TRUE(WaitFor([&] { return !IsItemEnabled(run.main, kApply); }, 20000));
    EXPECT_NE(folder.Config().find("MailList=ops@example.com"), std::string::npos);
    EXPECT_GT(folder.TaskCommands().size(), commandsBefore);
}

TEST_F(ProgramTest, MailServerSettingsThatCannotBeWrittenKeepTheDialogOpen)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    PostClick(run.main, kMailServer);
    HWND dlg = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (dlg = run.korvane.MailServerDialog()) != nullptr; }, 10000));
    // Switching to SMTP enables the server edit, so the text set next is what a save would write.
    ChooseRadio(dlg, kSmtp, kDirect);
    SetItemText(dlg, kServer, L"mail.example.com");
    CFileHold hold(folder.ConfigPath());
    ASSERT_TRUE(hold.Holds());
    PostMessageW(dlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.NoticeBoxes().empty(); }, 10000));
    const HWND box = run.korvane.NoticeBoxes().front();
    EXPECT_EQ(MessageText(box).rfind(L"메일 서버 설정을 저장하지 못했습니다.", 0), 0u) << MessageText(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return run.korvane.NoticeBoxes().empty(); }, 10000));
    // The same dialog handle is still open after the failure notice, and it still holds what was
    // typed.
    EXPECT_EQ(run.korvane.MailServerDialog(), dlg);
    EXPECT_EQ(ItemText(dlg, kServer), L"mail.example.com");

    hold.Release();
    PostMessageW(dlg, WM_COMMAND, IDOK, 0);
    // The second OK succeeds, and this time the dialog closes.
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.MailServerDialog(); }, 10000));
    EXPECT_NE(folder.Config().find("Server=mail.example.com"), std::string::npos);
}

TEST_F(ProgramTest, ARefreshWithoutRoomForItsThreadSaysSoAndTheWindowStaysUsable)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    {
        // While the hog holds the program's address space, the refresh has no room to start its
        // thread. The inner scope ends the hog before the recovery checks below.
        CAddressSpaceHog hog(run.korvane.Process());
        ASSERT_TRUE(hog.Holds());
        PostClick(run.main, kRefresh);
        ASSERT_TRUE(WaitFor([&] { return !run.korvane.NoticeBoxes().empty(); }, 20000));
        const HWND box = run.korvane.NoticeBoxes().front();
        EXPECT_EQ(MessageText(box).rfind(L"정보 수집을 시작하지 못했습니다", 0), 0u) << MessageText(box);
        // No wait dialog is left up when the thread never started.
        EXPECT_FALSE(run.korvane.WaitDialog());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(WaitFor([&] { return run.korvane.NoticeBoxes().empty(); }, 10000));
    }
    // With the room back, the same window builds the report again.
    EXPECT_TRUE(IsWindowEnabled(run.main));
    // The old report is deleted so that WaitFirstReport can only succeed on a new one written by
    // this refresh.
    ASSERT_TRUE(DeleteFileA(folder.ReportPath().c_str()));
    PostClick(run.main, kRefresh);
    EXPECT_TRUE(run.korvane.WaitFirstReport());
}

TEST_F(ProgramTest, AScheduledRunWithoutRoomForItsBuildEndsAtOnceWithoutAnyBox)
{
    CProgramFolder folder;
    CKorvane korvane(folder, "startup");
    ASSERT_TRUE(korvane.WaitMainWindow());
    CAddressSpaceHog hog(korvane.Process());  // in place before the first refresh, 5 seconds in
    ASSERT_TRUE(hog.Holds());
    bool sawBox = false;
    EXPECT_TRUE(WaitFor(
        [&] {
            // sawBox accumulates over every poll, so a box shown only briefly still counts.
            sawBox |= !korvane.NoticeBoxes().empty() || korvane.WaitDialog() != nullptr;
            return korvane.HasEnded();
        },
        30000));
    EXPECT_FALSE(sawBox);
    // The build never ran, so no report file was written.
    EXPECT_FALSE(FileExists(folder.ReportPath()));
}

TEST_F(ProgramTest, AMainWindowThatCannotBeCreatedIsReportedAndEndsWithAFailureCode)
{
    CProgramFolder folder;
    // Without atl.dll the report display's container cannot be made, nor the window that holds it.
    CWineDllOverride noAtl("Korvane.exe", "atl", "");
    {
        CKorvane korvane(folder, "");
        // The wait ends on either a box or the process ending, and the next line then requires
        // that it was a box.
        ASSERT_TRUE(WaitFor([&] { return !korvane.NoticeBoxes().empty() || korvane.HasEnded(); }, 30000));
        ASSERT_FALSE(korvane.NoticeBoxes().empty());
        const HWND box = korvane.NoticeBoxes().front();
        EXPECT_EQ(MessageText(box).rfind(L"Korvane 창을 만들 수 없어 프로그램을 시작하지 못했습니다", 0), 0u)
            << MessageText(box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(korvane.WaitForEnd(10000));
        // Even after the box is dismissed, the process ends with a non-zero code.
        EXPECT_NE(korvane.ExitCode(), 0u);
    }
    // A scheduled run has nobody to read a box: the exit code alone tells.
    CKorvane scheduled(folder, "startup");
    bool sawBox = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            sawBox |= !scheduled.NoticeBoxes().empty();
            return scheduled.HasEnded();
        },
        30000, 10));
    EXPECT_FALSE(sawBox);
    EXPECT_NE(scheduled.ExitCode(), 0u);
}

// ---- wait dialog ---------------------------------------------------------------------

TEST_F(ProgramTest, WaitDialogShowsProgressStaysAgainstKeysAndIsNeverDoubled)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);
    std::vector<std::wstring> texts;
    // The report is deleted so that reportWhenClosed can only be true for a report written by this
    // refresh.
    ASSERT_TRUE(DeleteFileA(folder.ReportPath().c_str()));
    PostClick(run.main, kRefresh);
    HWND wait = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (wait = run.korvane.WaitDialog()) != nullptr; }, 10000));
    // Enter, Esc and the close command leave it open; a second refresh opens no second box.
    PressKey(GetDlgItem(wait, kWaitText), VK_RETURN);
    PressKey(GetDlgItem(wait, kWaitText), VK_ESCAPE);
    PostMessageW(wait, WM_COMMAND, IDCANCEL, 0);
    PostMessageW(wait, WM_SYSCOMMAND, SC_CLOSE, 0);
    // A second refresh is sent while the wait box is still up.
    SendMessageW(run.main, WM_COMMAND, MAKEWPARAM(kRefresh, BN_CLICKED), 0);
    bool reportWhenClosed = false;
    WaitFor(
        [&] {
            // A null handle means the box has closed. The report's presence is recorded at that
            // moment, and polling stops.
            HWND w = run.korvane.WaitDialog();
            if (!w) {
                reportWhenClosed = FileExists(folder.ReportPath());
                return true;
            }
            const std::wstring t = ItemText(w, kWaitText);  // empty when the box went meanwhile
            // Only changes are kept. For example, three polls reading A, A and B store A and B.
            if (!t.empty() && (texts.empty() || texts.back() != t))
                texts.push_back(t);
            const std::vector<HWND> dialogs = run.korvane.Dialogs();
            // At no poll may more than one dialog hold a kWaitText control.
            EXPECT_LE(std::count_if(dialogs.begin(), dialogs.end(),
                                    [](HWND d) { return GetDlgItem(d, kWaitText) != nullptr; }),
                      1);
            return false;
        },
        120000, 10);
    ASSERT_FALSE(texts.empty());
    bool sawProgress = false;
    for (const auto& t : texts) {
        // Progress texts begin with the blue bold paragraph prefix. The only other text allowed is
        // the fixed waiting message.
        const bool progress = t.rfind(L"<p align=center><font color=blue><b>", 0) == 0;
        EXPECT_TRUE(progress ||
                    t == L"<p align=center><B><font color=blue>정보를 수집하는 중입니다... 잠시 기다려 주십시요")
            << t;
        sawProgress |= progress;
    }
    EXPECT_TRUE(sawProgress);
    // The end of the build closed it, not one of the keys: the page was written first.
    EXPECT_TRUE(reportWhenClosed);
}

// ---- mail server dialog ------------------------------------------------------------------

TEST_F(ProgramTest, MailServerDialogLoadsAndSavesTheProgramFolderConfig)
{
    CProgramFolder folder;
    Running run(folder);
    ASSERT_TRUE(run.ready);

    PostClick(run.main, kMailServer);
    HWND dlg = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (dlg = run.korvane.MailServerDialog()) != nullptr; }, 10000));
    // No settings yet: direct sending, edits disabled and empty, port 25.
    EXPECT_TRUE(IsItemChecked(dlg, kDirect));
    EXPECT_FALSE(IsItemChecked(dlg, kSmtp));
    for (int id : {kUserName, kUserEMail, kServer, kPassword, kPort, kId})
        EXPECT_FALSE(IsItemEnabled(dlg, id)) << id;
    EXPECT_EQ(ItemText(dlg, kPort), L"25");
    EXPECT_EQ(ItemText(dlg, kServer), L"");

    ChooseRadio(dlg, kSmtp, kDirect);
    for (int id : {kUserName, kUserEMail, kServer, kPassword, kPort, kId})
        EXPECT_TRUE(IsItemEnabled(dlg, id)) << id;
    SetItemText(dlg, kUserName, L"관리자");
    SetItemText(dlg, kUserEMail, L"admin@example.com");
    SetItemText(dlg, kServer, L"mail.example.com");
    SetItemText(dlg, kPort, L"587");
    SetItemText(dlg, kId, L"admin");
    // The password holds =, ; and brackets, characters that carry meaning in an INI line. It must
    // round-trip through the file and come back intact on reopen.
    SetItemText(dlg, kPassword, L"p=w;[x]");
    PostMessageW(dlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.MailServerDialog(); }, 10000));
    std::string config = folder.Config();
    EXPECT_NE(config.find("UseSMTP=1"), std::string::npos) << config;
    EXPECT_NE(config.find("Server=mail.example.com"), std::string::npos);
    EXPECT_NE(config.find("Port=587"), std::string::npos);
    // The raw password must not appear anywhere in the file.
    EXPECT_EQ(config.find("p=w;[x]"), std::string::npos) << "the password is stored encoded";

    // Reopened, it shows what was stored, password included.
    PostClick(run.main, kMailServer);
    ASSERT_TRUE(WaitFor([&] { return (dlg = run.korvane.MailServerDialog()) != nullptr; }, 10000));
    EXPECT_TRUE(IsItemChecked(dlg, kSmtp));
    EXPECT_EQ(ItemText(dlg, kUserName), L"관리자");
    EXPECT_EQ(ItemText(dlg, kPassword), L"p=w;[x]");
    EXPECT_EQ(ItemText(dlg, kPort), L"587");

    // Cancel leaves the file as it was, whatever was typed.
    SetItemText(dlg, kServer, L"other.example.com");
    PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.MailServerDialog(); }, 10000));
    // config still holds the text saved after the first OK. An identical file proves that Cancel
    // wrote nothing.
    EXPECT_EQ(folder.Config(), config);

    // Direct sending keeps UseSMTP=0 and drops the six other keys.
    PostClick(run.main, kMailServer);
    ASSERT_TRUE(WaitFor([&] { return (dlg = run.korvane.MailServerDialog()) != nullptr; }, 10000));
    ChooseRadio(dlg, kDirect, kSmtp);
    PostMessageW(dlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.MailServerDialog(); }, 10000));
    config = folder.Config();
    EXPECT_NE(config.find("UseSMTP=0"), std::string::npos) << config;
    // Each key is searched with a newline in front, so only a key at the start of a line counts.
    for (const char* key : {"UserName=", "UserEMail=", "Server=", "Port=", "ID=", "PW="})
        EXPECT_EQ(config.find(std::string("\n") + key), std::string::npos) << key << "\n" << config;
}

// ---- mail ---------------------------------------------------------------------------------

TEST_F(ProgramTest, SendNowMailsTheReportToTheRecipientsBeingEdited)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::Accept);
    CProgramFolder folder;
    UseLocalServer(folder, server.Port());
    // The stored list differs from what is typed next, showing which one Send now uses.
    folder.SetConfig("Config", "MailList", "saved@example.com");
    Running run(folder);
    ASSERT_TRUE(run.ready);
    SetItemText(run.main, kRecipients, L"first@example.com,second@example.com");
    PostClick(run.main, kSendNow);
    ASSERT_TRUE(WaitFor([&] { return !server.Mails().empty(); }, 60000));
    const ReceivedMail mail = server.Mails().front();
    // The recipients come from the unsaved box text, split at the comma.
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"first@example.com", "second@example.com"}));
    EXPECT_EQ(mail.from, "korvane@test.invalid");
    // On success the wait box closes and no notice is raised.
    EXPECT_TRUE(WaitFor([&] { return !run.korvane.WaitDialog(); }, 30000));
    EXPECT_TRUE(run.korvane.NoticeBoxes().empty());
}

TEST_F(ProgramTest, FailedSendShowsExactlyOneNoticeAndClosesTheWaitBox)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::OutOfService);
    CProgramFolder folder;
    UseLocalServer(folder, server.Port());
    Running run(folder);
    ASSERT_TRUE(run.ready);
    SetItemText(run.main, kRecipients, L"ops@example.com");
    PostClick(run.main, kSendNow);
    ASSERT_TRUE(WaitFor([&] { return !run.korvane.NoticeBoxes().empty(); }, 60000));
    // The worker posts the error before the wait box's close, and the program
    // handles them in that order: once the wait box has gone, any second box
    // would already be up.
    EXPECT_TRUE(WaitFor([&] { return !run.korvane.WaitDialog(); }, 30000));
    const auto boxes = run.korvane.NoticeBoxes();
    // Exactly one box: the error notice is not doubled.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(MessageText(boxes.front()).empty());
}

// ---- scheduled run ------------------------------------------------------------------------

TEST_F(ProgramTest, ScheduledRunBuildsMailsAndEndsByItselfWithoutAnyBox)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::Accept);
    CProgramFolder folder;
    UseLocalServer(folder, server.Port());
    folder.SetConfig("Config", "MailList", "ops@example.com");
    CKorvane korvane(folder, "startup");
    bool sawBox = false;
    DWORD mailedAt = 0;
    const bool ended = WaitFor(
        [&] {
            sawBox |= korvane.WaitDialog() != nullptr || !korvane.NoticeBoxes().empty();
            // The tick count is taken at the first poll that sees the mail, so it can lag the real
            // send by up to one poll step.
            if (!mailedAt && !server.Mails().empty())
                mailedAt = GetTickCount();
            return korvane.HasEnded();
        },
        200000, 20);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(sawBox);
    // The run ends about a second after the mail went out.
    ASSERT_NE(mailedAt, 0u);
    const DWORD endedAfter = GetTickCount() - mailedAt;
    // The run must end between 0.7 and 5 seconds after that tick.
    EXPECT_GE(endedAfter, 700u);
    EXPECT_LE(endedAfter, 5000u);
    ASSERT_EQ(server.Mails().size(), 1u);
    EXPECT_EQ(server.Mails().front().recipients, std::vector<std::string>{"ops@example.com"});
    // The scheduled run also leaves the report file in the program folder.
    EXPECT_TRUE(FileExists(folder.ReportPath()));
}

TEST_F(ProgramTest, ScheduledRunRetriesEveryTenSecondsWhileTheServerIsDown)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::OutOfService);
    CProgramFolder folder;
    UseLocalServer(folder, server.Port());
    folder.SetConfig("Config", "MailList", "ops@example.com");
    CKorvane korvane(folder, "startup");
    bool sawBox = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            sawBox |= korvane.WaitDialog() != nullptr || !korvane.NoticeBoxes().empty();
            // The run waits for a second connection attempt, showing that it retried instead of
            // ending.
            return server.Connections() >= 2;
        },
        200000, 20));
    EXPECT_FALSE(sawBox);
    // While the server is down, the scheduled run keeps going and does not end.
    EXPECT_FALSE(korvane.HasEnded());
    // The unattended run built a report but never sends the browser to it.
    HWND main = korvane.MainWindow();
    ASSERT_TRUE(main);
    EXPECT_FALSE(ShowsDocument(main));
    const auto times = server.ConnectionTimes();
    // The first two connection times must lie between 9.5 and 20 seconds apart.
    const DWORD gap = times[1] - times[0];
    EXPECT_GE(gap, 9500u);
    EXPECT_LE(gap, 20000u);
}

TEST_F(ProgramTest, ScheduledRunMailsAndEndsWhenTheToolsItStartsHang)
{
    CLocalSmtpServer server(CLocalSmtpServer::Mode::Accept);
    CProgramFolder folder;
    UseLocalServer(folder, server.Port());
    folder.SetConfig("Config", "MailList", "ops@example.com");
    folder.TaskTool().Hang();
    folder.InstallHangingMeltic();
    // One WMI class shows the wait for Meltic; the default four would take minutes.
    bool firstWmiClass = true;
    // Lines without the WMIInfo= prefix are kept. std::exchange returns true for the first
    // WMIInfo= line and sets the flag to false, so with WMIInfo=A and WMIInfo=B only A stays.
    folder.FilterTypeFile([&](const std::string& line) {
        if (line.rfind("WMIInfo=", 0) != 0)
            return true;
        return std::exchange(firstWmiClass, false);
    });
    CKorvane korvane(folder, "startup");
    // Each task query and the Meltic run wait their time out, then the run goes on.
    ASSERT_TRUE(korvane.WaitForEnd(210000));
    ASSERT_EQ(server.Mails().size(), 1u);
    EXPECT_TRUE(FileExists(folder.ReportPath()));
    // What hung was ended, not left behind.
    const std::vector<DWORD> tools = RecordedPids(folder.SystemFolder() + "\\hung.pids");
    const std::vector<DWORD> meltic = RecordedPids(folder.Path() + "\\hung.pids");
    // Two hung tool processes, one for each task query at start, and one hung Meltic.
    EXPECT_EQ(tools.size(), 2u);
    EXPECT_EQ(meltic.size(), 1u);
    EXPECT_TRUE(HaveEnded(tools, 0));
    EXPECT_TRUE(HaveEnded(meltic, 0));
}

// ---- launcher ------------------------------------------------------------------------------

TEST_F(ProgramTest, RunKorvaneStartsKorvaneFromItsOwnFolderAndEndsAtOnce)
{
    CProgramFolder folder;
    const std::string launcher = folder.Path() + "\\RunKorvane.exe";
    // The launcher is copied next to the folder's Korvane.exe.
    ASSERT_TRUE(CopyFileA((std::string(KORVANE_DIST_DIR_WIN_C) + "\\RunKorvane.exe").c_str(), launcher.c_str(), FALSE));
    // Started from another folder, so only its own folder can lead it to Korvane.exe.
    char other[MAX_PATH] = {};
    // The Windows folder is the working directory, so that neither it nor the test's own folder
    // holds a Korvane.exe.
    GetWindowsDirectoryA(other, MAX_PATH);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string commandLine = "\"" + launcher + "\"";
    ASSERT_TRUE(
        CreateProcessA(launcher.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, other, &si, &pi));
    CloseHandle(pi.hThread);
    // The launcher itself must end within 10 seconds, without waiting for the program it started.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);

    // The interactive run of the copy in that folder (its title shows that folder's version).
    HWND main = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Found by title, since the launched program is not a CKorvane the test could ask for
            // its window.
            main = FindWindowW(nullptr, L"Korvane - v7.1.2");
            return main != nullptr;
        },
        30000));
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    // The process is opened to wait on it, and to end it if it does not close.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    ASSERT_TRUE(process);
    // No argument: an interactive run, whose controls stay enabled once it has initialised.
    SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 30000, nullptr);
    EXPECT_TRUE(IsItemEnabled(main, kRefresh));
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process, 1);
    CloseHandle(process);
}
