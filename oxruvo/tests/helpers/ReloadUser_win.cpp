// A library that uses OxRUVO.dll, so a program that links neither can load and
// unload the bus again and again (OxRUVO.dll goes when its last user goes).
#include <windows.h>

#include "CRUVOCommandHandler.h"
#include "CRUVOTimerWnd.h"

namespace {

class CCounter : public CRUVOCommandHandler {
public:
    CCounter() { SetHandlerName("reloadcounter"); }
    int OnExecute(CRUVOParser*) override
    {
        ++m_nReceived;
        return 1;
    }
    int m_nReceived = 0;
};

// Runs this thread's messages until n records arrived or 5 s passed.
bool PumpUntil(const CCounter& counter, int n)
{
    const DWORD dwStart = GetTickCount();
    MSG msg;
    while (counter.m_nReceived < n) {
        if (GetTickCount() - dwStart > 5000)
            return false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

}  // namespace

// A posted command, a delayed command and a timer window's stored record, all
// received on this thread. 1 when all three arrived.
extern "C" __declspec(dllexport) int UseBus()
{
    CCounter counter;
    CRUVOCommandHandler::RVPostExecute("reload", "reloadcounter", "posted");
    CRUVOCommandHandler::RVTimerExecute("reload", "reloadcounter", "delayed", 10, "reload");
    if (!PumpUntil(counter, 2))
        return 0;

    CRUVOTimerWnd timers;
    if (!timers.Create())
        return 0;
    CRUVOParser stored("reload", "reloadcounter", "stored");
    CRUVOParser request("reload", "ruvotimer", "SetTimer");
    request.SetString("TIMERID", "t");
    request.SetInt("DELAY", 10);
    request.SetString("RUVO", stored.GetPacketData().c_str());
    CRUVOCommandHandler::RVExecute(&request);
    const bool bStored = PumpUntil(counter, 3);
    timers.DestroyWindow();
    return bStored ? 1 : 0;
}
