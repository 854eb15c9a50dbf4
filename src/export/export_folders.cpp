/*
 * Names the two folders of an export and finds out, by the ids of opened folders instead of by
 * path text, whether writing the copy would reach the game's own files. check_apart serves the
 * time before copying and check_copy the fresh copy; both end in checked, which returns the copy's
 * folder, open if there is one. A folder that cannot be opened or read comes out as Error too.
 */
#include "export/export_folders.h"

#include "fs/error.h"
#include "fs/file_system.h"

#include <QDir>
#include <QFileInfo>

namespace lumivo {

bool ExportFolders::source_found() const {
    return QFileInfo(source).isDir();
}

bool ExportFolders::target_taken() const {
    // exists() follows a link and says false for a broken one, so the link itself is asked about
    // too.
    const QFileInfo info(target);
    return info.exists() || info.isSymbolicLink();
}

Folder ExportFolders::check_apart() const {
    return checked(std::nullopt);
}

Folder ExportFolders::check_copy(Folder copy) const {
    return checked(std::move(copy));
}

Folder ExportFolders::checked(std::optional<Folder> given) const {
    const auto refuse = [](const QString& description) {
        throw Error(description + QStringLiteral(" Soubory hry se nikdy nepřepisují."));
    };
    try {
        const Folder game = Folder::open(source);
        const QSet<FileId> game_and_above = folder_and_above(game);
        const FileId game_id = game.info().id;
        const QFileInfo target_info(target);
        const Folder beside = Folder::open(target_info.absolutePath());
        // Stays closed when nothing was given and no folder has the copy's name; the folder beside
        // then takes its place in the second test.
        Folder copy;
        if (given)
            copy = std::move(*given);
        else if (target_info.isDir())
            copy = Folder::open(target);
        if (copy.is_open() && game_and_above.contains(copy.info().id))
            refuse(QStringLiteral("Složka '%1' je složka '%2' sama, nebo ji obsahuje.")
                       .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
        // The copy's folder, or the folder it will be made in.
        if (folder_and_above(copy.is_open() ? copy : beside).contains(game_id))
            refuse(QStringLiteral("Složka '%1' vede dovnitř složky '%2'.")
                       .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
        return copy;
    } catch (const FileSystemError& failure) {
        throw Error(
            QStringLiteral("Složky '%1' a '%2' nelze porovnat: %3")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target), failure.reason()));
    }
}

ExportFolders export_folders(const QString& modules_base) {
    const QString source = QDir(modules_base).filePath(QStringLiteral("Modules"));
    return {source, source + QStringLiteral("_new")};
}

QStringList guarded_folders(const ExportFolders& folders) {
    return {folders.source, folders.target};
}

} // namespace lumivo
