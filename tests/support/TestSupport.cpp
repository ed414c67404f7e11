/*
 * Implements the shared test fixtures: file and process helpers, minisign keys, a test CA,
 * wrappers for nginx, tinyproxy, php and the Python fault and cut servers, and guards for
 * process-wide state. Configured servers go through StartServer, which picks a free port, lets the
 * wrapper's callback write a configuration for that port, and polls until the port accepts or the
 * process ends; the Python servers instead report their own port on their first line of output.
 * Paths written into configurations or passed to the tools go through HostPath. Each guard changes
 * state in its constructor and puts it back in its destructor.
 */
#include "tests/support/TestSupport.h"

#include "tests/support/HostSide.h"

#include "platform/Network.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace zlt::test {

namespace {

// Throws instead of returning, so a fixture's constructor never leaves a half-built object;
// [[noreturn]] lets StartServer end after its loop without a return.
[[noreturn]] void Fail(const QString& AMessage) { throw std::runtime_error(AMessage.toStdString()); }

// Starts a server at a free port and waits until the port accepts connections. AConfigure
// writes the configuration for the port and returns the arguments. A port that someone else
// took meanwhile makes the server end at once; it is then tried again at another port.
quint16 StartServer(TServerProcess& AProcess, const QString& AProgram, const TTempDir& ADir,
                    const std::function<QStringList(quint16)>& AConfigure) {
    QString lastError;
    // Each attempt asks for a new free port, because the port from the previous attempt may be the
    // one that was taken.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = FreePort();
        const QStringList arguments = AConfigure(port);
        AProcess.Start(AProgram, arguments, ADir.File(QStringLiteral("stdout.log")),
                       ADir.File(QStringLiteral("stderr.log")));
        // The condition also stops when the process has ended, so a server that lost its port does
        // not cost the whole 20 seconds; the Running check afterwards tells a real start from that
        // early end.
        const bool ready = WaitFor([&] { return !AProcess.Running() || host::PortAccepts(port); }, 20000) &&
                           AProcess.Running();
        if (ready) return port;
        // The failed process is stopped before the next attempt. Since output is appended to
        // stderr.log, lastError holds the errors of every attempt so far, not just the last.
        AProcess.Stop();
        lastError = QString::fromLocal8Bit(ReadFile(ADir.File(QStringLiteral("stderr.log"))));
    }
    Fail(QStringLiteral("%1 did not start: %2").arg(AProgram, lastError));
}

QString LoopbackUrl(const QString& AScheme, quint16 APort, const QString& APath) {
    return QStringLiteral("%1://%2:%3%4")
        .arg(AScheme, host::LoopbackHost(AScheme == QLatin1String("https")), QString::number(APort), APath);
}

} // namespace

// The build's directory macros go through LocalPath, so the test program gets them as its own side
// names them.
QString SourceDir() { return host::LocalPath(QStringLiteral(ZLT_SOURCE_DIR)); }
QString BinDir() { return host::LocalPath(QStringLiteral(ZLT_BINARY_DIR "/bin")); }
QString SupportDir() { return SourceDir() + QStringLiteral("/tests/support"); }

QString InstallUpdater(const QString& AFolder, const QString& AName) {
    // For AFolder "/tmp/x" and AName "updater" this is "/tmp/x/updater", with ".exe" appended on
    // Windows.
    const QString program = AFolder + u'/' + AName + ProgramSuffix();
    const auto copy = [](const QString& AFrom, const QString& ATo) {
        QDir().mkpath(QFileInfo(ATo).path());
        if (!QFile::copy(AFrom, ATo)) Fail(QStringLiteral("cannot copy %1 to %2").arg(AFrom, ATo));
    };
    // The entry with an empty place is the program itself, copied under the chosen name; every
    // other file keeps its place below AFolder, with missing folders made first. QFile::copy does
    // not overwrite, so a target that already exists makes the copy fail and throws.
    for (const auto& [built, relative] : host::UpdaterFiles())
        copy(built, relative.isEmpty() ? program : AFolder + u'/' + relative);
    return program;
}

// --- files and processes -----------------------------------------------------------------

TTempDir::TTempDir() : FDir(QDir::tempPath() + QStringLiteral("/zlt-test-XXXXXX")) {
    // QTemporaryDir replaces the XXXXXX with random characters; isValid is false when the folder
    // could not be made.
    if (!FDir.isValid()) Fail(QStringLiteral("cannot create a temporary folder: %1").arg(FDir.errorString()));
}

