// The progress callback: "cb_notify" records reach a handler on another thread,
// which can cancel the work through the event from "Handle".
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <urlmon.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CPLCallback.h"
#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"
#include "oxruvo/tests/BusTestSupport_win.h"

using bustest::CLoopThread;
using bustest::CRecorder;

namespace {

// The recorder "dlg" lives on the loop thread, so every "cb_notify" record sent to "dlg" is
// handled on that thread rather than on the test thread.
class Progress : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_owner.Run([&] { m_dlg = std::make_unique<CRecorder>("dlg"); });
    }
    void TearDown() override
    {
        m_owner.Run([&] { m_dlg.reset(); });
    }

    // Waits until everything posted so far has arrived; returns the record count.
    std::size_t Settled()
    {
        // Drain first, so the count includes every record posted before this call.
        m_owner.Drain();
        return m_dlg->Count();
    }

    CRUVOParser Record(std::size_t i) { return m_dlg->At(i).record; }

    // Checks the fixed sender, recipient and command, plus the status, progress and message items.
    // The mixed-case keys rely on item lookup ignoring case.
    static void ExpectRecord(const CRUVOParser& rec, int nStatus, const char* pszProgress, const char* pszMessage)
    {
        EXPECT_STREQ("w", rec.GetNameFrom());
        EXPECT_STREQ("dlg", rec.GetNameTo());
        EXPECT_STREQ("cb_notify", rec.GetCommand());
        EXPECT_EQ(nStatus, rec.GetInt("Status"));
        EXPECT_STREQ(pszProgress, rec.GetString("PROGRESS"));
        EXPECT_STREQ(pszMessage, rec.GetString("message"));
    }

    CLoopThread m_owner;
    std::unique_ptr<CRecorder> m_dlg;
};

TEST_F(Progress, StartProgressAndDuplicates)
{
    CPLCallback root;
    EXPECT_EQ(nullptr, root.GetTerminateHandle());
    EXPECT_FALSE(root.IsSubCallback());
    EXPECT_FALSE(root.IsActiveCallback());
    // After the start the root owns a terminate event and counts as active.
    root.StartProgress("w", "dlg", "Collecting");
    ASSERT_NE(nullptr, root.GetTerminateHandle());
    EXPECT_TRUE(root.IsActiveCallback());
    // 50 of 200 is 25 %. The identical second call changes nothing and sends no record, so there
    // are only two records: the start (status 0, progress "-1") and one update (status 1, "25").
    EXPECT_TRUE(root.SetProgress(50, 200, nullptr));
    EXPECT_TRUE(root.SetProgress(50, 200, nullptr));
    ASSERT_EQ(2u, Settled());
    ExpectRecord(Record(0), 0, "-1", "Collecting");
    // The "handle" item carries the event handle cut to 32 bits; a receiver casts it back to set
    // the event, as the cancel test does.
    EXPECT_EQ(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(root.GetTerminateHandle())), Record(0).GetDWORD("handle"));
    EXPECT_STREQ("", Record(0).GetString("error"));
    ExpectRecord(Record(1), 1, "25", "Collecting");

    root.EndProgress(0, "Done");
    root.EndProgress();  // once only
    ASSERT_EQ(3u, Settled());
    // The end record has status 2, progress printed as the all-ones 32-bit value, and error 0; the
    // second EndProgress adds nothing.
    ExpectRecord(Record(2), 2, "4294967295", "Done");
    EXPECT_STREQ("0", Record(2).GetString("Error"));
}

