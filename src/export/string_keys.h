#pragma once

#include <QString>
#include <QStringList>

namespace lumivo {

// Name of the language folders that the export writes, compared ignoring case.
inline const QString TARGET_LANG_FOLDER = QStringLiteral("de");
// Folder name that stands in the keys in place of the language folder.
inline const QString CSV_LANG_FOLDER = QStringLiteral("CZ");
// File names in a language folder that are never opened (exact comparison).
inline const QStringList SKIP_FILES = {QStringLiteral("language_data.xml"),
                                       QStringLiteral("de_functions.xml")};

// Whether the folder's own name is the German language folder name in any letter case.
[[nodiscard]] bool is_target_folder(const QString& folder_path);

// The string key of one string element: xml_path relative to modules_root, "/"
// between components, the first "de" component written as "CZ", then "::" and the id.
// Works on path components only; the file system is not touched.
[[nodiscard]] QString make_csv_key_from_de(const QString& modules_root, const QString& xml_path,
                                           const QString& string_id);

// The same key from the components of the file's path below the module root, file name last.
[[nodiscard]] QString make_csv_key(QStringList relative_components, const QString& string_id);

} // namespace lumivo