QString TTempDir::Path() const { return FDir.path(); }
QString TTempDir::File(const QString& ARelative) const { return FDir.path() + u'/' + ARelative; }

// Missing parent folders are made first. The file is truncated, and a short write counts as a
// failure just like a failed open.
void WriteFile(const QString& APath, const QByteArray& AData) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(AData) != AData.size())
        Fail(QStringLiteral("cannot write %1: %2").arg(APath, file.errorString()));
}

QByteArray ReadFile(const QString& APath) {
    QFile file(APath);
    // Missing or unreadable files read as empty; the pollers of log and port files rely on this
    // while a server has not yet written them.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Fills a 1 MiB piece at a time and writes only as much of it as is left. For ASize 2,500,000 that
// is 1,048,576, then 1,048,576, then 402,848 bytes. The generator runs on without reset, so a file
// is a prefix of any longer file with the same seed; a size of 0 or less gives an empty file.
void WriteRandomFile(const QString& APath, std::int64_t ASize, std::uint32_t ASeed) {
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) Fail(QStringLiteral("cannot write %1").arg(APath));
    // splitmix64: fast enough for files of gigabytes, and the same bytes for the same seed.
    std::uint64_t state = ASeed;
    std::vector<std::uint64_t> piece(1 << 17); // 1 MiB
    std::int64_t left = ASize;
    while (left > 0) {
        for (auto& word : piece) {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
        const auto bytes = std::min<std::int64_t>(left,
                                                  static_cast<std::int64_t>(piece.size() * sizeof(std::uint64_t)));
        if (file.write(reinterpret_cast<const char*>(piece.data()), bytes) != bytes)
            Fail(QStringLiteral("cannot write %1: %2").arg(APath, file.errorString()));
        left -= bytes;
    }
}

QString Python3() { return host::Python(); }

bool HaveProgram(const QString& AProgram) { return !host::FindProgram(AProgram).isEmpty(); }

// Standard input is the null device, so a tool that reads input sees its end instead of waiting
// until the timeout. Both output channels are kept apart and read only after the process has
// ended.
int host::RunLocalProgram(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput,
                          QByteArray& AErrors, const QString& AWorkingDir, int ATimeoutMs) {
    QProcess process;
    process.setProgram(AProgram);
    process.setArguments(AArguments);
    if (!AWorkingDir.isEmpty()) process.setWorkingDirectory(AWorkingDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10000)) return -1;
    // On a timeout the process is killed and reaped for up to five seconds before -1 is returned;
    // its output is then dropped.
    if (!process.waitForFinished(ATimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (AOutput) *AOutput = process.readAllStandardOutput();
    AErrors = process.readAllStandardError();
    // A crash yields -1 rather than whatever exit code Qt reports for it.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Wraps the side-specific runner and reports errors of a nonzero run, including -1, on the test's
// standard error; a run that printed no errors prints nothing.
int RunProgram(const QString& AProgram, const QStringList& AArguments, QByteArray* AOutput, const QString& AWorkingDir,
               int ATimeoutMs) {
    QByteArray errors;
    const int code = host::RunProgram(AProgram, AArguments, AOutput, errors, AWorkingDir, ATimeoutMs);
    // Kept visible for the test log; callers decide whether the code is a failure.
    if (code != 0 && !errors.isEmpty())
        fprintf(stderr, "%s %s: %s\n", qPrintable(AProgram), qPrintable(AArguments.join(u' ')), errors.constData());
    return code;
}

// The label is placed into a fixed sentence that ends with a carriage return and a line feed, as
// the guard chain writes its lines.
QString GuardLine(const char* ALabel) {
    return QString::fromUtf8("Error al ejecutar la funci\u00F3n %1.\r\n").arg(QString::fromUtf8(ALabel));
}

// zip runs inside AFolder and adds ".", so the entries are named relative to it. The archive's
// path is made absolute because the working directory changes, and an older archive is removed
// first so that zip builds a new one instead of adding to it. For example, options {"-0"} give
// "zip -q -r -0 /abs/out.zip .".
int ZipFolder(const QString& AFolder, const QString& AZipFile, const QStringList& AOptions) {
    QDir().mkpath(QFileInfo(AZipFile).path());
    QFile::remove(AZipFile);
    return RunProgram(QStringLiteral("zip"),
                      QStringList{QStringLiteral("-q"), QStringLiteral("-r")} + AOptions +
                          QStringList{QFileInfo(AZipFile).absoluteFilePath(), QStringLiteral(".")},
                      nullptr, AFolder);
}

// The condition is checked before the clock, so it is always tried at least once, even with a
// timeout of 0. Between tries the loop handles Qt events when an application object exists, so
// that queued signals can make the condition true, and then sleeps 10 ms.
bool WaitFor(const std::function<bool()>& ACondition, int ATimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (ACondition()) return true;
        if (timer.elapsed() >= ATimeoutMs) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

// --- minisign ----------------------------------------------------------------------------

TMinisignKey::TMinisignKey() {
    // Missing minisign throws here, so a test that should skip instead has to check with
    // ZLT_REQUIRE_PROGRAM first. -G makes the pair, -p and -s name the two files in the key's own
    // folder.
    if (!HaveProgram(QStringLiteral("minisign"))) Fail(QStringLiteral("minisign is not installed"));
    if (RunProgram(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                                                FDir.File(QStringLiteral("key.pub")), QStringLiteral("-s"),
                                                FDir.File(QStringLiteral("key.sec"))}) != 0)
        Fail(QStringLiteral("minisign -G failed"));
}

// The whole file is trimmed before it is split, so a trailing newline leaves no empty last line;
// the key itself is the last line.
QString TMinisignKey::PublicKeyLine() const {
    const QList<QByteArray> lines = ReadFile(FDir.File(QStringLiteral("key.pub"))).trimmed().split('\n');
    return QString::fromLatin1(lines.last().trimmed());
}

// -x names the signature file, which defaults to AFile with ".minisig" appended; -l asks for the
// legacy form.
void TMinisignKey::Sign(const QString& AFile, bool ALegacy, const QString& ASignatureFile) const {
    QStringList arguments{QStringLiteral("-S"),
                          QStringLiteral("-s"),
                          FDir.File(QStringLiteral("key.sec")),
                          QStringLiteral("-m"),
                          AFile,
                          QStringLiteral("-x"),
                          ASignatureFile.isEmpty() ? AFile + QStringLiteral(".minisig") : ASignatureFile};
    if (ALegacy) arguments.append(QStringLiteral("-l"));
    QByteArray output;
    if (RunProgram(QStringLiteral("minisign"), arguments, &output) != 0)
        Fail(QStringLiteral("minisign -S failed: ") + QString::fromUtf8(output));
}

// No -x is given here, so minisign chooses the signature's name itself; -t sets the trusted
// comment.
void TMinisignKey::SignWithComment(const QString& AFile, const QString& ATrustedComment) const {
    QByteArray output;
    if (RunProgram(QStringLiteral("minisign"),
                   {QStringLiteral("-S"), QStringLiteral("-s"), SecretKeyFile(), QStringLiteral("-t"), ATrustedComment,
                    QStringLiteral("-m"), AFile},
                   &output) != 0)
        Fail(QStringLiteral("minisign -S failed: ") + QString::fromUtf8(output));
}

// --- certificates ------------------------------------------------------------------------

TTestCa::TTestCa(const QStringList& AHostNames) {
    // Every file of the CA lives in the object's own folder and goes with it.
    if (!HaveProgram(QStringLiteral("openssl"))) Fail(QStringLiteral("openssl is not installed"));
    CaFile = FDir.File(QStringLiteral("ca.pem"));
    CertFile = FDir.File(QStringLiteral("server.pem"));
    KeyFile = FDir.File(QStringLiteral("server.key"));
    const QString caKey = FDir.File(QStringLiteral("ca.key"));
    const QString request = FDir.File(QStringLiteral("server.csr"));
    const QString config = FDir.File(QStringLiteral("openssl.cnf"));
    // An own configuration, so that the machine's openssl.cnf adds nothing unexpected.
    WriteFile(config, QStringLiteral("[req]\n"
                                     "distinguished_name = dn\n"
                                     "prompt = no\n"
                                     "[dn]\n"
                                     "CN = ZLT Test CA\n"
                                     "[ca_ext]\n"
                                     "basicConstraints = critical,CA:TRUE\n"
                                     "keyUsage = critical,keyCertSign,cRLSign\n"
                                     "subjectKeyIdentifier = hash\n"
                                     "[server_ext]\n"
                                     "basicConstraints = CA:FALSE\n"
                                     "keyUsage = critical,digitalSignature\n"
                                     "extendedKeyUsage = serverAuth\n"
                                     "subjectKeyIdentifier = hash\n"
                                     "authorityKeyIdentifier = keyid\n"
                                     "subjectAltName = %1\n")
                          .arg(AHostNames.join(u','))
                          .toUtf8());
    const QString openssl = QStringLiteral("openssl");
    // The system's key options go only to the two steps that make new keys, not to the signing
    // step.
    const QStringList newKey = sys::NewKeyOptions();
    // The order matters: a self-signed CA certificate with its new key; then the server key and
    // its signing request; then the CA signs the request with the server extensions. The last step
    // reads the outputs of the first two. The serial is random in the range from 1 to just below
    // 0x7fffffff.
    const QList<QStringList> steps{
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), config,
                    QStringLiteral("-extensions"), QStringLiteral("ca_ext"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=ZLT Test CA"), QStringLiteral("-days"), QStringLiteral("3650"),
                    QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), CaFile} +
            newKey,
        QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), config,
                    QStringLiteral("-subj"), QStringLiteral("/CN=zlt-test-server"), QStringLiteral("-keyout"), KeyFile,
                    QStringLiteral("-out"), request} +
            newKey,
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                    QStringLiteral("-CA"), CaFile, QStringLiteral("-CAkey"), caKey, QStringLiteral("-set_serial"),
                    QString::number(QRandomGenerator::global()->bounded(1, 0x7fffffff)), QStringLiteral("-days"),
                    QStringLiteral("825"), QStringLiteral("-extfile"), config, QStringLiteral("-extensions"),
                    QStringLiteral("server_ext"), QStringLiteral("-out"), CertFile},
    };
    for (const QStringList& step : steps) {
        // Each step runs inside the CA's folder, and the first one that fails stops the
        // construction with an error naming its arguments.
        if (RunProgram(openssl, step, nullptr, FDir.Path()) != 0)
            Fail(QStringLiteral("openssl %1 failed").arg(step.join(u' ')));
    }
}

