#pragma once

#include <QString>
#include <QStringView>

namespace lumivo {

// Whether trim() removes the code point: the white-space set of the tool
// (U+200B and U+FEFF are deliberately not in it).
[[nodiscard]] bool is_trim_char(char32_t c) noexcept;

// The text without trim characters at either end; shares the text when there is nothing to remove.
[[nodiscard]] QString trim(const QString& text);

// Full Unicode lower-case mapping, the final-sigma rule included, for comparisons that ignore case.
[[nodiscard]] QString fold_case(const QString& text);

} // namespace lumivo
