#pragma once

#include <QByteArray>
#include <QString>

namespace lumivo {

// A base table of exactly `size` bytes (at least 1024): the header Key,Source,Target,
// then rows with keys of about 60 bytes, German sources and Czech targets, about 5 %
// of the texts quoted with commas, doubled quotes and line breaks, and a few empty
// targets. The same size and seed always give the same bytes.
[[nodiscard]] QByteArray generate_base_table(qsizetype size, quint64 seed = 1);

// A base table of `rows` rows as small as rows get: the header Key,Source,Target, then
// k1,a,b, k2,a,b and so on, each ending in CR LF.
[[nodiscard]] QByteArray generate_tiny_row_table(qsizetype rows);

// Writes bytes as the base table file into a folder of its own under root, named after label
// without its spaces, and returns that folder.
[[nodiscard]] QString write_table(const QString& root, const char* label, const QByteArray& bytes);

// Writes generate_base_table(size) as the base table file into a folder of its own under root,
// named after label without its spaces, and returns that folder.
[[nodiscard]] QString write_generated_table(const QString& root, const char* label, qsizetype size);

} // namespace lumivo
