#pragma once

// The one rule for a name that comes from outside (an archive's entry, the journal, the kept
// version's list, the manifest, the package record) and names something below a folder.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace zlt::install {

// The normal form of AName as a plain relative name below a folder, read as it is read on
// every system alike: '/' separates, empty and "." parts are dropped ("./a//b/" is "a/b").
// nullopt, so that the name is refused before anything is written, when it is or holds:
// - an absolute path ("/x"), a drive ("C:x"), a server's share ("//host/x") or a stream ("x:y"):
//   ':' and '\' are in no plain name;
// - a ".." part, or a part of dots and spaces only ("...", ". ."), which Windows may read as one;
// - a NUL or any other control character (codes 1 to 31 and 127);
// - nothing at all once normalised ("", ".", "./").
// Taking the normal form is what keeps one file from being named two ways.
std::optional<QByteArray> RelativeName(QByteArrayView AName);
std::optional<QString> RelativeName(QStringView AName);

// Whether AName is a plain relative name already in its normal form: what a record that this
// system wrote holds ("a/b", never "a//b" nor "./a").
bool IsRelativeName(QByteArrayView AName);
bool IsRelativeName(QStringView AName);

// Whether AName names the folder itself: ".", "./", ".//." (a folder entry that tools such as
// bsdtar store for the folder they packed). No relative name, and harmless for a folder.
bool NamesTheFolderItself(QByteArrayView AName);

} // namespace zlt::install
