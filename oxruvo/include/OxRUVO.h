// Everything the library exports.
#pragma once

#include "CRUVOParser.h"
#include "CAutoThreadInit.h"
#include "CRUVOSocketHandler.h"
#include "RUVOFrame.h"
#if defined(_WIN32)
#include "CRUVOCommandHandler.h"
#include "CRUVOTimerWnd.h"
#include "CPLCallback.h"
#include "CQuenServerSock.h"
#include "CRUVOSocketThread.h"
#include "CRUVOBlockedSocket.h"
#include "CRAWBlockedSocket.h"
#include "CServerSock.h"
#endif
