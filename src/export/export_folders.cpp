#include "export/export_folders.h"

#include "data/error.h"
#include "export/file_system.h"

#include <QDir>
#include <QFileInfo>

namespace lumivo {

bool ExportFolders::source_found() const {
    return QFileInfo(source).isDir();
}

bool ExportFolders::target_taken() const {
    const QFileInfo info(target);
    return info.exists() || info.isSymbolicLink();
}

void ExportFolders::check_apart() const {
    const auto refuse = [](const QString& description) {
        throw Error(description + QStringLiteral(" Soubory hry se nikdy nepřepisují."));
    };
    try {
        const Folder game = Folder::open(source);
        const QSet<FileId> game_and_above = folder_and_above(game);
        const FileId game_id = game.info().id;
        // The copy's folder, or the folder it will be made in.
        const Folder copy =
            QFileInfo(target).isDir() ? Folder::open(target) : Folder::open(QFileInfo(target).absolutePath());
        if (game_and_above.contains(copy.info().id) && QFileInfo(target).isDir())
            refuse(QStringLiteral("Složka '%1' je složka '%2' sama, nebo ji obsahuje.")
                       .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
        if (folder_and_above(copy).contains(game_id))
            refuse(QStringLiteral("Složka '%1' vede dovnitř složky '%2'.")
                       .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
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

} // namespace lumivo
