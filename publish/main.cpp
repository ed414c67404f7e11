// zlt-publish: one step from a folder to a published, signed release; and the check of a
// published release as a client sees it.

#include "common/Errors.h"
#include "platform/Console.h"
#include "publish/Publisher.h"
#include "publish/Verifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace zlt;
using namespace zlt::publish;

namespace {

// Printed for --help and when no arguments are given; it is the tool's only help text, so an
// option added in AddOptions must be described here too.
const char Usage[] = R"(zlt-publish: makes a release of the ZELT Updater from a folder.

  zlt-publish --from DIR --version 2.0.1 --app acme --channel Produccion|Pruebas
              --to SERVER_FOLDER [--key acme.key] [--script PHP|ASP] [--package acme.zip]
              [--expires 90d] [--force] [--allow-empty] [--url ADDRESS] [--keep 5]

writes into SERVER_FOLDER/<channel>/:
  <package>                  the ZIP of DIR's files (the same bytes for the same folder)
  <package>.manifest         the release's app, version, channel, time, expiry, and the
                             size and BLAKE2b hashes of the package and of each file
  <package>.minisig, <package>.manifest.minisig
                             with --key: minisign signatures, whose trusted comment is
                             "version:V channel:C app:A"
  checkUpdates.php|.asp      the check script, answering "Outdated" below the new version
Each file is written into a staging folder beside its place and checked; then the release in
place is copied into history/<its version>/, and the files are put in place so that a client
finds the old release whole, the new one whole, or no package (which an updater refuses before
it stops the application): the package goes away, its signature and manifest come, then the
package, then the script. On an error before that nothing is written; on one after it, the
message says what is live and how to finish or undo it. Ctrl-C ends it cleanly. history keeps
the --keep newest versions (5). Printed last: the check addresses, the script's and, for a
server that runs no scripts (a static server, a CDN), <package>.manifest's; whole with --url,
the http(s) address at which SERVER_FOLDER is served. Refused before anything is built:
  - a DIR without files, unless --allow-empty is given;
  - a version that is not newer than the one in the folder, unless --force is given
    (versions compare number by number: 2.10 is newer than 2.9);
  - a wrong password: a key with a password asks for it once, on the input.
Without --key the release is not signed, and a warning says that updaters with PUBKEY= in
their settings will refuse it.

  zlt-publish --verify SERVER_FOLDER/<channel> [--package NAME]
              --pubkey KEY | --cfi updater.cfi | --no-signatures

checks a published release as a client would: the manifest, the signatures against KEY (a
.pub file or its key line) or the PUBKEY= keys of an updater's settings file, the package and
each of its files against the manifest, and the check script's version. One line per check;
the exit code is 1 when any check failed, and when the signatures were not checked because
neither --pubkey nor --cfi was given; --no-signatures checks the rest alone (an unsigned
release).

  zlt-publish --restore VERSION --to SERVER_FOLDER --channel Produccion|Pruebas
              [--pubkey KEY | --cfi updater.cfi] [--keep 5]

puts the release kept in SERVER_FOLDER/<channel>/history/VERSION/ back in place, as a publish
puts a release (the one it replaces goes into history), and signs nothing again. Refused when
VERSION is not in history or its release does not pass the checks of --verify (its signatures
too, with --pubkey or --cfi).

Exit codes: 0 done, 1 failed (the cause is printed), 2 wrong command line.
)";

// Each valued option takes exactly one value, and the three flags take none. No descriptions are
// given because Usage, not the parser's generated help, is printed. An unknown option makes parse
// fail, which main turns into exit code 2.
void AddOptions(QCommandLineParser& AParser) {
    for (const char* name : {"from", "version", "app", "channel", "to", "key", "script", "package", "expires", "verify",
                             "pubkey", "cfi", "url", "restore", "keep"})
        AParser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : {"force", "allow-empty", "no-signatures"})
        AParser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    AParser.addOption(QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}));
}

// A value that is given but empty counts as missing, e.g. --version "". EConvertError is what main
// maps to exit code 2 with the hint to --help.
QString Required(const QCommandLineParser& AParser, const char* AName) {
    const QString value = AParser.value(QString::fromLatin1(AName));
    if (value.isEmpty()) throw EConvertError(QStringLiteral("--%1 is missing").arg(QLatin1String(AName)));
    return value;
}

// An absent --keep means 5 and 0 is allowed. A negative value, a non-numeric one, or one beyond
// int's range is a command-line error, e.g. --keep -1 or --keep five.
int Keep(const QCommandLineParser& AParser) {
    if (!AParser.isSet(QStringLiteral("keep"))) return 5;
    bool ok = false;
    const int keep = AParser.value(QStringLiteral("keep")).toInt(&ok);
    if (!ok || keep < 0) throw EConvertError(QStringLiteral("--keep must be a number of releases, 0 or more"));
    return keep;
}

