// The HTTP client against real peers on loopback: the fault server, nginx with a test CA, and
// tinyproxy with basic authentication.

#include "http/HttpClient.h"
#include "common/Errors.h"

#include "platform/Exception.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace zlt::test {

using namespace zlt::http;

namespace {

// Fixture for the HTTP tests: one fault server lives for the whole suite, and each test builds
// fresh clients against it, so no client settings, cookies or handlers carry over from one test
// into the next.
class HttpClientTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test; every Url() call below reads this pointer, so it is
    // only valid between this hook and the teardown.
    static void SetUpTestSuite() { FServer = new TFaultServer(); }
    // Deletes the server and leaves the pointer null in one step. HttpsTest inherits both hooks,
    // so its suite starts and stops its own server in the same static pointer, which
    // RedirectsNeverLeaveHttps reads.
    static void TearDownTestSuite() { delete std::exchange(FServer, nullptr); }

    // An absolute URL on the fault server for APath; the tests rely on its paths, for example
    // "/ok/10" answering with the body "0123456789".
    static QString Url(const QString& APath) { return FServer->Url(APath); }

    // A client as the component sets it up: redirects followed, its own headers.
    static std::unique_ptr<TZLTHttp> Client() {
        // No parent object is given, so the unique_ptr alone decides when the client goes.
        auto client = std::make_unique<TZLTHttp>(nullptr);
        // Turned on here as the component does; the Redirects test switches it off per case to see
        // the 302 itself.
        client->HandleRedirects = true;
        return client;
    }

    // The message of the Exception that AAction throws; nullopt when it throws none.
    template <typename TAction>
    static std::optional<QString> FailureOf(TAction&& AAction) {
        // Only Exception is caught: any other thrown type, such as TStop further down, passes
        // through FailureOf to the caller unchanged.
        try {
            AAction();
        } catch (const Exception& error) {
            return error.Message();
        }
        // Reached only when AAction returned, so has_value() on the result means "it failed".
        return std::nullopt;
    }

    // Defined inline in the class; null outside the suite hooks.
    static inline TFaultServer* FServer = nullptr;
};

// Each step checks the proxy's request counter, so a success reached by a direct connection can't
// pass for one through the proxy.
TEST_F(HttpClientTest, ProxyWithBasicAuthentication) {
    ZLT_REQUIRE_PROGRAM("tinyproxy");
    // The environment must neither send a direct request to a proxy nor let a request that
    // should use the proxy bypass it.
    const TScopedEnvironmentVariable httpProxy("http_proxy", "http://127.0.0.1:9");
    const TScopedEnvironmentVariable noProxy("no_proxy", "127.0.0.1,localhost");
    TTinyProxy proxy(QStringLiteral("zlt"), QStringLiteral("s3cret"));
    auto client = Client();
    // In order: use the proxy, host, port, user name, password; the credentials match the ones
    // tinyproxy was started with.
    client->ProxyParams = {true, QStringLiteral("127.0.0.1"), proxy.Port(), QStringLiteral("zlt"),
                           QStringLiteral("s3cret")};

    EXPECT_EQ(client->GetBytes(Url(QStringLiteral("/ok/100"))).size(), 100);
    // One plain GET through the proxy counts as one request there.
    EXPECT_EQ(proxy.RequestsSeen(), 1);

    TTestCa ca;
    TTempDir root;
    WriteFile(root.File(QStringLiteral("p.bin")), "through the tunnel");
    // HTTPS on the test CA: the client must tunnel through the proxy, which moves the counter from
    // 1 to 2.
    TNginx https(root.Path(), {&ca, QStringLiteral("TLSv1.2 TLSv1.3"), {}, {}});
    client->CaFile = ca.CaFile;
    EXPECT_EQ(client->GetBytes(https.Url(QStringLiteral("/p.bin"))), "through the tunnel");
    EXPECT_EQ(proxy.RequestsSeen(), 2);

    client->ProxyParams.Password = QStringLiteral("wrong");
    // A wrong password must fail, and the counter check below shows the proxy did not forward it.
    EXPECT_TRUE(FailureOf([&] { client->GetBytes(Url(QStringLiteral("/ok/100"))); }));
    client->ProxyParams.Username.clear();
    client->ProxyParams.Password.clear();
    // No credentials at all against a proxy that demands them fails as well.
    EXPECT_TRUE(FailureOf([&] { client->GetBytes(Url(QStringLiteral("/ok/100"))); }));
    EXPECT_EQ(proxy.RequestsSeen(), 2) << "a refused request was forwarded";

    // Host, port and credentials stay set; with the flag off they must be ignored and the request
    // goes straight to the server.
    client->ProxyParams.UseProxy = false;
    EXPECT_EQ(client->GetBytes(Url(QStringLiteral("/ok/100"))).size(), 100);
    EXPECT_EQ(proxy.RequestsSeen(), 2) << "with the proxy turned off the request must go direct";
}

