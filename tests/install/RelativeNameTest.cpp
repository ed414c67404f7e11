// The one rule for names from outside: a plain relative name below the folder, in its normal form.

#include "install/RelativeName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zlt::test {
namespace {

using install::IsRelativeName;
using install::NamesTheFolderItself;
using install::RelativeName;

struct TNameCase {
    const char* Name;
    QByteArray Input;
    std::optional<QByteArray> Normal; // nullopt: refused
};

TEST(RelativeName, NormalisesPlainNamesAndRefusesEveryOther) {
    const TNameCase cases[] = {
        // Plain names, and the harmless spellings that normalise to them.
        {"a name", "a", QByteArray("a")},
        {"a path", "a/b/c.txt", QByteArray("a/b/c.txt")},
        {"a leading ./", "./a", QByteArray("a")},
        {"an inner .", "a/./b", QByteArray("a/b")},
        {"a doubled slash", "a//b", QByteArray("a/b")},
        {"a folder's slash", "a/b/", QByteArray("a/b")},
        {"a dot in a name", "a.b/.hidden/c.", QByteArray("a.b/.hidden/c.")},
        {"UTF-8", "caf\xc3\xa9/\xe6\x97\xa5", QByteArray("caf\xc3\xa9/\xe6\x97\xa5")},
        {"a space inside", "my file", QByteArray("my file")},
        // Nothing below the folder.
        {"empty", "", std::nullopt},
        {"a dot", ".", std::nullopt},
        {"dot slash", "./", std::nullopt},
        {"only slashes", "//", std::nullopt},
        // Out of the folder.
        {"absolute", "/etc/passwd", std::nullopt},
        {"a server's share", "//host/share/x", std::nullopt},
        {"dot dot", "..", std::nullopt},
        {"dot dot first", "../x", std::nullopt},
        {"dot dot inside", "a/../../x", std::nullopt},
        {"dot dot that would stay inside", "a/../b", std::nullopt},
        {"dot dot last", "a/..", std::nullopt},
        {"dots Windows trims to dot dot", "a/.../b", std::nullopt},
        {"dot dot and a space", "a/.. /b", std::nullopt},
        // Another system's syntax.
        {"a backslash", "a\\b", std::nullopt},
        {"a backslash climbing", "..\\x", std::nullopt},
        {"a drive", "C:/x", std::nullopt},
        {"a drive-relative name", "C:x", std::nullopt},
        {"a stream", "a.txt:secret", std::nullopt},
        // Bytes no name holds.
        {"a NUL", QByteArray("a\0b", 3), std::nullopt},
        {"a zero-filled tail", QByteArray("a/b\0\0\0", 6), std::nullopt},
        {"a line break", "a\nb", std::nullopt},
        {"a tab", "a\tb", std::nullopt},
        {"a delete", "a\x7f", std::nullopt},
    };
    for (const TNameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RelativeName(QByteArrayView(c.Input)), c.Normal);
        // The text form reads the same.
        const std::optional<QString> text = RelativeName(QStringView(QString::fromUtf8(c.Input)));
        EXPECT_EQ(text.has_value(), c.Normal.has_value());
        if (text && c.Normal) {
            EXPECT_EQ(*text, QString::fromUtf8(*c.Normal));
        }
        // Only the normal form itself is one as a record holds it.
        EXPECT_EQ(IsRelativeName(QByteArrayView(c.Input)), c.Normal && *c.Normal == c.Input);
    }
}

TEST(RelativeName, TheFolderItselfIsToldFromNamesThatLeave) {
    for (const char* name : {".", "./", ".//.", "././"}) EXPECT_TRUE(NamesTheFolderItself(name)) << name;
    for (const char* name : {"", "/", "..", "../", "./..", ".../", "a", "./a", "/."})
        EXPECT_FALSE(NamesTheFolderItself(name)) << name;
}

} // namespace
} // namespace zlt::test
