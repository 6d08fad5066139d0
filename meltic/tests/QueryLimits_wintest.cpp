// What bounds a query: a WMI service that stops answering must not hold
// Meltic (the enumeration ends at its deadline, and work stuck where no
// time-out can be given is left behind at the time limit), and a class with
// more instances than the answer can carry is not read to its end.
#include "meltic/CWMIHandler_win.h"
#include "meltic/TimeLimit_win.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using common::ComPtr;
using meltic::CDeadline;

namespace {

// An event nobody sets, to stand for a service that keeps a caller waiting.
class NeverSet {
public:
    void WaitFor(DWORD ms) const { WaitForSingleObject(m_event.get(), ms); }

private:
    common::UniqueEvent m_event{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

enum class Step {
    Give,   // one instance, the objects given in turn
    Quiet,  // "timed out" at once, as after a shorter wait of the service's own
    Hang,   // nothing for the whole time-out given, then "timed out"
    End,    // no more instances
    Fail,   // the call fails
};

// An enumerator that follows a script, then repeats one step for ever.
// It lives on the test's stack; reference counts are only counted.
class CScriptedEnumerator : public IEnumWbemClassObject {
public:
    CScriptedEnumerator(std::vector<Step> script, Step forever, std::vector<IWbemClassObject*> objects,
                        DWORD giveDelayMs = 0)
        : m_script(std::move(script)), m_forever(forever), m_objects(std::move(objects)), m_giveDelayMs(giveDelayMs)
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
            return WBEM_E_INVALID_PARAMETER;  // a wait for ever would hang this test: refuse it
        const Step step = m_next < m_script.size() ? m_script[m_next++] : m_forever;
        switch (step) {
        case Step::Give: {
            m_service.WaitFor(m_giveDelayMs);
            IWbemClassObject* pObject = m_objects[m_given++ % m_objects.size()];
            pObject->AddRef();
            apObjects[0] = pObject;
            *puReturned = 1;
            return WBEM_S_NO_ERROR;
        }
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
    std::vector<IWbemClassObject*> m_objects;
    DWORD m_giveDelayMs;
    std::size_t m_next = 0;
    std::size_t m_given = 0;
    ULONG m_refs = 1;
    std::vector<long> m_timeouts;
    NeverSet m_service;
};

// Objects of the system's WMI for the scripted enumerator to hand out: an
// instance named by its Name property, and a new blank instance of the same
// class, whose Name is null. COM must be initialised on the calling thread.
class SystemObjects {
public:
    SystemObjects()
    {
        ComPtr<IWbemLocator> pLocator;
        ComPtr<IWbemServices> pServices;
        ComPtr<IEnumWbemClassObject> pEnumerator;
        const common::UniqueBstr ns = common::AllocBstr(L"root\\cimv2");
        const common::UniqueBstr cls = common::AllocBstr(L"Win32_OperatingSystem");
        ULONG returned = 0;
        if (SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                       pLocator.put_void())) &&
            SUCCEEDED(
                pLocator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, pServices.put()))) {
            ComPtr<IWbemClassObject> pClass;
            if (SUCCEEDED(pServices->GetObject(cls.get(), 0, nullptr, pClass.put(), nullptr)) && pClass)
                pClass->SpawnInstance(0, m_pBlank.put());
            if (SUCCEEDED(pServices->CreateInstanceEnum(cls.get(), WBEM_FLAG_FORWARD_ONLY, nullptr, pEnumerator.put())))
                pEnumerator->Next(10000, 1, m_pInstance.put(), &returned);
        }
    }
    bool valid() const { return m_pInstance && m_pBlank; }
    IWbemClassObject* named() const { return m_pInstance.get(); }
    IWbemClassObject* unnamed() const { return m_pBlank.get(); }

private:
    ComPtr<IWbemClassObject> m_pInstance;
    ComPtr<IWbemClassObject> m_pBlank;
};

}  // namespace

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
         Step::End,
         0,
         1,
         2},
        {"a failure ends it with what was read", {Step::Give}, Step::Fail, 0, 1, 1},
        {"a service that stops answering", {Step::Give}, Step::Hang, 0, 0, 0},
        {"a service that never stops giving", {}, Step::Give, 20, 0, 0},
    };

    CWMIHandler handler;  // initialises COM for this thread
    const SystemObjects objects;
    ASSERT_TRUE(objects.valid());
    for (const auto& c : cases) {
        CScriptedEnumerator enumerator(c.script, c.forever, {objects.named()}, c.giveDelayMs);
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

TEST(QueryEntryLimit, ReadingStopsOnceTheAnswerIsFull)
{
    CWMIHandler handler;
    const SystemObjects objects;
    ASSERT_TRUE(objects.valid());
    CScriptedEnumerator one({Step::Give}, Step::End, {objects.named()});
    ASSERT_EQ(handler.ReadInstances(&one, CDeadline(GetTickCount(), 20000)), 1);
    const std::size_t perInstance = handler.GetEntries().size();
    ASSERT_GT(perInstance, 1u);

    // An enumeration that never ends, which the deadline would otherwise cut
    // to no answer at all.
    handler.SetEntryLimit(2 * perInstance + 1);
    CScriptedEnumerator endless({}, Step::Give, {objects.named()});
    EXPECT_EQ(handler.ReadInstances(&endless, CDeadline(GetTickCount(), 20000)), 1);
    EXPECT_EQ(handler.GetInstanceNames().size(), 3u) << "the instance that reaches the limit is read whole";
    EXPECT_EQ(handler.GetEntries().size(), 3 * perInstance);
}

TEST(InstanceNames, RepeatedNamesGetStarsUntilTheyAreNew)
{
    CWMIHandler handler;
    const SystemObjects objects;
    ASSERT_TRUE(objects.valid());
    IWbemClassObject* const unnamed = objects.unnamed();
    IWbemClassObject* const named = objects.named();
    CScriptedEnumerator enumerator({Step::Give, Step::Give, Step::Give, Step::Give, Step::Give, Step::Give}, Step::End,
                                   {unnamed, unnamed, named, unnamed, named, unnamed});
    ASSERT_EQ(handler.ReadInstances(&enumerator, CDeadline(GetTickCount(), 20000)), 1);
    const std::vector<std::string>& names = handler.GetInstanceNames();
    ASSERT_EQ(names.size(), 6u);
    const std::string os = names[2];
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(names, (std::vector<std::string>{"", "*", os, "**", os + "*", "***"}));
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
