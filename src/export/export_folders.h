#pragma once

#include <QString>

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
    // the other: the export would then write the game's own files.
    void check_apart() const;
};

[[nodiscard]] ExportFolders export_folders(const QString& modules_base);

} // namespace lumivo
