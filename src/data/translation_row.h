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
