/*
 * Wraps one native TCP socket in an object that opens it on construction, throws when it can't,
 * and closes it on destruction. The helpers below use short-lived instances: FreePort binds a
 * throwaway socket to let the system pick a loopback port and closes it again when the temporary
 * goes, and PortAccepts tries one connection.
 */
#include "tests/support/Sockets.h"

#include "tests/support/HostSide.h"
#include "tests/support/NativeSocket.h"
#include "tests/support/TestSupport.h"

#include <stdexcept>

namespace zlt::test {

TLoopbackSocket::TLoopbackSocket() : FSocket(native::OpenSocket()) {
    if (FSocket == -1) throw std::runtime_error("socket() failed");
}

TLoopbackSocket::~TLoopbackSocket() { native::CloseSocket(FSocket); }

bool TLoopbackSocket::Connect(quint16 APort) { return native::ConnectLoopback(FSocket, APort); }

quint16 TLoopbackSocket::BindFreePort() {
    const quint16 port = native::BindLoopback(FSocket);
    if (port == 0) throw std::runtime_error("bind() to a free port failed");
    return port;
}

void TLoopbackSocket::SetReceiveTimeout(int AMilliseconds) { native::SetReceiveTimeout(FSocket, AMilliseconds); }

// One Send call may pass fewer bytes than asked, so the loop resends the rest from the new offset
// until all are out or a call reports a failed or ended connection.
bool TLoopbackSocket::SendAll(const QByteArray& AData) {
    for (qsizetype sent = 0; sent < AData.size();) {
        const qint64 count = native::Send(FSocket, AData.constData() + sent, AData.size() - sent);
        if (count <= 0) return false;
        sent += count;
    }
    return true;
}

QByteArray TLoopbackSocket::ReceiveLine() {
    QByteArray answer;
    char buffer[65536];
    // Only data that ends in a newline stops the loop: a chunk "a\nb" goes on reading. An ended
    // connection, an error or the receive timeout returns what came so far, possibly a partial
    // line or nothing.
    while (!answer.endsWith('\n')) {
        const qint64 count = native::Receive(FSocket, buffer, static_cast<qint64>(sizeof buffer));
        if (count <= 0) break;
        answer.append(buffer, static_cast<qsizetype>(count));
    }
    return answer;
}

quint16 FreePort() { return TLoopbackSocket().BindFreePort(); }

bool host::PortAccepts(quint16 APort) { return TLoopbackSocket().Connect(APort); }

} // namespace zlt::test