// "/setcookie" makes the server set a cookie and "/needcookie" answers 403 unless it comes back,
// so a successful second request means the cookie travelled.
TEST_F(HttpClientTest, CookiesTravelOnlyThroughAStore) {
    struct TCase {
        const char* Name;
        bool Store;
        bool SecondClient; // the cookie goes out with another client of the same store
        bool Detach;       // the store is taken from the client before the next request
        bool Expected;
    };
    const TCase cases[] = {
        {"store, same client", true, false, false, true},
        {"store, another client", true, true, false, true},
        {"no store", false, false, false, false},
        {"store detached", true, false, true, false},
    };
    // A fresh store and fresh clients for each case, so a cookie from an earlier case can't reach
    // a later one.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the clients, so the clients are released first and the store outlives
        // both.
        TZLTCookieManager store(nullptr);
        auto first = Client();
        auto second = Client();
        if (c.Store) {
            first->SetCookieManager(&store);
            second->SetCookieManager(&store);
        }
        first->GetBytes(Url(QStringLiteral("/setcookie")));
        // Detaching after the cookie has been set checks that the client kept no copy of its own.
        if (c.Detach) first->SetCookieManager(nullptr);
        TZLTHttp& next = c.SecondClient ? *second : *first;
        const auto failure = FailureOf([&] { next.GetBytes(Url(QStringLiteral("/needcookie"))); });
        // True on both sides when "/needcookie" succeeded and the case expects the cookie to
        // arrive.
        EXPECT_EQ(!failure.has_value(), c.Expected) << failure.value_or(QString()).toStdString();
    }
}

// The store lives only inside the block; destroying it must clear the client's pointer, which the
// check right after the block reads.
TEST_F(HttpClientTest, AReleasedCookieStoreIsForgotten) {
    auto client = Client();
    {
        TZLTCookieManager store(nullptr);
        client->SetCookieManager(&store);
        client->GetBytes(Url(QStringLiteral("/setcookie")));
    }
    EXPECT_EQ(client->CookieManager(), nullptr);
    // The cookies went with the store, and the client works on without one.
    EXPECT_EQ(FailureOf([&] { client->GetBytes(Url(QStringLiteral("/needcookie"))); }),
              QStringLiteral("HTTP/1.1 403 Forbidden"));
    // The plain request afterwards shows the client goes on working with no store at all.
    EXPECT_EQ(client->GetBytes(Url(QStringLiteral("/ok/10"))), "0123456789");
}

// Per the cases, "/redirect/3" ends at a 200 with 100 bytes once more than two redirects are
// allowed, while "/loop" fails even at the usual 15.
TEST_F(HttpClientTest, Redirects) {
    struct TCase {
        const char* Path;
        bool Follow;
        int Maximum;
        const char* Failure; // part of the message; nullptr: 100 bytes arrive
    };
    const TCase cases[] = {
        {"/redirect/3", true, 15, nullptr},
        {"/redirect/3", false, 15, "HTTP/1.1 302"},
        {"/redirect/3", true, 2, "redirects"},
        {"/loop", true, 15, "redirects"},
    };
    for (const TCase& c : cases) {
        // The trace carries all three inputs, since the first three cases share one path.
        SCOPED_TRACE(testing::Message() << c.Path << " follow=" << c.Follow << " maximum=" << c.Maximum);
        auto client = Client();
        client->HandleRedirects = c.Follow;
        client->RedirectMaximum = c.Maximum;
        QByteArray body;
        const auto failure = FailureOf([&] { body = client->GetBytes(Url(QString::fromLatin1(c.Path))); });
        if (c.Failure == nullptr) {
            EXPECT_FALSE(failure) << failure->toStdString();
            EXPECT_EQ(body.size(), 100);
            // After following, ResponseCode reports the final answer, not the 302s on the way.
            EXPECT_EQ(client->ResponseCode(), 200);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_TRUE(failure->contains(QLatin1String(c.Failure))) << failure->toStdString();
        }
    }
}

