#pragma once

#include <QList>
#include <QString>

namespace lumivo {

// One row of the translation table. Copies share their texts (QString is
// implicitly shared), so the fixed and the working list cost one set of texts.
struct TranslationRow {
    QString Key;
    QString Source;
    QString Target;

    friend bool operator==(const TranslationRow&, const TranslationRow&) = default;
};

using TranslationRows = QList<TranslationRow>;

} // namespace lumivo

// Rows hold only implicitly shared strings, so a growing list may move them as bytes.
Q_DECLARE_TYPEINFO(lumivo::TranslationRow, Q_RELOCATABLE_TYPE);
