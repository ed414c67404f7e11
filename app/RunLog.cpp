#include "app/RunLog.h"

#include "common/Settings.h"
#include "common/Text.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zlt::app {

namespace {

const char* LevelName(TLogLevel ALevel) {
    switch (ALevel) {
    case TLogLevel::llInfo: return "INFO";
    case TLogLevel::llWarning: return "WARNING";
    case TLogLevel::llError: return "ERROR";
    }
    return "INFO";
}

// Every C0 and C1 control and every line or paragraph separator, written as "\xHH" or "\uHHHH":
// text from a server or a package can neither start a line of its own nor hide one (NEL, VT, FF,
// ESC...). A backslash stays as it is.
QString EscapeControls(const QString& AText) {
    QString text;
    text.reserve(AText.size());
    for (const QChar character : AText) {
        const char16_t code = character.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            text += QStringLiteral("\\x") + QString::number(code, 16).toUpper().rightJustified(2, u'0');
        else if (code == 0x2028 || code == 0x2029)
            text += QStringLiteral("\\u") + QString::number(code, 16).toUpper();
        else
            text += character;
    }
    return text;
}

// A user name and password in any address ("scheme://user:password@host"), valid or not.
QString MaskCredentials(QString AText) {
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    return AText.replace(userInfo, QStringLiteral("\\1***@"));
}

QByteArray FormatLine(TLogLevel ALevel, const QString& AText) {
    // One event, one line: a message's own breaks would split it.
    const QString text = EscapeControls(MaskCredentials(OneLine(AText)));
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(QChar(offset < 0 ? u'-' : u'+'))
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    return (now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + zone + u' ' + QLatin1String(LevelName(ALevel)) +
            u' ' + text + u'\n')
        .toUtf8();
}

// Appends ALine to AFileName, which first becomes AFileName.1 when the line would take it past
// the size limit; false when the line could not be written.
bool AppendRotated(const QString& AFileName, const QByteArray& ALine) {
    if (QFileInfo(AFileName).size() + ALine.size() > TRunLog::RotateBytes) {
        const QString older = AFileName + QStringLiteral(".1");
        QFile::remove(older);
        QFile::rename(AFileName, older);
    }
    return platform::AppendToRegularFile(AFileName, ALine).isEmpty();
}

// The user's own copy of a record that can't be written beside the updater (a folder the user
// may not change): in the user's data folder, never in a folder that others share.
QString UsersCopy(const QString& AFileName) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty()) return {};
    const QString ours = folder + QStringLiteral("/zlt-updater");
    if (!QDir().mkpath(ours)) return {};
    return ours + u'/' + QFileInfo(AFileName).fileName();
}

} // namespace

TRunLog::TRunLog(QString AFileName) : FFileName(std::move(AFileName)) {}

void TRunLog::Write(TLogLevel ALevel, const QString& AText) noexcept {
    try {
        const QByteArray line = FormatLine(ALevel, AText);
        if (AppendRotated(FFileName, line)) return;
        if (const QString copy = UsersCopy(FFileName); !copy.isEmpty() && AppendRotated(copy, line)) return;
        std::fputs(line.constData(), stderr);
    } catch (...) {
        // Nothing about a record may stop an update.
    }
}

TRunLog RunLog() { return TRunLog(FileBesideExecutable(QStringLiteral(".log"))); }

QString ParameterForLog(const QString& AParameter) {
    return AsciiUpperCase(AParameter).contains(QLatin1String("PWD=")) ? QStringLiteral("PWD=***") : AParameter;
}

} // namespace zlt::app