// An error status must come out as an Exception whose message is the status line, while the sink
// and the progress handler stay untouched.
TEST_F(HttpClientTest, AnErrorStatusRaisesAndItsBodyReachesNobody) {
    struct TCase {
        const char* Path;
        const char* Message;
    };
    const TCase cases[] = {
        {"/status/404", "HTTP/1.1 404 Not Found"},
        {"/status/500", "HTTP/1.1 500 Internal Server Error"},
        {"/status/204", nullptr}, // 2xx without a body is a success
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        auto client = Client();
        QByteArray received;
        int events = 0;
        // Counts progress events; for 404 and 500 none may fire.
        client->OnWork = [&](TZLTHttp*, TWorkMode, std::int64_t) { ++events; };
        const auto failure = FailureOf([&] {
            // Collects whatever body reaches the sink; for an error status it must stay empty even
            // if the server sends one.
            client->Get(Url(QString::fromLatin1(c.Path)), [&](const char* AData, std::size_t ASize) {
                received.append(AData, static_cast<qsizetype>(ASize));
            });
        });
        if (c.Message == nullptr) {
            EXPECT_FALSE(failure);
        } else {
            EXPECT_EQ(failure, QString::fromLatin1(c.Message));
            EXPECT_EQ(received, QByteArray());
            EXPECT_EQ(events, 0);
        }
        // The expected code comes from the path: section(u'/', 2) of "/status/404" is "404",
        // giving 404; checked for the 204 success as well.
        EXPECT_EQ(client->ResponseCode(), QString::fromLatin1(c.Path).section(u'/', 2).toInt());
    }
}

// Each message must name both the URL and part of libcurl's reason, so a log line tells which
// address failed and why.
TEST_F(HttpClientTest, TransportFailuresRaiseWithTheAddressAndTheReason) {
    struct TCase {
        QString Url;
        const char* Reason; // part of libcurl's text
    };
    // A port from FreePort with no server started on it, so the connection is refused.
    const QString closedPort = QStringLiteral("http://127.0.0.1:%1/x").arg(FreePort());
    // "onnect" and "rotocol" leave out the first letter, so a capitalised or a lower-case word in
    // libcurl's text both match.
    const TCase cases[] = {
        {Url(QStringLiteral("/drop/200000")), "transfer closed"},
        {Url(QStringLiteral("/short/1000")), "transfer closed"},
        {closedPort, "onnect"},
        {QStringLiteral("http://"), "URL"},
        {QStringLiteral("http://[::1/x"), "URL"},
        {QStringLiteral("ftp://127.0.0.1/x"), "rotocol"},
        {QString(), "empty"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url.toStdString());
        auto client = Client();
        // An empty sink is enough: each case fails before or during the body.
        const auto failure = FailureOf([&] { client->Get(c.Url, {}); });
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains(c.Url)) << failure->toStdString();
        EXPECT_TRUE(failure->contains(QLatin1String(c.Reason))) << failure->toStdString();
    }
}

TEST_F(HttpClientTest, AStalledTransferEndsAtTheStallTimeOut) {
    auto client = Client();
    // Short, yet long enough for the server's first bytes on a busy machine. libcurl looks in
    // about once a second while nothing arrives, which sets how long this takes.
    client->StallTimeoutMs = 500;
    // The stall path is expected to send 10 bytes and then go quiet, which the last check
    // confirms.
    std::int64_t received = 0;
    const auto failure = FailureOf([&] {
        client->Get(Url(QStringLiteral("/stall")),
                    [&](const char*, std::size_t ASize) { received += static_cast<std::int64_t>(ASize); });
    });
    ASSERT_TRUE(failure);
    // The message quotes the configured value, 500 ms here.
    EXPECT_TRUE(failure->contains(QLatin1String("no data received for 500 ms"))) << failure->toStdString();
    EXPECT_EQ(received, 10);
}