// Script keeps TPublishOptions' default unless --script was given, while Package, Expires and Url
// are copied even when empty. The password callback defers the console prompt until the publisher
// asks for a key's password.
TPublishOptions PublishOptions(const QCommandLineParser& AParser) {
    TPublishOptions options;
    options.From = Required(AParser, "from");
    options.Version = Required(AParser, "version");
    options.App = Required(AParser, "app");
    options.Channel = Required(AParser, "channel");
    options.To = Required(AParser, "to");
    options.Key = AParser.value(QStringLiteral("key"));
    if (AParser.isSet(QStringLiteral("script"))) options.Script = AParser.value(QStringLiteral("script"));
    options.Package = AParser.value(QStringLiteral("package"));
    options.Expires = AParser.value(QStringLiteral("expires"));
    options.Force = AParser.isSet(QStringLiteral("force"));
    options.AllowEmpty = AParser.isSet(QStringLiteral("allow-empty"));
    options.Url = AParser.value(QStringLiteral("url"));
    options.Keep = Keep(AParser);
    options.Password = [](const QString& AKeyFile) {
        return platform::ReadSecretLine(QStringLiteral("Password of the key %1: ").arg(AKeyFile));
    };
    return options;
}

// Progress is printed only when the tenth changes: 5,300,000 of 10,000,000 bytes gives tenth 5 and
// "50%", and further calls within that tenth print nothing. A total of 0 counts as done (100%).
// shown starts at -1, so the first call always prints. shown is not reset between steps, so a step
// that starts in the tenth where the previous one ended prints nothing until it moves on.
int RunPublish(const QCommandLineParser& AParser) {
    const TPublishOptions options = PublishOptions(AParser);
    QTextStream out(stdout);
    int shown = -1; // the last tenth of the work reported
    Publish(
        options, [&out](const QString& ALine) { out << ALine << Qt::endl; },
        [](const QString& ALine) { QTextStream(stderr) << "zlt-publish: warning: " << ALine << Qt::endl; },
        [&out, &shown](const QString& AStep, std::int64_t ADone, std::int64_t ATotal) {
            const int tenth = ATotal > 0 ? static_cast<int>(ADone * 10 / ATotal) : 10;
            if (tenth == shown) return;
            shown = tenth;
            out << AStep << QStringLiteral(": %1% (%2 of %3 bytes)").arg(tenth * 10).arg(ADone).arg(ATotal) << Qt::endl;
        });
    return 0;
}

// --restore's value is taken as it stands rather than through Required; --pubkey together with
// --cfi is refused before Restore runs.
int RunRestore(const QCommandLineParser& AParser) {
    TRestoreOptions options;
    options.Version = AParser.value(QStringLiteral("restore"));
    options.Channel = Required(AParser, "channel");
    options.To = Required(AParser, "to");
    options.PubKey = AParser.value(QStringLiteral("pubkey"));
    options.Cfi = AParser.value(QStringLiteral("cfi"));
    options.Keep = Keep(AParser);
    if (!options.PubKey.isEmpty() && !options.Cfi.isEmpty())
        throw EConvertError(QStringLiteral("--pubkey and --cfi exclude each other"));
    QTextStream out(stdout);
    Restore(options, [&out](const QString& ALine) { out << ALine << Qt::endl; });
    return 0;
}

