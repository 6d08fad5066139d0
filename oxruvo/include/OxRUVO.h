// Everything the library exports.
#pragma once

#include "CRUVOParser.h"
#include "CAutoThreadInit.h"
#if defined(_WIN32)
#include "CRUVOCommandHandler.h"
#include "CRUVOTimerWnd.h"
#include "CPLCallback.h"
#include "CRUVOBlockedSocket.h"
#include "CRAWBlockedSocket.h"
#endif
