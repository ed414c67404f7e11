/*
 * Builds the check script a server runs to tell a client whether it is out of date. Each language
 * has a fixed list of lines with the version put in by arg, and each line is converted to the ANSI
 * code page and ended by CR LF. CheckScriptName and CheckScriptBytes accept the same two exact
 * strings, so an unknown language gives an empty name and empty bytes together. The script reads
 * the client's version from the query parameter "ver" and writes "Outdated" when it is older or
 * empty, "Updated" otherwise.
 */
#include "webupdater/CheckScript.h"

#include "platform/AnsiCodePage.h"

#include <QStringList>

namespace zlt::webupdater {

namespace {

// When both versions are dotted numbers, trailing groups of zeros are stripped before
// version_compare: 2.0.0 and 2.0 both become 2, so they are equal and the client gets "Updated".
// is_string keeps any other kind of query value, or none, away from preg_match and sends it to the
// plain comparison.
QStringList PhpScript(const QString& AVersion) {
    return {QStringLiteral("<?php"),
            QStringLiteral("$newVersion = \"%1\";").arg(AVersion),
            QStringLiteral("$actualVersion = $_GET[\"ver\"];"),
            QStringLiteral("// Dotted numbers compare number by number, a missing number counting as 0: 2.10 is newer"),
            QStringLiteral(
                "// than 2.9, and 2.0 is 2.0.0 (version_compare takes 2.0 as older than 2.0.0, so the final"),
            QStringLiteral("// zeros go first). Any other version is compared by PHP's own <."),
            QStringLiteral("$dotted = '/\\A[0-9]+(\\.[0-9]+)*\\z/';"),
            QStringLiteral("if (is_string($actualVersion) && preg_match($dotted, $actualVersion) && "
                           "preg_match($dotted, $newVersion)) {"),
            QStringLiteral("    $zeros = '/(\\.0+)+\\z/';"),
            QStringLiteral("    $older = version_compare(preg_replace($zeros, \"\", $actualVersion), "
                           "preg_replace($zeros, \"\", $newVersion), \"<\");"),
            QStringLiteral("}else{"),
            QStringLiteral("    $older = $actualVersion < $newVersion;"),
            QStringLiteral("}"),
            QStringLiteral("if ($older || $actualVersion == \"\") {"),
            QStringLiteral("    echo \"Outdated\";"),
            QStringLiteral("}else{"),
            QStringLiteral("    echo \"Updated\";"),
            QStringLiteral("}"),
            QStringLiteral("?>")};
}

// IsOlder compares position by position up to the longer version's last index, converting each
// part with CDbl and counting a missing part as 0. For 2.9 against 2.10, position 1 gives 9 < 10,
// so IsOlder is true and the script writes "Outdated". A version that is not a dotted number falls
// back to VBScript's own <.
QStringList AspScript(const QString& AVersion) {
    return {QStringLiteral("<%"),
            QStringLiteral("Dim newVersion, actualVersion"),
            QStringLiteral("newVersion = \"%1\"").arg(AVersion),
            QStringLiteral("actualVersion = Request.QueryString(\"ver\")"),
            QStringLiteral("if (IsOlder(actualVersion, newVersion) OR actualVersion = \"\") then"),
            QStringLiteral("    Response.Write \"Outdated\""),
            QStringLiteral("else"),
            QStringLiteral("    Response.Write \"Updated\""),
            QStringLiteral("end if"),
            QStringLiteral(""),
            QStringLiteral("' Dotted numbers compare number by number, a missing number counting as 0: 2.10 is newer"),
            QStringLiteral("' than 2.9, and 2.0 is 2.0.0. Any other version is compared by VBScript's own <."),
            QStringLiteral("Function IsOlder(version, other)"),
            QStringLiteral("    Dim dotted, mine, theirs, last, i, a, b"),
            QStringLiteral("    Set dotted = New RegExp"),
            QStringLiteral("    dotted.Pattern = \"^[0-9]+(\\.[0-9]+)*$\""),
            QStringLiteral("    if Not (dotted.Test(CStr(version)) And dotted.Test(CStr(other))) then"),
            QStringLiteral("        IsOlder = (version < other)"),
            QStringLiteral("        Exit Function"),
            QStringLiteral("    end if"),
            QStringLiteral("    mine = Split(version, \".\")"),
            QStringLiteral("    theirs = Split(other, \".\")"),
            QStringLiteral("    last = UBound(mine)"),
            QStringLiteral("    if UBound(theirs) > last then last = UBound(theirs)"),
            QStringLiteral("    IsOlder = False"),
            QStringLiteral("    For i = 0 To last"),
            QStringLiteral("        a = 0"),
            QStringLiteral("        b = 0"),
            QStringLiteral("        if i <= UBound(mine) then a = CDbl(mine(i))"),
            QStringLiteral("        if i <= UBound(theirs) then b = CDbl(theirs(i))"),
            QStringLiteral("        if a <> b then"),
            QStringLiteral("            IsOlder = (a < b)"),
            QStringLiteral("            Exit Function"),
            QStringLiteral("        end if"),
            QStringLiteral("    Next"),
            QStringLiteral("End Function"),
            QStringLiteral("%>")};
}

} // namespace

// The match is exact and case-sensitive: "php", "Asp" and "PHP " all give the empty name.
QString CheckScriptName(const QString& Lang) {
    if (Lang == QStringLiteral("PHP")) return QStringLiteral("checkUpdates.php");
    if (Lang == QStringLiteral("ASP")) return QStringLiteral("checkUpdates.asp");
    return {};
}

// An unknown Lang leaves lines empty, so the loop adds nothing and the result is an empty
// QByteArray.
QByteArray CheckScriptBytes(const QString& Lang, const QString& AVersion) {
    QStringList lines;
    if (Lang == QStringLiteral("PHP"))
        lines = PhpScript(AVersion);
    else if (Lang == QStringLiteral("ASP"))
        lines = AspScript(AVersion);
    QByteArray content;
    // The last line also gets CR LF, so the file ends with "?>" or "%>" followed by CR LF.
    for (const QString& line : lines) content += platform::ToAnsi(line) + "\r\n";
    return content;
}

} // namespace zlt::webupdater
