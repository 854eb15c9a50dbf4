#pragma once

#include "data/translation_row.h"

#include <QString>

#include <optional>

namespace lumivo {

// What an import changed: files written back, and string elements whose text was set.
struct ImportCounts {
    int changed_files = 0;
    int total_replacements = 0;
};

// Warning shown instead of an import when no row carries a translation.
inline const QString NOTHING_TO_IMPORT_TEXT =
    QStringLiteral("Nejsou žádné vyplněné překlady, není co importovat.");

// The two summary lines shown after an import.
[[nodiscard]] QString import_summary_text(const ImportCounts& counts);

// Writes the rows' translations into the text attributes of the string elements in the XML
// files of every German language folder under modules_root, and writes back each file in
// which a string was set. Nothing, and no file opened, when no row has both a key and a
// translation. Files that can't be read or parsed are passed over; a file that can't be
// written throws Error and ends the import, leaving the files written before it.
[[nodiscard]] std::optional<ImportCounts> import_translations(const QString& modules_root,
                                                              const TranslationRows& rows);

} // namespace lumivo
