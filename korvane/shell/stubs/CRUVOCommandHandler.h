// Stand-in for the bus handler until the library lands in this branch.
#pragma once
#include <string>
#include <vector>
#include "CRUVOParser.h"

struct HWND__;

// Each instance joins its thread's hidden message window, and the names it registers route posted
// and timed commands to OnExecute on that thread.
class CRUVOCommandHandler {
public:
    CRUVOCommandHandler();
    virtual ~CRUVOCommandHandler();
    // Receives the command's record; the value returned is what RVExecute returns.
    virtual int OnExecute(CRUVOParser* pParser) { return 0; }

    // Adds a lower-cased name. One handler may hold several names, and a later handler registering
    // the same name takes over the route.
    void SetHandlerName(const char* name);
    std::string GetHandlerName(int index) const;

    static int RVExecute(CRUVOParser* p);
    static int RVPostExecute(const char* sender, const char* target, const char* command,
                             const char* n1 = nullptr, const char* v1 = nullptr,
                             const char* n2 = nullptr, const char* v2 = nullptr);
    static void RVTimerExecute(const char* sender, const char* target, const char* command, int delay,
                               const char* timerName);
    // True while the name is registered, compared without regard to case.
    static bool RVValidHandler(const char* name);

    int PostExecute(const char* sender, const char* target, const char* command,
                    const char* n1 = nullptr, const char* v1 = nullptr,
                    const char* n2 = nullptr, const char* v2 = nullptr)
    {
        return RVPostExecute(sender, target, command, n1, v1, n2, v2);
    }
    void TimerExecute(const char* sender, const char* target, const char* command, int delay,
                      const char* timerName)
    {
        RVTimerExecute(sender, target, command, delay, timerName);
    }

private:
    // Names in the order SetHandlerName added them; GetHandlerName indexes this list and gives
    // empty when the index is out of range.
    std::vector<std::string> m_names;
    HWND__* m_hEmbed = nullptr;
};
