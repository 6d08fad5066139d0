// CAutoThreadInit: constructed first by every thread the socket engines start,
// so per-thread initialisation a program asked for runs on those threads too.
#pragma once

#include "OxRUVODefs.h"

class OXRUVO_API CAutoThreadInit {
public:
    CAutoThreadInit();
    CAutoThreadInit(const CAutoThreadInit&);
    CAutoThreadInit& operator=(const CAutoThreadInit&);
    virtual ~CAutoThreadInit();

    static void InitDaoInit(bool bInit);
    static bool m_bInitDao;
};
