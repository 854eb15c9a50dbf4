#pragma once

#include <QByteArray>

namespace lumivo {

// A base table of exactly `size` bytes (at least 1024): the header Key,Source,Target,
// then rows with keys of about 60 bytes, German sources and Czech targets, about 5 %
// of the texts quoted with commas, doubled quotes and line breaks, and a few empty
// targets. The same size and seed always give the same bytes.
[[nodiscard]] QByteArray generate_base_table(qsizetype size, quint64 seed = 1);

} // namespace lumivo
