#include "platform/Session.h"

#include "platform/Exception.h"
#include "platform/posix/Posix.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace zlt::platform {

namespace {

// A signal handler may do next to nothing: it writes a byte into a pipe whose other end the
// event loop watches, and the request is handled there.
int RequestPipe[2] = {-1, -1};

void SignalArrived(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(RequestPipe[1], &byte, 1);
    errno = saved;
}

std::function<void()>& EndHandler() {
    static std::function<void()> handler;
    return handler;
}

void RequestArrived() {
    char bytes[64];
    while (read(RequestPipe[0], bytes, sizeof bytes) > 0) {}
    if (const std::function<void()> handler = EndHandler()) handler();
}

} // namespace

void WatchEndRequests(std::function<void()> AOnEnd) {
    EndHandler() = std::move(AOnEnd);
    if (RequestPipe[0] >= 0) return;
    if (pipe2(RequestPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(
            QStringLiteral("Cannot watch for the end of the session: %1").arg(posix::SystemErrorText(errno)));
    // Lives as long as the process, like the handlers it serves.
    auto* notifier = new QSocketNotifier(RequestPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, &RequestArrived);
    struct sigaction action {};
    action.sa_handler = &SignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP})
        if (sigaction(signal, &action, nullptr) != 0)
            throw Exception(
                QStringLiteral("Cannot watch for the end of the session: %1").arg(posix::SystemErrorText(errno)));
}

void HoldSessionEnd(quintptr, const QString&) {}

} // namespace zlt::platform
