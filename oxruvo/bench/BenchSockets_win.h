// The blocking client side of the socket benchmarks: a free loopback port
// and a connection to one.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "common/net/SocketHelpers.h"
#include "common/win/UniqueAny.h"

namespace benchnet {

// A loopback port that nothing listens on right now.
inline unsigned short FreePort()
{
    common::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = net::LoopbackAddress(0);
    bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    return net::LocalPort(s.get());
}

// A blocking connection with Nagle off; nTries attempts 20 ms apart, for a
// server that may still be starting to listen. Empty when none succeeded.
inline common::UniqueSocket ConnectTo(unsigned short nPort, int nTries = 1)
{
    for (int nTry = 0; nTry < nTries; ++nTry) {
        if (nTry > 0)
            Sleep(20);
        common::UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address = net::LoopbackAddress(nPort);
        if (s && connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            net::SetNoDelay(s.get());
            return s;
        }
    }
    return common::UniqueSocket();
}

}  // namespace benchnet