// --- nginx -------------------------------------------------------------------------------

TNginx::TNginx(const QString& ARoot, const TNginxOptions& AOptions) : FHttps(AOptions.Ca != nullptr) {
    // Logs, the pid file, the temporary paths and the configuration all lie in the server's
    // folder.
    const QString dir = FDir.Path();
    // The configuration puts nginx's temporary paths below this tmp folder.
    QDir().mkpath(FDir.File(QStringLiteral("tmp")));
    const QString config = FDir.File(QStringLiteral("nginx.conf"));
    // The callback runs once per attempt and rewrites the configuration for that attempt's port.
    // It captures locals and arguments by reference, which holds because StartServer returns
    // before the constructor does. FHttps is already set by the initializer list.
    FPort = StartServer(FProcess, QStringLiteral("nginx"), FDir, [&](quint16 APort) {
        QString text;
        // Workers would otherwise run as nobody and could not read our private folders.
        if (host::IsRoot()) text += QStringLiteral("user root;\n");
        text += QStringLiteral("daemon off;\n"
                               "worker_processes 1;\n"
                               "pid %1/nginx.pid;\n"
                               "error_log %1/error.log info;\n"
                               "events { worker_connections 256; }\n"
                               "http {\n"
                               "  include /etc/nginx/mime.types;\n"
                               "  default_type application/octet-stream;\n"
                               "  log_format zlt '$request $status $body_bytes_sent';\n"
                               "  access_log %1/access.log zlt;\n"
                               "  client_body_temp_path %1/tmp/body;\n"
                               "  proxy_temp_path %1/tmp/proxy;\n"
                               "  fastcgi_temp_path %1/tmp/fastcgi;\n"
                               "  uwsgi_temp_path %1/tmp/uwsgi;\n"
                               "  scgi_temp_path %1/tmp/scgi;\n"
                               "  sendfile on;\n"
                               "  tcp_nopush on;\n"
                               "  server {\n"
                               "    listen 127.0.0.1:%2%3;\n"
                               "    root %4;\n")
                    .arg(HostPath(dir), QString::number(APort),
                         QString(FHttps ? QStringLiteral(" ssl") : QString()) +
                             (AOptions.Http2 ? QStringLiteral(" http2") : QString()),
                         HostPath(ARoot));
        // Certificate and key come from the CA given in the options; SslProtocols goes in as it
        // stands.
        if (FHttps) {
            text += QStringLiteral("    ssl_certificate %1;\n"
                                   "    ssl_certificate_key %2;\n"
                                   "    ssl_protocols %3;\n")
                        .arg(HostPath(AOptions.Ca->CertFile), HostPath(AOptions.Ca->KeyFile), AOptions.SslProtocols);
        }
        // Empty options add no line, so nginx's own defaults hold.
        if (!AOptions.LimitRate.isEmpty()) text += QStringLiteral("    limit_rate %1;\n").arg(AOptions.LimitRate);
        if (!AOptions.ExtraServerConfig.isEmpty()) text += AOptions.ExtraServerConfig + u'\n';
        text += QStringLiteral("  }\n}\n");
        WriteFile(config, text.toUtf8());
        // -e sends nginx's own error log into the folder too, beside the error_log that the
        // configuration names.
        return QStringList{QStringLiteral("-c"), HostPath(config), QStringLiteral("-e"),
                           HostPath(FDir.File(QStringLiteral("error.log")))};
    });
}