TEST_F(Progress, PhasesAndSubCallbacksMapIntoTheOverallScale)
{
    CPLCallback root;
    root.StartProgress("w", "dlg", nullptr);
    EXPECT_TRUE(root.SetRange(50, 100, nullptr));  // 50 % of the phase 50..100
    EXPECT_TRUE(root.SetProgress(50, nullptr));    // the same 75: no record
    // Records: the start, then one at 75 for half of 50..100. SetProgress(50) maps to the same 75
    // (50 + 50 % of 50) and sends nothing.
    ASSERT_EQ(2u, Settled());
    EXPECT_STREQ("75", Record(1).GetString("progress"));

    CPLCallback fresh;
    fresh.StartProgress("w", "dlg", nullptr);
    // A sub-callback maps its 0..100 onto 20..60 of the root and shares the root's event. Its 50
    // gives 20 + 50 % of 40 = 40.
    CPLCallback sub = fresh.GetSubCallback(20, 60);
    EXPECT_TRUE(sub.IsSubCallback());
    EXPECT_EQ(fresh.GetTerminateHandle(), sub.GetTerminateHandle());
    EXPECT_TRUE(sub.SetProgress(50, nullptr));
    CPLCallback nested = sub.GetSubCallback(50, 100);  // 40..60 overall
    // The nested range 50..100 of the sub is 40..60 overall, so 100 of 100 reports 60. Five
    // records in all: two from root and three from fresh (start, 40, 60).
    EXPECT_TRUE(nested.SetProgress(100, 100, nullptr));
    sub.EndProgress();  // only the root ends
    ASSERT_EQ(5u, Settled());
    EXPECT_STREQ("40", Record(3).GetString("progress"));
    EXPECT_STREQ("60", Record(4).GetString("progress"));

    // A phase that continues where the last one ended changes no percentage;
    // only a new text makes a record.
    EXPECT_TRUE(fresh.SetRange(0, 50, nullptr));
    EXPECT_TRUE(fresh.SetProgress(100, nullptr));
    // A start of 0xFFFFFFFF continues from the last end (50), so the same 50 gives no record until
    // new text arrives at 317.
    EXPECT_TRUE(fresh.SetRange(0xFFFFFFFF, 100, nullptr));
    EXPECT_TRUE(fresh.SetRange(0xFFFFFFFF, 100, "next phase"));
    ASSERT_EQ(7u, Settled());
    EXPECT_STREQ("50", Record(5).GetString("progress"));
    EXPECT_STREQ("50", Record(6).GetString("progress"));
    EXPECT_STREQ("next phase", Record(6).GetString("message"));
    // Half of the phase 50..100 is 75.
    EXPECT_TRUE(fresh.SetProgress(50, nullptr));  // 50..100, half way
    ASSERT_EQ(8u, Settled());
    EXPECT_STREQ("75", Record(7).GetString("progress"));
}

TEST_F(Progress, MessagesAndOddTotals)
{
    CPLCallback root;
    root.StartProgress("w", "dlg", "same");
    // Text equal to the current message sends nothing, so the records are: start, 30, "other" at
    // 30, then 0 and 100.
    EXPECT_TRUE(root.SetMessage("same"));
    EXPECT_TRUE(root.SetProgress(30, nullptr));
    EXPECT_TRUE(root.SetMessage("other"));
    EXPECT_TRUE(root.SetProgress(5, 0, nullptr));      // a total of 0 reads as 0 %
    EXPECT_TRUE(root.SetProgress(500, 100, nullptr));  // beyond the total: 100 %
    ASSERT_EQ(5u, Settled());
    ExpectRecord(Record(2), 1, "30", "other");
    EXPECT_STREQ("0", Record(3).GetString("progress"));
    EXPECT_STREQ("100", Record(4).GetString("progress"));
}

