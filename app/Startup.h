#pragma once

#include <QString>
#include <QStringList>

namespace zlt::app {

// The whole start-up: single-copy check, the end without parameters, parsing, the window and
// the event loop, then the verdict on a new version on trial. Returns the exit code (TExitCode).
int RunStartup(int argc, char** argv);

// "--help" or "--version" as the only parameter: the usage, or the version, on standard output,
// and in a box where a windowed program has no console. Nothing is read, made or started. true
// when AParameters were such a request and it is answered.
bool AnswerInformationRequest(const QStringList& AParameters);

// Whether the run may go on in AFolder, the updater's own folder: it must be able to make and
// rename files there, as the installation does. When it can't (an application under Program
// Files and a user without the rights to change it), nothing has been stopped yet, and nothing
// will be: the updater asks the system to start it once more with administrator rights and
// AParameters, and this copy ends. Where that start is refused or impossible, the run ends
// too. The record says which. Done before the single-copy lock, which is itself a file there.
// The elevated start carries ElevatedMarker among its parameters, and is asked for once: a copy
// started so that still can't write ends with an ERROR and asks for nothing.
bool EnsureWritableFolder(const QString& AFolder, const QStringList& AParameters);

// The parameter that the updater gives the copy of itself that it starts with administrator
// rights; it is the updater's alone, and no run setting.
inline constexpr char ElevatedMarker[] = "/ZLT-ELEVATED";

} // namespace zlt::app