// Transfers that would hold the updater (and the stopped application) for ever, or fill the
// disk, end by themselves with a clear cause and hand the sink no more than the cap allows.
TEST_F(HttpClientTest, DrippingEndlessAndOversizedBodiesEndByThemselves) {
    struct TCase {
        const char* Name;
        const char* Path;
        std::int64_t Cap;
        const char* Reason;        // part of the message
        std::int64_t MostReceived; // the sink sees no more than this
    };
    // The first case's cap of 0 plays no part, since it is cut by the low-speed rule; the third
    // must fail on the declared 5000000 before any byte, as 5000000 is above 1048576.
    const TCase cases[] = {
        {"a byte every half second", "/drip/1000", 0, "too slow", 10},
        {"no length and no end", "/endless", 1 << 20, "larger than the limit of 1048576 bytes", 1 << 20},
        {"a declared length beyond the cap", "/declare/5000000", 1 << 20, "larger than the limit", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Client();
        // A floor of 100 bytes a second, judged over one second, so the drip is cut after about a
        // second.
        client->LowSpeedBytesPerSecond = 100;
        client->LowSpeedSeconds = 1; // the drip's 2 bytes a second are too slow after one
        client->MaxBodyBytes = c.Cap;
        std::int64_t received = 0;
        const auto failure = FailureOf([&] {
            client->Get(Url(QString::fromLatin1(c.Path)),
                        [&](const char*, std::size_t ASize) { received += static_cast<std::int64_t>(ASize); });
        });
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains(QLatin1String(c.Reason))) << failure->toStdString();
        // Only an upper bound: how many bytes arrive before the cut depends on timing.
        EXPECT_LE(received, c.MostReceived);
    }
}

// Get's third argument is called once with the declared length, or -1 when the answer has none,
// before the sink sees any byte.
TEST_F(HttpClientTest, TheBodyBeginCheckSeesTheDeclaredLengthBeforeAnyByte) {
    struct TCase {
        const char* Path;
        std::int64_t Declared;
    };
    const TCase cases[] = {{"/ok/100", 100}, {"/nolength/100", -1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        auto client = Client();
        // -2 and -1 are start values that no call produces: seen stays -2 if the check never ran,
        // receivedBefore -1.
        std::int64_t seen = -2;
        std::int64_t receivedBefore = -1;
        std::int64_t received = 0;
        client->Get(
            Url(QString::fromLatin1(c.Path)),
            [&](const char*, std::size_t ASize) { received += static_cast<std::int64_t>(ASize); },
            [&](std::int64_t ADeclared) {
                seen = ADeclared;
                receivedBefore = received;
            });
        EXPECT_EQ(seen, c.Declared);
        // Zero bytes before the check proves it ran ahead of the sink's first call.
        EXPECT_EQ(receivedBefore, 0);
        EXPECT_EQ(received, 100);
    }
    // A refusal there ends the transfer before the sink sees anything.
    auto client = Client();
    std::int64_t received = 0;
    const auto failure = FailureOf([&] {
        client->Get(
            Url(QStringLiteral("/ok/100")),
            [&](const char*, std::size_t ASize) { received += static_cast<std::int64_t>(ASize); },
            [](std::int64_t) { throw Exception(QStringLiteral("no room")); });
    });
    // The Exception thrown in the check comes out of Get unchanged, so FailureOf sees its own
    // message.
    EXPECT_EQ(failure, QStringLiteral("no room"));
    EXPECT_EQ(received, 0);
}

// "/headers" echoes the request head back as the body, one line each, so the test reads exactly
// what the client sent.
TEST_F(HttpClientTest, RequestHeaders) {
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<TZLTHttp>()> Make;
        QStringList Present;
        QStringList Absent;
    };
    const std::vector<TCase> cases{
        {"empty user agent and accept",
         [] {
             auto c = Client();
             // Cleared fields must leave the header out altogether, not send it empty; the Absent
             // list checks this.
             c->UserAgent.clear();
             c->Accept.clear();
             return c;
         },
         {},
         {QStringLiteral("User-Agent:"), QStringLiteral("Accept:"), QStringLiteral("Content-Encoding:")}},
        {"as the check sets them",
         [] {
             auto c = Client();
             c->UserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
             c->ContentEncoding = QStringLiteral("utf-8");
             return c;
         },
         {QStringLiteral("User-Agent: Mozilla/3.0 (compatible; Indy Library)"),
          QStringLiteral("Accept: text/html, */*"), QStringLiteral("Content-Encoding: utf-8")},
         {}},
        {"platform client",
         [] { return CreatePlatformHttpClient(); },
         {},
         {QStringLiteral("User-Agent:"), QStringLiteral("Accept:"), QStringLiteral("Content-Encoding:")}},
    };
    // The platform client would take a proxy of the environment.
    const TScopedEnvironmentVariable noProxy("no_proxy", "*");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString echo = QString::fromLatin1(c.Make()->GetBytes(Url(QStringLiteral("/headers"))));
        const QStringList lines = echo.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), QStringLiteral("GET /headers HTTP/1.1"));
        for (const QString& header : c.Present)
            EXPECT_TRUE(lines.contains(header)) << header.toStdString() << " in\n" << echo.toStdString();
        for (const QString& name : c.Absent) {
            // Absent headers are matched by prefix and without regard to case, so "user-agent:" in
            // any spelling counts.
            for (const QString& line : lines)
                EXPECT_FALSE(line.startsWith(name, Qt::CaseInsensitive)) << line.toStdString();
        }
    }
}