// A test seam: with ZLT_PUBLISH_TEST_PAUSE_AT=N (a step's number, or its words as the pause
// prints them) in the environment, a publish says so on its output before that step and waits
// there for a line on its input, its end or an interrupt, so that a test can kill or interrupt
// it at that step, or change the folder meanwhile.
void PauseForTests() {
    const QString at = qEnvironmentVariable("ZLT_PUBLISH_TEST_PAUSE_AT");
    if (at.isEmpty()) return;
    // The hook matches either the step's number, e.g. 3, or the exact words that PublishStep
    // passed for it.
    SetPublishStepHook([at](int AStep, const QString& AWhat) {
        if (at != QString::number(AStep) && at != AWhat) return;
        QTextStream(stdout) << "zlt-publish: paused before step " << AStep << ": " << AWhat << Qt::endl;
        // Goes on at a line on the input, its end, or an interrupt, which the next step sees; one
        // that came before the wait began is not missed. The reader stays behind when it is one.
        const auto read = std::make_shared<std::atomic<bool>>(false);
        std::thread([read] {
            // At most 15 characters of a line are read; a longer line still ends the wait and
            // leaves its rest on the input.
            char line[16];
            std::fgets(line, sizeof line, stdin);
            *read = true;
        }).detach();
        while (!*read && platform::Interruption().isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
}

// The options are checked against each other before any file is touched: --pubkey with --cfi, or
// --no-signatures with either of them, is a command-line error (exit 2). --channel is not read
// here, so the channel expected is always the folder's name. Each verdict line starts with a
// five-character tag so the check names line up. Only voVerified and voVerifiedUnsigned exit with
// 0.
int RunVerify(const QCommandLineParser& AParser) {
    TVerifyOptions options;
    options.Folder = AParser.value(QStringLiteral("verify"));
    options.PubKey = AParser.value(QStringLiteral("pubkey"));
    options.Cfi = AParser.value(QStringLiteral("cfi"));
    options.Package = AParser.value(QStringLiteral("package"));
    options.NoSignatures = AParser.isSet(QStringLiteral("no-signatures"));
    if (!options.PubKey.isEmpty() && !options.Cfi.isEmpty())
        throw EConvertError(QStringLiteral("--pubkey and --cfi exclude each other"));
    if (options.NoSignatures && !(options.PubKey.isEmpty() && options.Cfi.isEmpty()))
        throw EConvertError(QStringLiteral("--no-signatures excludes --pubkey and --cfi"));
    QTextStream out(stdout);
    const TVerifyOutcome outcome = VerifyRelease(options, [&out](TCheckVerdict AVerdict, const QString& ALine) {
        out << (AVerdict == TCheckVerdict::cvPassed   ? "OK   "
                : AVerdict == TCheckVerdict::cvFailed ? "FAIL "
                                                      : "SKIP ")
            << ALine << Qt::endl;
    });
    switch (outcome) {
    case TVerifyOutcome::voVerified: out << "verified: every check passed" << Qt::endl; return 0;
    case TVerifyOutcome::voVerifiedUnsigned:
        out << "verified without the signatures (--no-signatures): the other checks passed" << Qt::endl;
        return 0;
    case TVerifyOutcome::voSignaturesUnchecked:
        out << "NOT verified: the signatures were not checked (no --pubkey or --cfi; --no-signatures accepts an "
               "unsigned release)"
            << Qt::endl;
        return 1;
    // voFailed goes on to the lines after the switch, and so would any value the cases do not
    // name.
    case TVerifyOutcome::voFailed: break;
    }
    out << "NOT verified: a check failed" << Qt::endl;
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // The ZIP's entry times are converted to DOS times in the local zone: UTC makes them the
    // same on every machine.
    qputenv("TZ", "UTC0");
    const QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    AddOptions(parser);
    QTextStream error(stderr);
    // Parse errors, such as an unknown option or a valued option without its value, exit with 2.
    if (!parser.parse(QCoreApplication::arguments())) {
        error << "zlt-publish: " << parser.errorText() << "\n(zlt-publish --help tells how to use it)" << Qt::endl;
        return 2;
    }
    // Help is checked before any mode, so --help combined with other options only prints Usage.
    if (parser.isSet(QStringLiteral("help")) || QCoreApplication::arguments().size() == 1) {
        QTextStream(stdout) << Usage << Qt::flush;
        return 0;
    }
    try {
        // A verify returns before CatchInterrupts, so Ctrl-C during a verify is not caught the way
        // it is during a publish or a restore.
        if (parser.isSet(QStringLiteral("verify"))) return RunVerify(parser);
        // A publish or a restore ends cleanly on Ctrl-C: its staging removed, its lock let go.
        platform::CatchInterrupts();
        PauseForTests();
        // --restore takes precedence; any other command line is treated as a publish, whose
        // Required options then report what is missing.
        return parser.isSet(QStringLiteral("restore")) ? RunRestore(parser) : RunPublish(parser);
    } catch (const EConvertError& failure) {
        error << "zlt-publish: " << failure.Message() << "\n(zlt-publish --help tells how to use it)" << Qt::endl;
        return 2;
    } catch (const EPublishOutcome& failure) {
        error << "zlt-publish: " << failure.Message() << Qt::endl;
        return 1;
    } catch (const Exception& failure) {
        // Any other Exception from a publish or a restore means nothing changed, and the added
        // line says so; a verify adds nothing. When an interrupt came, "Interrupted" with the
        // interrupt's name replaces the message.
        const QString nothing = parser.isSet(QStringLiteral("verify"))    ? QString()
                                : parser.isSet(QStringLiteral("restore")) ? QStringLiteral("\nNothing was restored.")
                                                                          : QStringLiteral("\nNothing was published.");
        const QString interrupt = platform::Interruption();
        error << "zlt-publish: "
              << (interrupt.isEmpty() ? failure.Message() : QStringLiteral("Interrupted (%1)").arg(interrupt))
              << nothing << Qt::endl;
        return 1;
    }
}
