#pragma once

#include "data/translation_row.h"

#include <QString>
#include <QStringList>

namespace lumivo {

// What generate_module_tree wrote.
struct GeneratedModules {
    // The files the import parses: XML files of German language folders, skipped names excluded.
    QStringList german_files;
    // Every XML file in a language folder, German or not.
    int language_files = 0;
    qint64 xml_bytes = 0;
    qint64 german_strings = 0;
    TranslationRows rows;
};

// Writes the same module tree on every run, the size of a large game's: about 2,000 language
// files holding 50 MB of XML under several modules, German and other language folders, and a
// table whose keys match about 70% of the German strings (plus a few that match nothing).
GeneratedModules generate_module_tree(const QString& modules_root);

// Writes a tree of many small files, as a game that keeps each dialogue in a file of its own:
// 17,000 German language files of about 2.8 KB with 40 strings each, in 17 modules, and a
// table whose keys match 70% of the strings.
GeneratedModules generate_small_file_tree(const QString& modules_root);

} // namespace lumivo
