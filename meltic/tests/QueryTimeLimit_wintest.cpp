// A WMI service that stops answering must not hold Meltic: the enumeration
// ends at its deadline, and work stuck where no time-out can be given is left
// behind at the time limit.
#include "CWMIHandler.h"
#include "TimeLimit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

using meltic::CComPtr;
using meltic::CDeadline;

namespace {

// An event nobody sets, to stand for a service that keeps a caller waiting.
class NeverSet {
public:
    NeverSet() : m_h(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~NeverSet() { CloseHandle(m_h); }
    NeverSet(const NeverSet&) = delete;
    NeverSet& operator=(const NeverSet&) = delete;
    void WaitFor(DWORD ms) const { WaitForSingleObject(m_h, ms); }

private:
    HANDLE m_h;
};

enum class Step {
    Give,  // one instance
    Quiet, // "timed out" at once, as after a shorter wait of the service's own
    Hang,  // nothing for the whole time-out given, then "timed out"
    End,   // no more instances
    Fail,  // the call fails
};

// An enumerator that follows a script, then repeats its last step for ever.
// It lives on the test's stack; reference counts are only counted.
class CScriptedEnumerator : public IEnumWbemClassObject {
public:
    CScriptedEnumerator(std::vector<Step> script, Step forever, IWbemClassObject* pInstance, DWORD giveDelayMs)
        : m_script(std::move(script)), m_forever(forever), m_pInstance(pInstance), m_giveDelayMs(giveDelayMs)
    {
    }

    const std::vector<long>& TimeoutsAskedFor() const { return m_timeouts; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IEnumWbemClassObject) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

    HRESULT STDMETHODCALLTYPE Next(long lTimeout, ULONG uCount, IWbemClassObject** apObjects,
                                   ULONG* puReturned) override
    {
        m_timeouts.push_back(lTimeout);
        *puReturned = 0;
        if (lTimeout < 0 || uCount != 1)
            return WBEM_E_INVALID_PARAMETER; // a wait for ever would hang this test: refuse it
        const Step step = m_next < m_script.size() ? m_script[m_next++] : m_forever;
        switch (step) {
        case Step::Give:
            m_service.WaitFor(m_giveDelayMs);
            m_pInstance->AddRef();
            apObjects[0] = m_pInstance;
            *puReturned = 1;
            return WBEM_S_NO_ERROR;
        case Step::Quiet:
            return WBEM_S_TIMEDOUT;
        case Step::Hang:
            m_service.WaitFor(static_cast<DWORD>(lTimeout));
            return WBEM_S_TIMEDOUT;
        case Step::End:
            return WBEM_S_FALSE;
        case Step::Fail:
            break;
        }
        return WBEM_E_FAILED;
    }
    HRESULT STDMETHODCALLTYPE Reset() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Skip(long, ULONG) override { return WBEM_E_NOT_SUPPORTED; }

private:
    std::vector<Step> m_script;
    Step m_forever;
    IWbemClassObject* m_pInstance;
    DWORD m_giveDelayMs;
    std::size_t m_next = 0;
    ULONG m_refs = 1;
    std::vector<long> m_timeouts;
    NeverSet m_service;
};

// One real instance from the system's WMI, for the scripted enumerator to hand
// out. COM must be initialised on the calling thread.
CComPtr<IWbemClassObject> OperatingSystemInstance()
{
    CComPtr<IWbemLocator> pLocator;
    CComPtr<IWbemServices> pServices;
    CComPtr<IEnumWbemClassObject> pEnumerator;
    CComPtr<IWbemClassObject> pInstance;
    ULONG returned = 0;
    BSTR ns = SysAllocString(L"root\\cimv2");
    BSTR cls = SysAllocString(L"Win32_OperatingSystem");
    if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   pLocator.receiveVoid())) &&
        SUCCEEDED(pLocator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, pServices.receive())) &&
        SUCCEEDED(pServices->CreateInstanceEnum(cls, WBEM_FLAG_FORWARD_ONLY, nullptr, pEnumerator.receive())))
        pEnumerator->Next(10000, 1, pInstance.receive(), &returned);
    SysFreeString(ns);
    SysFreeString(cls);
    return pInstance;
}

} // namespace

