#pragma once

// What the sample application does in the system's own way: tests/support/posix/SampleApp.cpp
// and tests/support/win32/SampleApp.cpp.

#include <QString>

namespace zlt::sample {

// Keeps AFileName open until the process ends, shared for reading only: on Windows nobody may
// rename or delete it meanwhile.
void Hold(const QString& AFileName);
// Ends the process by an access violation, as a crashing program ends for its parent (SIGSEGV;
// exception 0xC0000005 on Windows), with no dialog that would wait for someone and no core file.
[[noreturn]] void Crash();
// The updater's program name beside the application.
QString UpdaterName();

} // namespace zlt::sample