TNginx::~TNginx() = default;

// The scheme follows whether a CA was given; the host part comes from LoopbackHost.
QString TNginx::Url(const QString& APath) const {
    return LoopbackUrl(FHttps ? QStringLiteral("https") : QStringLiteral("http"), FPort, APath);
}

// Empty until nginx has written the log file.
QString TNginx::AccessLog() const { return QString::fromUtf8(ReadFile(FDir.File(QStringLiteral("access.log")))); }

// --- tinyproxy ---------------------------------------------------------------------------

TTinyProxy::TTinyProxy(const QString& AUser, const QString& APassword) {
    const QString config = FDir.File(QStringLiteral("tinyproxy.conf"));
    FPort = StartServer(FProcess, QStringLiteral("tinyproxy"), FDir, [&](quint16 APort) {
        // No ConnectPort line: CONNECT is allowed to every port.
        WriteFile(config, QStringLiteral("Port %1\n"
                                         "Listen 127.0.0.1\n"
                                         "Timeout 60\n"
                                         "MaxClients 32\n"
                                         "Allow 127.0.0.1\n"
                                         "BasicAuth %2 %3\n"
                                         "LogFile \"%4\"\n"
                                         "LogLevel Info\n"
                                         "DisableViaHeader Yes\n")
                              .arg(QString::number(APort), AUser, APassword,
                                   HostPath(FDir.File(QStringLiteral("tinyproxy.log"))))
                              .toUtf8());
        return QStringList{QStringLiteral("-d"), QStringLiteral("-c"), HostPath(config)};
    });
}