// A position beyond its total is the end of the current phase, never more: a
// phase or sub-callback that went further would report the phases after it.
TEST_F(Progress, APositionBeyondItsTotalEndsItsPhase)
{
    // Each case reports through a fresh root; progress is the value expected in the last record.
    struct Case {
        const char* what;
        std::function<void(CPLCallback&)> report;
        const char* progress;
    };
    const Case cases[] = {
        {"phase 50..80 of a root",
         [](CPLCallback& r) {
             r.SetRange(50, 80, nullptr);
             // 500 of 100 is clamped to the whole phase, which is its end, 80.
             r.SetProgress(500, 100, nullptr);
         },
         "80"},
        {"sub-callback for 20..60", [](CPLCallback& r) { r.GetSubCallback(20, 60).SetProgress(3, 1, nullptr); }, "60"},
        {"first half of a sub-callback for 20..60",
         [](CPLCallback& r) {
             CPLCallback sub = r.GetSubCallback(20, 60);
             sub.SetRange(0, 50, nullptr);
             // The sub's phase 0..50 is 20..40 overall, so the huge position of 2 clamps to 40,
             // not 60.
             sub.SetProgress(0xFFFFFFFE, 2, nullptr);
         },
         "40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPLCallback root;
        root.StartProgress("w", "dlg", nullptr);
        c.report(root);
        const std::size_t n = Settled();
        // At least the start record and one update must exist before the last one is read.
        ASSERT_GE(n, 2u);
        EXPECT_STREQ(c.progress, Record(n - 1).GetString("progress"));
    }
}

TEST_F(Progress, TheReceiverCancelsThroughTheEvent)
{
    // The receiver cancels as soon as it handles the first update (status 1) by setting the event
    // named in the record.
    m_dlg->m_onExecute = [](CRUVOParser* p) {
        if (p->GetInt("status") == 1)
            SetEvent(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(p->GetDWORD("handle"))));
    };
    CPLCallback root;
    root.StartProgress("w", "dlg", nullptr);
    CPLCallback sub = root.GetSubCallback(0, 50);
    EXPECT_TRUE(root.SetProgress(10, nullptr));
    ASSERT_EQ(2u, Settled());
    // Once the event is set, every report fails, the sub's included, since it shares the event,
    // and OnProgress returns E_ABORT to stop the transfer.
    EXPECT_TRUE(root.IsTerminated());
    EXPECT_FALSE(root.SetProgress(20, nullptr));
    EXPECT_FALSE(sub.SetProgress(20, nullptr));
    EXPECT_FALSE(root.SetMessage("still?"));
    EXPECT_EQ(E_ABORT, root.OnProgress(1, 10, 0, nullptr));
    root.EndProgress();
    ASSERT_EQ(3u, Settled());
    ExpectRecord(Record(2), 2, "4294967295", "");  // a cancelled root takes no new text
    // The end record after a cancel carries error -1.
    EXPECT_EQ(-1, Record(2).GetInt("error"));

    // A new start resets the event, but the ended root sends no second end.
    root.StartProgress("w", "dlg", nullptr);
    EXPECT_FALSE(root.IsTerminated());
    root.EndProgress();
    // Four records: the restart adds only its start record.
    EXPECT_EQ(4u, Settled());
}

TEST_F(Progress, OnProgressEndsTheRootOnlyOnce)
{
    {
        CPLCallback root;
        root.StartProgress("w", "dlg", nullptr);
        CPLCallback sub = root.GetSubCallback(0, 100);
        // A sub-callback's OnProgress reporting its full total still returns S_OK and sends
        // nothing.
        EXPECT_EQ(S_OK, sub.OnProgress(10, 10, 0, nullptr));  // a sub-callback ends nothing
        EXPECT_EQ(1u, Settled());
        // 0 of 0 reads as 0 %, which is unchanged, so no record is sent. 3 of 4 gives 75. The
        // calls at and past the total add just one record in all, the status 2 end, after which
        // OnProgress adds nothing.
        EXPECT_EQ(S_OK, root.OnProgress(0, 0, 0, nullptr));  // 0 %: unchanged, no record
        EXPECT_EQ(S_OK, root.OnProgress(3, 4, 0, nullptr));
        EXPECT_EQ(S_OK, root.OnProgress(4, 4, 0, nullptr));
        EXPECT_EQ(S_OK, root.OnProgress(5, 4, 0, nullptr));
        ASSERT_EQ(3u, Settled());
        EXPECT_STREQ("75", Record(1).GetString("progress"));
        EXPECT_EQ(2, Record(2).GetInt("status"));
    }
    // The block's end ran the destructor of an already ended root, and the count is unchanged.
    EXPECT_EQ(3u, Settled());  // ended already: the destructor sends nothing

    {
        CPLCallback started;
        started.StartProgress("w", "dlg", nullptr);
        started.EndProgress(7, "partial");  // a sub's error reaches the root's record too
    }
    ASSERT_EQ(5u, Settled());
    // Records 3 and 4 are this root's start and its end with error 7.
    EXPECT_EQ(7, Record(4).GetInt("error"));

    {
        CPLCallback started;
        started.StartProgress("w", "dlg", nullptr);
    }  // never ended
    // A root destroyed without EndProgress sends the end itself: status 2, error 0.
    ASSERT_EQ(7u, Settled());
    EXPECT_EQ(2, Record(6).GetInt("status"));
    EXPECT_EQ(0, Record(6).GetInt("error"));
}

