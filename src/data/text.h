#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace lumivo {

// Whether trim() removes the code point: the white-space set of the tool
// (U+200B and U+FEFF are deliberately not in it).
[[nodiscard]] bool is_trim_char(char32_t c) noexcept;

// The text without trim characters at either end; shares the text when there is nothing to remove.
[[nodiscard]] QString trim(const QString& text);

// trim() of the text whose valid UTF-8 is utf8, as the slice of utf8 that the trimmed text's
// UTF-8 is.
[[nodiscard]] QByteArrayView trim_utf8(QByteArrayView utf8) noexcept;

// Full Unicode lower-case mapping, the final-sigma rule included, for comparisons that ignore case.
[[nodiscard]] QString fold_case(const QString& text);

// Appends the UTF-8 of fold_case of the text whose valid UTF-8 is utf8 to out. Texts of code
// points below U+0800 (ASCII, the Latin letters with their accents, Greek, Cyrillic) but for
// the capital sigma fold from a table, one code point at a time; others go through fold_case.
void append_folded_utf8(QByteArray& out, QByteArrayView utf8);

// A number as texts that state a limit write it: its digits in groups of three, a space
// between the groups ("131 072").
[[nodiscard]] QString grouped_number(qint64 number);

} // namespace lumivo
