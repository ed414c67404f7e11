#pragma once

// The system's sockets under TLoopbackSocket: BSD sockets (posix/Sockets.cpp) or Winsock
// (win32/Sockets.cpp). A socket is a qintptr; -1 is none.

#include <QtGlobal>

namespace zlt::test::native {

qintptr OpenSocket(); // a TCP socket over IPv4, or -1
void CloseSocket(qintptr ASocket);
bool ConnectLoopback(qintptr ASocket, quint16 APort);
// Binds to 127.0.0.1 on a port the system chooses and returns it; 0 when it can't.
quint16 BindLoopback(qintptr ASocket);
void SetReceiveTimeout(qintptr ASocket, int AMilliseconds);
// Bytes sent or received by one call; 0 or less when the connection failed or ended.
qint64 Send(qintptr ASocket, const char* AData, qint64 ASize);
qint64 Receive(qintptr ASocket, char* ABuffer, qint64 ASize);

} // namespace zlt::test::native
