#include "export/message_names.h"

namespace lumivo {

namespace {

// The Bidi_Control characters: each could show the rest of a line in another order.
bool is_bidirectional_control(char16_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

} // namespace

QString one_line(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Each control character shows as its own symbol from the Control Pictures block.
        if (code < 0x20)
            line += QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            line += QChar(char16_t(0x2421));
        else if (code == 0x85 || code == 0x2028 || code == 0x2029)
            line += QChar(char16_t(0x2424));
        else if (is_bidirectional_control(code))
            line += QStringLiteral("<U+%1>").arg(unsigned(code), 4, 16, QLatin1Char('0')).toUpper();
        else
            line += c;
    }
    return line;
}

void NameList::add(const QString& name) {
    if (m_count++ < LISTED_NAMES)
        m_first.append(one_line(name));
}

QStringList listed_lines(const QStringList& first, qsizetype count) {
    QStringList lines = first;
    if (count > first.size())
        lines.append(QStringLiteral("… a další: %1").arg(count - first.size()));
    return lines;
}

} // namespace lumivo