TEST(QueryTimeLimit, EnumerationEndsByItsDeadlineWhateverTheServiceDoes)
{
    constexpr DWORD kBudgetMs = 400;
    const struct {
        const char* what;
        std::vector<Step> script;
        Step forever;
        DWORD giveDelayMs;
        int result;
        std::size_t instances;
    } cases[] = {
        {"an enumeration that ends", {Step::Give, Step::Give}, Step::End, 0, 1, 2},
        {"quiet spells within the limit are not the end",
         {Step::Quiet, Step::Give, Step::Quiet, Step::Quiet, Step::Give},
         Step::End, 0, 1, 2},
        {"a failure ends it with what was read", {Step::Give}, Step::Fail, 0, 1, 1},
        {"a service that stops answering", {Step::Give}, Step::Hang, 0, 0, 0},
        {"a service that never stops giving", {}, Step::Give, 20, 0, 0},
    };

    CWMIHandler handler; // initialises COM for this thread
    const CComPtr<IWbemClassObject> pInstance = OperatingSystemInstance();
    ASSERT_TRUE(pInstance);
    for (const auto& c : cases) {
        CScriptedEnumerator enumerator(c.script, c.forever, pInstance.get(), c.giveDelayMs);
        EXPECT_EQ(handler.ReadInstances(&enumerator, CDeadline(GetTickCount(), kBudgetMs)), c.result) << c.what;
        EXPECT_EQ(handler.GetInstanceNames().size(), c.instances) << c.what;
        const bool bTimedOut = c.result == 0;
        EXPECT_EQ(handler.GetEntries().empty(), bTimedOut) << c.what << ": half an answer is no answer";
        if (bTimedOut) {
            EXPECT_NE(handler.GetLastErrorText().find("Timed out"), std::string::npos) << c.what;
        }
        for (long timeout : enumerator.TimeoutsAskedFor()) {
            EXPECT_GT(timeout, 0) << c.what << ": never a wait for ever";
            EXPECT_LE(timeout, static_cast<long>(kBudgetMs)) << c.what << ": never past the deadline";
        }
    }
}

TEST(QueryTimeLimit, RealQueryStillAnswersUnderADeadline)
{
    CWMIHandler handler;
    handler.SetDeadline(CDeadline(GetTickCount(), CWMIHandler::kDefaultQueryTimeLimitMs));
    ASSERT_TRUE(SUCCEEDED(handler.Connect("root\\cimv2", "Win32_Process", "", "")));
    EXPECT_EQ(handler.Query(), 1) << handler.GetLastErrorText();
    EXPECT_FALSE(handler.GetEntries().empty());
}

TEST(QueryTimeLimit, SpentDeadlineGivesNoAnswer)
{
    CWMIHandler handler;
    handler.SetDeadline(CDeadline(GetTickCount(), 0));
    handler.Connect("root\\cimv2", "Win32_Process", "", "");
    EXPECT_EQ(handler.Query(), 0);
    EXPECT_TRUE(handler.GetEntries().empty());
    EXPECT_EQ(handler.GetLastErrorText(), "Timed out enumerating Win32_Process instances.");
}

TEST(RunWithTimeLimit, WorkThatEndsInTimeIsWaitedFor)
{
    bool bRan = false;
    EXPECT_TRUE(RunWithTimeLimit([&bRan] { bRan = true; }, 60000));
    EXPECT_TRUE(bRan);
}

TEST(RunWithTimeLimit, StuckWorkIsLeftBehindAtTheLimit)
{
    const HANDLE hRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE hFinished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(hRelease && hFinished);
    EXPECT_FALSE(RunWithTimeLimit(
        [hRelease, hFinished] {
            WaitForSingleObject(hRelease, INFINITE);
            SetEvent(hFinished);
        },
        200));
    EXPECT_EQ(WaitForSingleObject(hFinished, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the work is still stuck";

    // The work still has what it captured and ends once let go.
    SetEvent(hRelease);
    EXPECT_EQ(WaitForSingleObject(hFinished, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(hRelease);
    CloseHandle(hFinished);
}
