#include "CAutoThreadInit.h"

// There is no per-thread database engine to start in this build; the switch is
// kept so programs that set it behave the same, and the object stays the hook
// for per-thread start-up of the engine threads.
bool CAutoThreadInit::m_bInitDao = false;

CAutoThreadInit::CAutoThreadInit() {}
CAutoThreadInit::CAutoThreadInit(const CAutoThreadInit&) {}
CAutoThreadInit& CAutoThreadInit::operator=(const CAutoThreadInit&)
{
    return *this;
}
CAutoThreadInit::~CAutoThreadInit() {}

void CAutoThreadInit::InitDaoInit(bool bInit)
{
    // Only ever switched on for the rest of the process.
    if (bInit)
        m_bInitDao = true;
}