TEST_F(Progress, SubCallbackErrorsEndTheRoot)
{
    CPLCallback root;
    root.StartProgress("w", "dlg", nullptr);
    CPLCallback sub = root.GetSubCallback(50, 100);
    // The sub's end sends no record but keeps the error, so the root's later reports fail and its
    // end record carries -5 and the sub's message.
    sub.EndProgress(-5, "failed in the middle");
    EXPECT_EQ(1u, Settled());                     // only the root ends...
    EXPECT_FALSE(root.SetProgress(60, nullptr));  // ...but the error stops every report
    root.EndProgress();
    ASSERT_EQ(2u, Settled());
    EXPECT_EQ(-5, Record(1).GetInt("error"));
    EXPECT_STREQ("failed in the middle", Record(1).GetString("message"));
}

TEST_F(Progress, ANullCallbackDoesNothing)
{
    // Built with 0, the callback sends nothing: every report returns true or S_OK, it reports
    // itself as a sub-callback, it has no event, and its COM methods return E_NOTIMPL and 0.
    CPLCallback none(0);
    none.StartProgress("w", "dlg", "x");
    EXPECT_TRUE(none.SetRange(10, 20, "x"));
    EXPECT_TRUE(none.SetProgress(1, 2, "x"));
    EXPECT_TRUE(none.SetMessage("y"));
    EXPECT_TRUE(none.ClearRange());
    EXPECT_EQ(S_OK, none.OnProgress(1, 1, 0, nullptr));
    none.EndProgress(3, "z");
    CPLCallback sub = none.GetSubCallback(0, 10);
    EXPECT_TRUE(sub.IsSubCallback());
    EXPECT_TRUE(none.IsSubCallback());
    EXPECT_FALSE(none.IsActiveCallback());
    EXPECT_FALSE(none.IsTerminated());
    EXPECT_EQ(nullptr, none.GetTerminateHandle());
    EXPECT_EQ(E_NOTIMPL, none.QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(0u, none.AddRef());

    CPLCallback root;
    root.StartProgress("w", "dlg", nullptr);
    // Assigning 0 turns the started root into a null callback and sends no end record, so the
    // count stays at the start record alone.
    root = 0;  // becomes a null callback
    EXPECT_TRUE(root.SetProgress(50, nullptr));
    EXPECT_EQ(1u, Settled());
}

// ---- A real download -------------------------------------------------------------

// A one-connection HTTP server on loopback that sends a large body slowly, so
// the download is still running when the receiver cancels it.
class CSlowHttpServer {
public:
    // Port 0 lets the system choose a free loopback port, which is read back for Url. Accepting
    // runs on its own thread so the download in the test thread can connect to it.
    explicit CSlowHttpServer(std::size_t nBodyBytes) : m_nBodyBytes(nBodyBytes)
    {
        m_listen.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        const sockaddr_in addr = net::LoopbackAddress(0);
        bind(m_listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        m_nPort = net::LocalPort(m_listen.get());
        listen(m_listen.get(), 4);
        m_thread.reset(CreateThread(nullptr, 0, &CSlowHttpServer::Serve, this, 0, nullptr));
    }

    // m_bStop ends both the accept loop and the send loop. Closing the listening socket makes the
    // blocked accept fail, and Serve returns on the invalid socket. The wait is bounded at 10 s.
    ~CSlowHttpServer()
    {
        m_bStop = true;
        m_listen.reset();  // ends the waiting accept
        WaitForSingleObject(m_thread.get(), 10000);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/report.bin"; }

private:
    // Serves one connection at a time until the stop flag is set or accept fails.
    static DWORD WINAPI Serve(void* pParam)
    {
        auto* pThis = static_cast<CSlowHttpServer*>(pParam);
        while (!pThis->m_bStop) {
            const common::UniqueSocket s(accept(pThis->m_listen.get(), nullptr, nullptr));
            if (!s)
                return 0;
            pThis->Answer(s.get());
        }
        return 0;
    }

    void Answer(SOCKET s)
    {
        std::string request;
        char buffer[1024];
        // The request is only read up to its blank line and is otherwise ignored.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = recv(s, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: " +
                                   std::to_string(m_nBodyBytes) + "\r\n\r\n";
        send(s, header.data(), static_cast<int>(header.size()), 0);
        const std::string chunk(16 * 1024, 'r');
        // Sends 16 KiB chunks with a 2 ms sleep after each, so 64 MiB takes 4096 chunks and over 8
        // s of sleep; a cancel therefore lands mid-transfer. Returning on a short send ends the
        // answer once the client has closed.
        for (std::size_t nSent = 0; nSent < m_nBodyBytes && !m_bStop;) {
            // The last chunk is cut to what is left of the body.
            const int n = static_cast<int>(std::min(chunk.size(), m_nBodyBytes - nSent));
            if (send(s, chunk.data(), n, 0) != n)
                return;
            nSent += static_cast<std::size_t>(n);
            Sleep(2);
        }
    }

    std::size_t m_nBodyBytes;
    net::WinsockSession m_winsock;
    common::UniqueSocket m_listen;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    common::UniqueHandle m_thread;
};

std::string TempFile(const char* pszName)
{
    // Builds the path from the user's temp directory, which ends in a separator.
    char szDir[MAX_PATH];
    GetTempPathA(MAX_PATH, szDir);
    return std::string(szDir) + pszName;
}

TEST_F(Progress, ADownloadReportsThroughTheCallbackAndFinishes)
{
    CSlowHttpServer server(256 * 1024);
    const std::string target = TempFile("oxruvo_download_ok.bin");
    HRESULT hr = E_FAIL;
    {
        CPLCallback root;
        root.StartProgress("w", "dlg", "Downloading");
        // root serves as the download's status callback. Leaving the block destroys it, which
        // sends the end record if the download did not already end it.
        hr = URLDownloadToFileA(nullptr, server.Url().c_str(), target.c_str(), 0, &root);
    }
    EXPECT_EQ(S_OK, hr);
    const std::size_t n = Settled();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(2, Record(n - 1).GetInt("status"));
    EXPECT_EQ(0, Record(n - 1).GetInt("error"));
    // Between the first and last record, every record is an update, so there is exactly one end
    // record.
    for (std::size_t i = 1; i + 1 < n; ++i)
        EXPECT_EQ(1, Record(i).GetInt("status")) << i;  // one end record only
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data));
    // The file holds the whole 256 KiB body, which fits in the low 32 bits of the size.
    EXPECT_EQ(256u * 1024u, data.nFileSizeLow);
    DeleteFileA(target.c_str());
}

TEST_F(Progress, ADownloadCancelledByTheReceiverAbortsWithEAbort)
{
    // Cancels on the first update that shows progress above 0, once data is flowing.
    m_dlg->m_onExecute = [](CRUVOParser* p) {
        if (p->GetInt("status") == 1 && p->GetDWORD("progress") > 0)
            SetEvent(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(p->GetDWORD("handle"))));
    };
    CSlowHttpServer server(64 * 1024 * 1024);
    const std::string target = TempFile("oxruvo_download_cancel.bin");
    HRESULT hr = S_OK;
    const DWORD dwStart = GetTickCount();
    {
        CPLCallback root;
        root.StartProgress("w", "dlg", "Downloading");
        hr = URLDownloadToFileA(nullptr, server.Url().c_str(), target.c_str(), 0, &root);
        EXPECT_TRUE(root.IsTerminated());
    }
    EXPECT_EQ(E_ABORT, hr);
    // A download cancelled mid-transfer must return well before the slow 64 MiB body could finish.
    EXPECT_LT(GetTickCount() - dwStart, 60000u);
    const std::size_t n = Settled();
    // Expects a start, at least one update, and an end carrying error -1 from the cancel.
    ASSERT_GE(n, 3u);
    EXPECT_EQ(2, Record(n - 1).GetInt("status"));
    EXPECT_EQ(-1, Record(n - 1).GetInt("error"));
    DeleteFileA(target.c_str());
}

}  // namespace
