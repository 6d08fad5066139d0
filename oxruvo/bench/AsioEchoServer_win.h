// A framed echo server on asio (IOCP): the peer a user would build instead of
// using the framed engine. Read the 8-byte header, read the payload, write
// both back, repeat.
#pragma once

// Starts serving on the port on a thread of its own; false if it could not.
bool StartAsioEchoServer(unsigned short nPort);
void StopAsioEchoServer();
