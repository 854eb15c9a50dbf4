#pragma once

#include "data/translation_row.h"
#include "export/language_import.h"

#include <QString>

class QWidget;

namespace lumivo {

class MessageBoxes;

// Writes the rows' translations into the German language files of target (import_translations)
// and shows the summary box, or the warning box when no row has a translation; note, when not
// empty, is added to the box on lines of its own. The boxes come after target's after_writing.
// Throws Error when a file can't be written; files written before it stay written.
void import_to_de_from_rows(ImportTarget target, const TranslationRows& rows, MessageBoxes& message_boxes,
                            QWidget* parent, const QString& note = QString());

} // namespace lumivo
