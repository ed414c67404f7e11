// Acme, an application that keeps itself up to date with the web updater component. At start-up
// it asks the server whether a newer version exists; when one does, it hands over to the updater
// beside it as it ends. The updater then stops every copy of Acme, installs the new version and
// starts Acme again with Upd=1.
//
//   acme                 checks, shows its window, hands over when the window is closed
//   acme --no-window     checks and hands over at once (a scheduled check)
//   acme Upd=1           started by the updater after an update: no check
#include "webupdater/WebUpdater.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <exception>

namespace {

const QString Version = QStringLiteral(ACME_VERSION);

void Say(const QString& AText) { std::fprintf(stderr, "acme: %s\n", qUtf8Printable(AText)); }

// The check script's address comes from the updater's settings file beside the program, so that
// both ask the same server: SERVER1 + PATHUPD + "/Produccion/" + FILEPHP.
QString CheckAddress(const QString& AFolder) {
    QSettings settings(AFolder + QStringLiteral("/updater.cfi"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("UPDATE"));
    return settings.value(QStringLiteral("SERVER1")).toString() + settings.value(QStringLiteral("PATHUPD")).toString() +
           QStringLiteral("/Produccion/") + settings.value(QStringLiteral("FILEPHP")).toString();
}

// true when the server has a newer version than this one. Never throws: an update check that
// fails only means that no newer version is known now.
bool NewerVersionExists(const QString& AFolder) {
    using namespace zlt::webupdater;
    TZLTWebUpdater updater(nullptr);
    updater.SetPCheckUrl(CheckAddress(AFolder));
    updater.SetPVersionNumber(Version);
    updater.SetPApplicationName(QStringLiteral("Acme"));
    updater.OnLog = [](TZLTWebUpdater*, TLogLevel, const QString& AText) { Say(AText); };
    return updater.CheckForUpdatesRest();
}

// The updater stops Acme before it installs, so Acme starts it as the very last thing, with no
// file of its folder still open. Only the updater in Acme's own folder is started, never one found
// elsewhere on the search path.
void HandOverToUpdater(const QString& AFolder) {
    const QString updater = QStandardPaths::findExecutable(QStringLiteral("updater"), {AFolder});
    if (updater.isEmpty()) {
        Say(QStringLiteral("no updater in %1: the update waits").arg(AFolder));
        return;
    }
    if (!QProcess::startDetached(updater, {QStringLiteral("VER=") + Version}, AFolder)) {
        Say(QStringLiteral("%1 could not be started: the update waits").arg(updater));
        return;
    }
    Say(QStringLiteral("handed over to %1 VER=%2").arg(updater, Version));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Just updated: a check now would find nothing new, or start the updater again at once.
    const bool updated = arguments.contains(QStringLiteral("Upd=1"), Qt::CaseInsensitive);
    const bool newer = !updated && NewerVersionExists(folder);
    const QString state = updated ? QStringLiteral("updated just now")
                          : newer ? QStringLiteral("a newer version is installed when Acme ends")
                                  : QStringLiteral("no newer version");
    Say(QStringLiteral("Acme %1: %2").arg(Version, state));

    int code = 0;
    if (!arguments.contains(QStringLiteral("--no-window"))) {
        QLabel window(QStringLiteral("Acme %1\n%2").arg(Version, state));
        window.setMargin(24);
        window.show();
        code = QApplication::exec();
    }
    if (newer) HandOverToUpdater(folder);
    return code;
}