TTinyProxy::~TTinyProxy() = default;

int TTinyProxy::RequestsSeen() const {
    // tinyproxy logs this line once it has passed a request on to its server; refused
    // requests never get that far.
    return static_cast<int>(
        ReadFile(FDir.File(QStringLiteral("tinyproxy.log"))).count("Established connection to host"));
}

// --- php ---------------------------------------------------------------------------------

TPhpServer::TPhpServer(const QString& ARoot) {
    // PHP's built-in server listens on the port given and serves ARoot as its document root; no
    // configuration file is written.
    FPort = StartServer(FProcess, QStringLiteral("php"), FDir, [&](quint16 APort) {
        return QStringList{QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(APort), QStringLiteral("-t"),
                           HostPath(ARoot)};
    });
}

TPhpServer::~TPhpServer() = default;

QString TPhpServer::Url(const QString& APath) const { return LoopbackUrl(QStringLiteral("http"), FPort, APath); }

// --- fault server ------------------------------------------------------------------------

namespace {

// Starts one of the support folder's Python servers, which bind a port of the system's choice
// and tell it on their first line; returns the port.
quint16 StartScriptServer(TServerProcess& AProcess, const TTempDir& ADir, const QString& AScript,
                          const QStringList& AArguments) {
    // The script's standard output goes into this file, so its first line is the port it chose.
    const QString portFile = ADir.File(QStringLiteral("port.txt"));
    AProcess.Start(host::Python(), QStringList{HostPath(SupportDir() + u'/' + AScript)} + AArguments, portFile,
                   ADir.File(QStringLiteral("stderr.log")));
    // The wait ends on a complete line or on the process's end; reading the file once more tells
    // which, and anything without a line is a failed start.
    if (!WaitFor([&] { return ReadFile(portFile).contains('\n') || !AProcess.Running(); }, 20000) ||
        !ReadFile(portFile).contains('\n')) {
        AProcess.Stop();
        Fail(QStringLiteral("%1 did not start: %2")
                 .arg(AScript, QString::fromLocal8Bit(ReadFile(ADir.File(QStringLiteral("stderr.log"))))));
    }
    bool ok = false;
    // The whole file, trimmed, must be the number: "40123\n" gives 40123, while text, 0 or values
    // above 65535 fail.
    const uint port = ReadFile(portFile).trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) Fail(QStringLiteral("%1 named no port").arg(AScript));
    return static_cast<quint16>(port);
}

} // namespace

