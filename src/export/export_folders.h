#pragma once

#include "fs/file_system.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumivo {

// Told when the game's module folder is missing beside the program.
inline const QString MISSING_MODULES_TEXT = QStringLiteral(
    "Nebyl nalezen adresář 'Modules'. Ujistěte se, že je ve stejné složce jako tento nástroj.");

// The folders of an export: the game's "Modules" beside the program, and the copy
// "Modules_new" beside it that the export creates (or reuses) and writes.
struct ExportFolders {
    QString source;
    QString target;

    // Whether the game's module folder is there (a link to a folder counts).
    [[nodiscard]] bool source_found() const;
    // Whether anything of the copy's name exists already, a broken link included.
    [[nodiscard]] bool target_taken() const;
    // Throws Error when links make the copy and the game's folder one, or put one inside
    // the other: the export would then write the game's own files. Gives the copy's folder,
    // open, when there is one, and otherwise a folder that is not open: the import writes
    // through this handle only, so nothing renamed or linked after the check leads it elsewhere.
    [[nodiscard]] Folder check_apart() const;
    // The copy that the export has just made, open (PartialCopy::open), checked as check_apart
    // checks; throws Error as check_apart does.
    [[nodiscard]] Folder check_copy(Folder copy) const;

private:
    // copy, or with none the folder of the copy's name when there is one.
    [[nodiscard]] Folder checked(std::optional<Folder> copy) const;
};

[[nodiscard]] ExportFolders export_folders(const QString& modules_base);

// The game's folder and the copy: no file of the program's own (the overlay) is ever written there.
[[nodiscard]] QStringList guarded_folders(const ExportFolders& folders);

} // namespace lumivo
