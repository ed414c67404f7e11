/*
 * Thin POSIX wrappers over IPv4 TCP sockets on the loopback address, each socket carried as a
 * qintptr descriptor. A caller opens a socket, binds it for a free port or connects it to one, may
 * set a receive timeout, then sends, receives and closes.
 */
#include "tests/support/NativeSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zlt::test::native {

namespace {

int Native(qintptr ASocket) { return static_cast<int>(ASocket); }

sockaddr_in LoopbackAddress(quint16 APort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

qintptr OpenSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
void CloseSocket(qintptr ASocket) { ::close(Native(ASocket)); }

bool ConnectLoopback(qintptr ASocket, quint16 APort) {
    const sockaddr_in address = LoopbackAddress(APort);
    return ::connect(Native(ASocket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

quint16 BindLoopback(qintptr ASocket) {
    // Port 0 lets the kernel pick a free port, read back through getsockname; 0 is also returned
    // on any failure.
    sockaddr_in address = LoopbackAddress(0);
    if (::bind(Native(ASocket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
    socklen_t length = sizeof address;
    if (::getsockname(Native(ASocket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void SetReceiveTimeout(qintptr ASocket, int AMilliseconds) {
    // Splits milliseconds into seconds and microseconds, so 2500 becomes 2 s and 500000 µs.
    const timeval timeout{AMilliseconds / 1000, (AMilliseconds % 1000) * 1000};
    ::setsockopt(Native(ASocket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

qint64 Send(qintptr ASocket, const char* AData, qint64 ASize) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with -1 instead of raising SIGPIPE.
    return ::send(Native(ASocket), AData, static_cast<size_t>(ASize), MSG_NOSIGNAL);
}

qint64 Receive(qintptr ASocket, char* ABuffer, qint64 ASize) {
    return ::recv(Native(ASocket), ABuffer, static_cast<size_t>(ASize), 0);
}

} // namespace zlt::test::native
