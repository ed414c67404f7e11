/*
 * Turns a folder that can't be written through into the thrown error: RefuseFolder picks a text by
 * the cause, naming the folder and, for a link or a mount, telling the user how to put it back,
 * and throws it as Exception.
 */
#include "platform/FolderTree.h"

#include "platform/Exception.h"

namespace zlt::platform {

namespace {

QString RefusalText(const QByteArray& AFolder, TFolderRefusal AWhy) {
    const QString folder = QString::fromUtf8(AFolder);
    switch (AWhy) {
    case TFolderRefusal::Link:
        return QStringLiteral("the folder \"%1\" is a link, and the updater writes nothing through a link: put the "
                              "folder itself back in its place (its files moved back, the link removed), then "
                              "update again")
            .arg(folder);
    case TFolderRefusal::OtherFileSystem:
        return QStringLiteral("the folder \"%1\" is on another file system (a mount), and the updater writes only "
                              "on the application folder's own: put the folder itself back in its place, then update "
                              "again")
            .arg(folder);
    // NoFolder leaves the switch, so it, and any value outside the three, gets the text below it.
    case TFolderRefusal::NoFolder: break;
    }
    return QStringLiteral("a file stands where the folder \"%1\" goes").arg(folder);
}

} // namespace

void RefuseFolder(const QByteArray& AFolder, TFolderRefusal AWhy) { throw Exception(RefusalText(AFolder, AWhy)); }

} // namespace zlt::platform
