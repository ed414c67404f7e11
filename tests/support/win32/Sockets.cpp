/*
 * Winsock version of the native socket calls, for IPv4 TCP on the loopback address only.
 * OpenSocket starts Winsock before handing out a socket; the other calls take that handle as a
 * qintptr. Failures come back as -1 or 0 or false.
 */
#include "tests/support/NativeSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zlt::test::native {

namespace {

SOCKET Native(qintptr ASocket) { return static_cast<SOCKET>(ASocket); }

sockaddr_in LoopbackAddress(quint16 APort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// send and recv take an int length, so sizes above 2^30 are cut to 2^30 and one call may move
// fewer bytes than asked.
int Size(qint64 ASize) { return static_cast<int>(qMin<qint64>(ASize, 1 << 30)); }

} // namespace

qintptr OpenSocket() {
    // The function-local static runs WSAStartup once per process. If it fails, every later call
    // returns -1.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return -1;
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return socket == INVALID_SOCKET ? -1 : static_cast<qintptr>(socket);
}

void CloseSocket(qintptr ASocket) { ::closesocket(Native(ASocket)); }

bool ConnectLoopback(qintptr ASocket, quint16 APort) {
    const sockaddr_in address = LoopbackAddress(APort);
    return ::connect(Native(ASocket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

quint16 BindLoopback(qintptr ASocket) {
    // Port 0 makes the system pick a free port, which getsockname then reads back.
    sockaddr_in address = LoopbackAddress(0);
    if (::bind(Native(ASocket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
    int length = sizeof address;
    if (::getsockname(Native(ASocket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void SetReceiveTimeout(qintptr ASocket, int AMilliseconds) {
    // On Windows, SO_RCVTIMEO takes a DWORD of milliseconds, not a timeval.
    const DWORD timeout = static_cast<DWORD>(AMilliseconds);
    ::setsockopt(Native(ASocket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

qint64 Send(qintptr ASocket, const char* AData, qint64 ASize) { return ::send(Native(ASocket), AData, Size(ASize), 0); }

qint64 Receive(qintptr ASocket, char* ABuffer, qint64 ASize) {
    return ::recv(Native(ASocket), ABuffer, Size(ASize), 0);
}

} // namespace zlt::test::native
