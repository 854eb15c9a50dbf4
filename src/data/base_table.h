#pragma once

#include "data/translation_row.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lumivo {

inline const QString BASE_TABLE_FILE_NAME = QStringLiteral("tarnhold_export_cz.csv");

// Reads the base table's comma-separated text: the first line names the columns,
// every further non-blank record gives one row. Throws Error on invalid UTF-8, a NUL
// character or a field over the length limit; failure descriptions name the record
// (counted from 1 among the rows, header excluded) and the physical line.
[[nodiscard]] TranslationRows parse_base_table(QByteArrayView bytes);

// As parse_base_table, with rows that keep bytes (shared, not copied) for their texts.
[[nodiscard]] TranslationRows parse_base_table_sharing(const QByteArray& bytes);

// The physical line, from 1, on which each row that parse_base_table reads from bytes
// starts; bytes must be a table that parse_base_table accepts.
[[nodiscard]] QList<qsizetype> base_table_row_lines(QByteArrayView bytes);

// Reads BASE_TABLE_FILE_NAME from data_dir, a folder or a resource root such as ":/".
// Throws Error when the file is missing, unreadable or not a valid table. A resource stored
// uncompressed is not copied: the rows point into its bytes, so it must stay registered as
// long as they live (one compiled into the program always does).
[[nodiscard]] TranslationRows load_embedded_base_rows(const QString& data_dir);

} // namespace lumivo
