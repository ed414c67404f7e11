// What a release's signature states about it (the trusted comment that zlt-publish signs), and
// what counts as a manifest at all.

#include "common/Errors.h"
#include "signature/Manifest.h"
#include "signature/Release.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zlt;
using namespace zlt::signature;

namespace {

// Checks what the release checks read from a signature's trusted comment and from candidate
// manifest text. ParseTrustedComment turns a comment into TReleaseFacts (manifest flag, optional
// expiry, optional version), CheckRelease compares those facts with a TExpectedRelease, and
// LooksLikeManifest sorts text into manifest or not.
TEST(ReleaseFacts, TheTrustedCommentCarriesTheManifestAndTheExpiry) {
    const QDateTime expiry(QDate(2027, 3, 1), QTime(12, 30), Qt::UTC);
    const struct {
        const char* Name;
        QByteArray Comment;
        bool Manifest;
        std::optional<QDateTime> Expires;
        QString Version;
    } cases[] = {
        {"as zlt-publish signs",
         TrustedComment(QStringLiteral("2.0"), QStringLiteral("Produccion"), QStringLiteral("acme")), true,
         std::nullopt, QStringLiteral("2.0")},
        {"with an expiry",
         TrustedComment(QStringLiteral("2.1"), QStringLiteral("Pruebas"), QStringLiteral("acme"), expiry), true, expiry,
         QStringLiteral("2.1")},
        {"minisign's own comment", "timestamp:1\tfile:acme.zip\thashed", false, std::nullopt, QString()},
        {"a manifest that is not said yes", "version:2.0 manifest:no", false, std::nullopt, QStringLiteral("2.0")},
    };
    // SCOPED_TRACE puts each case's name on any failure inside the loop, so a mismatch says which
    // comment broke it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TReleaseFacts facts = ParseTrustedComment(c.Comment);
        EXPECT_EQ(facts.Manifest, c.Manifest);
        EXPECT_EQ(facts.Expires, c.Expires);
        // A missing version is compared as an empty string, so minisign's own comment, which
        // carries no version, expects QString().
        EXPECT_EQ(facts.Version.value_or(QString()), c.Version);
    }
    // An expiry that does not parse as a time throws rather than being read as no expiry.
    EXPECT_THROW(ParseTrustedComment("version:2.0 expires:soon"), Exception) << "an expiry that is no time";
}

TEST(ReleaseFacts, AnExpiryInTheSignatureIsChecked) {
    TExpectedRelease expected;
    // A fixed Now keeps the test independent of the real clock.
    expected.Now = QDateTime(QDate(2026, 12, 13), QTime(0, 0), Qt::UTC);
    // The expiry is one second before Now, so the release has already expired and must be refused.
    TReleaseFacts facts = ParseTrustedComment(TrustedComment(QStringLiteral("2.0"), QStringLiteral("Produccion"),
                                                             QStringLiteral("acme"), expected.Now.addSecs(-1)));
    EXPECT_THROW(CheckRelease(facts, expected), Exception);
    // Moving the expiry a day past Now is enough for the same facts to pass.
    facts.Expires = expected.Now.addDays(1);
    EXPECT_NO_THROW(CheckRelease(facts, expected));
}

TEST(ReleaseFacts, OnlyJsonWithAFormatLooksLikeAManifest) {
    const struct {
        const char* Text;
        bool Manifest;
    } cases[] = {
        {R"({"format": 1, "app": "acme"})", true},
        {R"({"format": 99})", true}, // a format this reader does not know is still a manifest: refused
        {R"({"app": "acme"})", false},
        {"[1, 2]", false},
        {"<html><body>Not found</body></html>", false},
        {"", false},
    };
    // Failures print the text itself, since the empty and HTML cases have no name.
    for (const auto& c : cases) EXPECT_EQ(LooksLikeManifest(c.Text), c.Manifest) << c.Text;
}

} // namespace