TEST_F(HttpClientTest, TextIsDecodedInTheDeclaredCharset) {
    struct TCase {
        QByteArray Body;
        const char* Charset; // nullptr: none declared
        QString Expected;
    };
    const TCase cases[] = {
        {"A\xC3\xB1o \xE2\x82\xAC", "utf-8", QStringLiteral(u"Año €")},
        {"A\xC3\xB1o", "\"UTF-8\"", QStringLiteral(u"Año")},
        {"A\xF1o \xE9", "iso-8859-1", QStringLiteral(u"Año é")},
        {"A\xF1o \xE9", nullptr, QStringLiteral(u"Año é")},
        {"\x80", "windows-1252", QStringLiteral(u"€")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Charset ? c.Charset : "no charset");
        // The body's raw bytes go percent-encoded in the query, so the server returns exactly
        // those bytes under the given charset.
        QString path = QStringLiteral("/text?body=") + QString::fromLatin1(c.Body.toPercentEncoding());
        // The second case quotes the charset, which must still be understood; the fourth sends
        // none and is read as Latin-1.
        if (c.Charset)
            path += QStringLiteral("&charset=") + QString::fromLatin1(QByteArray(c.Charset).toPercentEncoding());
        auto client = Client();
        // 0x80 is the euro sign in windows-1252 but a control code in Latin-1, so the last case
        // tells the two apart.
        EXPECT_EQ(client->GetText(Url(path)), c.Expected);
        // Only the start is compared, since the full value may carry the charset parameter.
        EXPECT_TRUE(client->ContentType().startsWith(QLatin1String("text/plain")))
            << client->ContentType().toStdString();
    }
}

