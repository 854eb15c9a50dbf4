#pragma once

#include <QString>
#include <QStringList>

namespace lumivo {

// How many names a message lists; the rest it counts.
inline constexpr qsizetype LISTED_NAMES = 10;

// A name or path as a message shows it, on a line of its own: control characters and line
// breaks show as their visible symbols, and the controls of bidirectional text as their code
// points, so that no name can break, fake or reorder a line.
[[nodiscard]] QString one_line(const QString& text);

// The lines that list names: those given (the first of count), one per line, and then, when
// there are more, "… a další: " with the number of the others.
[[nodiscard]] QStringList listed_lines(const QStringList& first, qsizetype count);

// Collects the names a message lists: the first LISTED_NAMES of them, each shown by
// one_line, and the number of all.
class NameList {
public:
    void add(const QString& name);

    [[nodiscard]] qsizetype count() const noexcept { return m_count; }
    [[nodiscard]] const QStringList& first() const noexcept { return m_first; }
    [[nodiscard]] QStringList lines() const { return listed_lines(m_first, m_count); }

private:
    QStringList m_first;
    qsizetype m_count = 0;
};

} // namespace lumivo
