#pragma once

#include "data/translation_row.h"

#include <QString>

// Rows of every shape a table gives the overlay: Czech letters, line breaks, TABs and white
// space at the ends of translations, empty and long ones, characters beyond the BMP. Keys are
// as a built table holds them: unique, without line breaks.
inline lumivo::TranslationRows generated_rows(int count) {
    lumivo::TranslationRows rows;
    for (int i = 0; i < count; ++i) {
        QString target;
        switch (i % 8) {
        case 0:
            target = QStringLiteral("Překlad č. %1").arg(i);
            break;
        case 1:
            target = QStringLiteral("Řádek\r\nč. %1").arg(i);
            break;
        case 2:
            target = QStringLiteral(" Štít %1\t").arg(i);
            break;
        case 3:
            target = QString();
            break;
        case 4:
            target = QStringLiteral("a\tb\nc %1").arg(i);
            break;
        case 5:
            target = QStringLiteral("\U0001F5E1 meč %1").arg(i);
            break;
        case 6:
            target = QStringLiteral("Dlouhý text %1 ").arg(i).repeated(40);
            break;
        default:
            target = QStringLiteral("%1").arg(i);
            break;
        }
        rows.append({QStringLiteral("Base/Languages/CZ/file%1.xml::id_%2").arg(i % 5).arg(i),
                     QStringLiteral("Quelle %1").arg(i), target});
    }
    return rows;
}