TEST_F(HttpClientTest, WorkEventsFollowTheBody) {
    struct TCase {
        const char* Path;
        std::int64_t Size;
        // 0 both for an unknown length and for an empty body; "/ok/0" gives one begin of 0 and no
        // work events.
        std::int64_t Announced; // 0: the length is not known beforehand
    };
    const TCase cases[] = {
        {"/ok/3000000", 3000000, 3000000},
        {"/nolength/300000", 300000, 0},
        {"/ok/0", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        auto client = Client();
        std::vector<std::int64_t> begins;
        std::vector<std::int64_t> counts;
        std::int64_t sunk = 0;
        client->OnWorkBegin = [&](TZLTHttp* ASender, TWorkMode AMode, std::int64_t AMax) {
            EXPECT_EQ(ASender, client.get());
            EXPECT_EQ(AMode, TWorkMode::wmRead);
            // The begin event must come before any work event.
            EXPECT_EQ(counts.size(), 0u) << "work before its beginning";
            begins.push_back(AMax);
        };
        client->OnWork = [&](TZLTHttp*, TWorkMode, std::int64_t ACount) {
            // The count is cumulative and equals what the sink has already taken, so progress is
            // reported after each hand-off and rises strictly.
            EXPECT_EQ(ACount, sunk) << "the count runs ahead of or behind the sink";
            if (!counts.empty()) {
                EXPECT_GT(ACount, counts.back());
            }
            counts.push_back(ACount);
        };
        client->Get(Url(QString::fromLatin1(c.Path)),
                    [&](const char*, std::size_t ASize) { sunk += static_cast<std::int64_t>(ASize); });
        // Exactly one begin event per transfer, carrying the announced length.
        EXPECT_EQ(begins, std::vector<std::int64_t>{c.Announced});
        EXPECT_EQ(sunk, c.Size);
        EXPECT_EQ(counts.empty() ? 0 : counts.back(), c.Size);
    }
}

TEST_F(HttpClientTest, AnExceptionFromAHandlerOrTheSinkStopsTheTransferUnchanged) {
    struct TStop {
        int Where;
    };
    // The three places where a handler or the sink throws, one run each.
    enum { begin, work, sink };
    for (const int where : {begin, work, sink}) {
        SCOPED_TRACE(where);
        auto client = Client();
        int workEvents = 0;
        std::int64_t sunk = 0;
        client->OnWorkBegin = [&](TZLTHttp*, TWorkMode, std::int64_t) {
            // TStop is no Exception, so it must leave Get exactly as thrown; the catch below
            // checks which place it came from.
            if (where == begin) throw TStop{begin};
        };
        client->OnWork = [&](TZLTHttp*, TWorkMode, std::int64_t) {
            ++workEvents;
            if (where == work) throw TStop{work};
        };
        try {
            client->Get(Url(QStringLiteral("/ok/50000000")), [&](const char*, std::size_t ASize) {
                sunk += static_cast<std::int64_t>(ASize);
                if (where == sink) throw TStop{sink};
            });
            ADD_FAILURE() << "no exception";
        } catch (const TStop& stop) {
            EXPECT_EQ(stop.Where, where);
        }
        // The throw ends the transfer: at most one work event and less than the whole 50 MB body.
        EXPECT_LE(workEvents, 1);
        EXPECT_LT(sunk, 50000000);
        // The kept handle serves the next request normally.
        client->OnWorkBegin = nullptr;
        client->OnWork = nullptr;
        // After the aborted transfer, the same client object must serve an ordinary request.
        EXPECT_EQ(client->GetBytes(Url(QStringLiteral("/ok/10"))), "0123456789");
    }
}

// Reuses the fixture and its fault server under a suite name of its own.
class HttpsTest : public HttpClientTest {};

TEST_F(HttpsTest, CertificatesHostNamesAndVersions) {
    ZLT_REQUIRE_PROGRAM("nginx");
    const TTestCa good;
    const TTestCa otherHost({QStringLiteral("DNS:updates.example.org")});
    TTempDir root;
    WriteFile(root.File(QStringLiteral("p.bin")), "package");
    // Where the test CA's file is handed over: to no one, to the client, or to an SSL handler.
    enum class TCaAt { nowhere, client, handler };
    struct TCase {
        const char* Name;
        const TTestCa* Ca;
        QString Protocols;
        TCaAt CaAt;
        std::optional<TSSLVersion> Method; // a handler set to this version only; none: no handler
        bool Passes;
    };
    const TCase cases[] = {
        {"unknown CA", &good, QStringLiteral("TLSv1.2 TLSv1.3"), TCaAt::nowhere, std::nullopt, false},
        {"CA file of the client", &good, QStringLiteral("TLSv1.2 TLSv1.3"), TCaAt::client, std::nullopt, true},
        {"CA file of the handler", &good, QStringLiteral("TLSv1.2 TLSv1.3"), TCaAt::handler, TSSLVersion::sslvTLSv1_2,
         true},
        {"certificate for another host", &otherHost, QStringLiteral("TLSv1.2 TLSv1.3"), TCaAt::client, std::nullopt,
         false},
        {"no handler against TLS 1.3 only", &good, QStringLiteral("TLSv1.3"), TCaAt::client, std::nullopt, true},
        {"TLS 1.2 handler against TLS 1.3 only", &good, QStringLiteral("TLSv1.3"), TCaAt::client,
         TSSLVersion::sslvTLSv1_2, false},
        {"TLS 1.3 handler against TLS 1.2 only", &good, QStringLiteral("TLSv1.2"), TCaAt::client,
         TSSLVersion::sslvTLSv1_3, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Wine's Schannel speaks no TLS 1.3: a server that offers nothing else is out of reach.
        if (!sys::SpeaksTls13() && c.Passes && c.Protocols == QLatin1String("TLSv1.3")) {
            std::cout << "[ NOTE     ] not with this TLS stack: " << c.Name << '\n';
            continue;
        }
        TNginxOptions options{c.Ca, c.Protocols, {}, {}};
        options.Http2 = true; // offered, yet the client keeps to HTTP/1.1
        TNginx nginx(root.Path(), options);
        auto client = Client();
        // Cleared when the CA belongs elsewhere, so a certificate passes only through the route
        // the case chooses.
        client->CaFile = c.CaAt == TCaAt::client ? c.Ca->CaFile : QString();
        if (c.Method) {
            // Owned by the client, as the checks attach theirs.
            auto* handler = new TZLTSslHandler(client.get());
            handler->SetMethod(*c.Method);
            handler->CaFile = c.CaAt == TCaAt::handler ? c.Ca->CaFile : QString();
            client->SetIOHandler(handler);
        }
        QByteArray body;
        const auto failure = FailureOf([&] { body = client->GetBytes(nginx.Url(QStringLiteral("/p.bin"))); });
        // Passing means no failure at all; the failure text, if any, is printed on a mismatch.
        EXPECT_EQ(!failure, c.Passes) << failure.value_or(QString()).toStdString();
        if (c.Passes) {
            EXPECT_EQ(body, "package");
            // nginx logs a request once it has sent the answer, a moment after the client has it.
            EXPECT_TRUE(WaitFor([&] { return nginx.AccessLog().contains(QLatin1String("GET /p.bin HTTP/1.1 200")); }))
                << nginx.AccessLog().toStdString();
        }
    }
}

// A package of some megabytes from nginx, over HTTP and over HTTPS with the test CA, written
// piece by piece into an exclusive file as the downloads do: the file holds the very bytes.
TEST_F(HttpsTest, PackageFromNginxOverHttpAndHttps) {
    ZLT_REQUIRE_PROGRAM("nginx");
    const TTestCa ca;
    TTempDir root;
    // 3 MiB plus 17 bytes, so the size is not a whole number of blocks.
    WriteRandomFile(root.File(QStringLiteral("acme.zip")), 3 * 1024 * 1024 + 17, 13);
    const QByteArray expected = ReadFile(root.File(QStringLiteral("acme.zip")));
    const TNginx http(root.Path());
    const TNginx https(root.Path(), {&ca, QStringLiteral("TLSv1.2 TLSv1.3"), {}, {}});
    // One identical client setup for both servers; the CA file is set even over plain HTTP, where
    // it is not used.
    for (const TNginx* server : {&http, &https}) {
        const QString url = server->Url(QStringLiteral("/acme.zip"));
        SCOPED_TRACE(url.toStdString());
        TTempDir target;
        const QString path = target.File(QStringLiteral("update.zip"));
        auto client = Client();
        client->CaFile = ca.CaFile;
        platform::TExclusiveFile file = platform::TExclusiveFile::Create(path);
        client->Get(url, [&file](const char* AData, std::size_t ASize) { file.Write(AData, ASize); });
        // Closed before the read-back, so the comparison sees the finished file.
        file.Close();
        EXPECT_EQ(ReadFile(path), expected);
    }
}

// A package asked for over HTTPS never arrives over plain HTTP, whatever the server redirects
// to; a redirect that keeps HTTPS is followed.
TEST_F(HttpsTest, RedirectsNeverLeaveHttps) {
    ZLT_REQUIRE_PROGRAM("nginx");
    const TTestCa ca;
    TTempDir root;
    WriteFile(root.File(QStringLiteral("p.bin")), "package");
    TNginxOptions options{&ca, QStringLiteral("TLSv1.2 TLSv1.3"), {}, {}};
    // "/plain" redirects to the fault server's plain-HTTP URL, "/secure" to a relative path on the
    // same HTTPS server.
    options.ExtraServerConfig = QStringLiteral("location = /plain { return 302 %1; }\n"
                                               "location = /secure { return 302 /p.bin; }\n")
                                    .arg(FServer->Url(QStringLiteral("/ok/4242")));
    TNginx nginx(root.Path(), options);
    auto client = Client();
    client->CaFile = ca.CaFile;

    EXPECT_EQ(client->GetBytes(nginx.Url(QStringLiteral("/secure"))), "package");
    const auto failure = FailureOf([&] { client->GetBytes(nginx.Url(QStringLiteral("/plain"))); });
    ASSERT_TRUE(failure) << "followed a redirect from HTTPS to plain HTTP";
    EXPECT_TRUE(failure->contains(QLatin1String("rotocol"))) << failure->toStdString();
    // The fault server's request log shows the plain request never even reached it.
    EXPECT_FALSE(FServer->RequestLines().contains(QStringLiteral("GET /ok/4242 HTTP/1.1")));
}

} // namespace
} // namespace zlt::test
