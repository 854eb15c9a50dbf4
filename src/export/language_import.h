#pragma once

#include "data/translation_row.h"
#include "export/message_names.h"
#include "fs/file_system.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lumivo {

// What an import changed: files written back, and string elements whose text was set; and
// what it could not read: German language files that can't be read or parsed and German
// folders that can't be listed, with the paths of the first LISTED_NAMES, relative to the
// module root.
struct ImportCounts {
    int changed_files = 0;
    int total_replacements = 0;
    int unreadable = 0;
    QStringList unreadable_paths;
};

// Warning shown instead of an import when no row carries a translation.
inline const QString NOTHING_TO_IMPORT_TEXT =
    QStringLiteral("Nejsou žádné vyplněné překlady, není co importovat.");

// The two summary lines shown after an import, then the count of what could not be read with
// the first paths, one per line, when anything could not.
[[nodiscard]] QString import_summary_text(const ImportCounts& counts);

// The module tree's root at path, links resolved, as import_translations takes it; not open
// when there is no folder there to open.
[[nodiscard]] Folder open_modules_root(const QString& path);

// Writes the rows' translations into the text attributes of the string elements in the XML
// files of every German language folder under the open folder modules_root, and writes back
// each file in which a string was set; a folder that is not open holds nothing to write.
// Nothing, and no file opened, when no row has both a key and a translation. A language
// file that a translation points to but that can't be read or parsed, and a German folder
// that can't be listed, are passed over and counted; a file that can't be written throws
// Error and ends the import, leaving the files written before it.
// game_root, when given, is the game's folder that modules_root copies: the import enters none
// of its folders (a mount below modules_root may lead there), and throws Error when it meets
// one; each German folder ends with the permissions of the game's folder at its place, and
// keeps every file whose name that folder holds.
[[nodiscard]] std::optional<ImportCounts>
import_translations(Folder modules_root, const TranslationRows& rows, const QString& game_root = QString());

// The tree an import writes, as import_translations takes it.
struct ImportTarget {
    // Not open: nothing to write.
    Folder root;
    QString game_root;
    // BeforeTreeIsNamed for a copy that takes its name only after the import (after_writing).
    ReplacementFlush flush = ReplacementFlush::InCommit;
    // Run once the import has ended, whether it wrote everything or failed, every folder of the
    // tree closed again: where a copy takes its name, before any summary is told. An Error it
    // throws goes on in place of the import's.
    std::function<void()> after_writing;
};

// import_translations on the target, then its after_writing.
[[nodiscard]] std::optional<ImportCounts> import_translations(ImportTarget target,
                                                              const TranslationRows& rows);

} // namespace lumivo
