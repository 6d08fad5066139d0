// Everything the library exports.
#pragma once

#include "CAutoThreadInit.h"
#include "CRUVOParser.h"
#include "CRUVOSocketHandler.h"
#include "RUVOFrame.h"
#if defined(_WIN32)
#include "CPLCallback.h"
#include "CQuenServerSock.h"
#include "CRAWBlockedSocket.h"
#include "CRUVOBlockedSocket.h"
#include "CRUVOCommandHandler.h"
#include "CRUVOSocketThread.h"
#include "CRUVOTimerWnd.h"
#include "CServerSock.h"
#endif
