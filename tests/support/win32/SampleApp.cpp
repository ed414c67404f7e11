#include "tests/support/sample_app/SampleSystem.h"

#include <windows.h>

#include <cstdlib>

namespace zlt::sample {

void Hold(const QString& AFileName) {
    // No FILE_SHARE_DELETE: the file can be neither renamed nor deleted while it is open.
    static HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(AFileName.utf16()), GENERIC_READ,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    static_cast<void>(handle);
}

void Crash() {
    // No crash dialog nor debugger that would wait for someone: the last filter ends the
    // process with the exception's code, as a crashing program ends for its parent.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

QString UpdaterName() { return QStringLiteral("updater.exe"); }

} // namespace zlt::sample