TFaultServer::TFaultServer(const QString& ARoot) {
    // The request log's path comes first and the root folder second; without a root only the log
    // is passed.
    QStringList arguments{HostPath(FDir.File(QStringLiteral("requests.log")))};
    if (!ARoot.isEmpty()) arguments << HostPath(ARoot);
    FPort = StartScriptServer(FProcess, FDir, QStringLiteral("fault_server.py"), arguments);
}

TCutProxy::TCutProxy(quint16 AUpstreamPort, const QList<std::int64_t>& ACuts) {
    QStringList cuts;
    // For example cuts {100, 5000} go to the script as "100,5000"; an empty list sends an empty
    // argument.
    for (const std::int64_t cut : ACuts) cuts << QString::number(cut);
    FPort = StartScriptServer(FProcess, FDir, QStringLiteral("cut_proxy.py"),
                              {QString::number(AUpstreamPort), cuts.join(u','),
                               HostPath(FDir.File(QStringLiteral("connections.log")))});
}

TCutProxy::~TCutProxy() = default;

QStringList TCutProxy::Connections() const {
    // Empty parts are skipped, so a trailing newline adds no entry, and a missing log gives an
    // empty list.
    return QString::fromUtf8(ReadFile(FDir.File(QStringLiteral("connections.log")))).split(u'\n', Qt::SkipEmptyParts);
}

TFaultServer::~TFaultServer() = default;

QString TFaultServer::Url(const QString& APath) const { return LoopbackUrl(QStringLiteral("http"), FPort, APath); }

QStringList TFaultServer::RequestLines() const {
    // One entry per non-empty log line, in the order the server wrote them; empty before the log
    // exists.
    return QString::fromUtf8(ReadFile(FDir.File(QStringLiteral("requests.log")))).split(u'\n', Qt::SkipEmptyParts);
}

// --- process-wide state --------------------------------------------------------------------

TScopedConnectedState::TScopedConnectedState(std::optional<bool> AState) { platform::ForceConnectedState(AState); }

// Always restores the program-wide state, not what was in force before the guard.
TScopedConnectedState::~TScopedConnectedState() { platform::ForceConnectedState(ProgramConnectedState); }

TScopedEnvironmentVariable::TScopedEnvironmentVariable(const char* AName, const std::optional<QByteArray>& AValue)
    : FName(AName) {
    // A variable that is set but empty is saved as an empty value and comes back set; one that was
    // unset stays unsaved and is unset again.
    if (qEnvironmentVariableIsSet(AName)) FSaved = qgetenv(AName);
    if (AValue)
        qputenv(AName, *AValue);
    else
        qunsetenv(AName);
}

TScopedEnvironmentVariable::~TScopedEnvironmentVariable() {
    if (FSaved)
        qputenv(FName.constData(), *FSaved);
    else
        qunsetenv(FName.constData());
}

// With an override "/a/x" in force, clearing it shows the real path, which differs, so "/a/x" is
// kept. Without an override the path is unchanged and FPrevious stays empty, which the
// destructor's empty override turns back into the real path.
TScopedExecutablePath::TScopedExecutablePath(const QString& APath) {
    // Only the effective path can be read: without the override for a moment it shows whether
    // the one in force was an override at all.
    const QString current = platform::ExecutablePath();
    platform::SetExecutablePathOverride(QString());
    if (platform::ExecutablePath() != current) FPrevious = current;
    platform::SetExecutablePathOverride(APath);
}

TScopedExecutablePath::~TScopedExecutablePath() { platform::SetExecutablePathOverride(FPrevious); }

// ExePath reads FDir and FExeName, which are built before FPath. "updater" gives "<temporary
// folder>/updater".
TExeFolder::TExeFolder(const QString& AExeName) : FExeName(AExeName), FPath(ExePath()) {}

QString TExeFolder::Folder() const { return FDir.Path(); }
QString TExeFolder::ExePath() const { return FDir.File(FExeName); }

// Only the last suffix is replaced: "updater.exe" and "updater" both give "updater.cfi", and
// "a.b.exe" gives "a.b.cfi".
QString TExeFolder::SettingsFile() const {
    const QString suffix = QFileInfo(FExeName).suffix();
    const QString base = suffix.isEmpty() ? FExeName : FExeName.chopped(suffix.size() + 1);
    return FDir.File(base + QStringLiteral(".cfi"));
}

} // namespace zlt::test
