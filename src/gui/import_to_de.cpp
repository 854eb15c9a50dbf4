/*
 * Runs the import under a wait cursor, then reports in one box: a warning when no counts come
 * back, otherwise the summary.
 */
#include "gui/import_to_de.h"

#include "export/language_import.h"
#include "gui/message_boxes.h"
#include "gui/wait_cursor.h"

namespace lumivo {

void import_to_de_from_rows(ImportTarget target, const TranslationRows& rows, MessageBoxes& message_boxes,
                            QWidget* parent, const QString& note) {
    const auto with_note = [&note](const QString& text) {
        return note.isEmpty() ? text : text + QLatin1Char('\n') + note;
    };
    std::optional<ImportCounts> counts;
    {
        // The block ends wait's life before a box opens, also when import_translations throws;
        // counts is declared outside to outlive it.
        const WaitCursor wait;
        counts = import_translations(std::move(target), rows);
    }
    if (!counts) {
        message_boxes.warning(parent, QStringLiteral("Import"), with_note(NOTHING_TO_IMPORT_TEXT));
        return;
    }
    message_boxes.information(parent, QStringLiteral("Import dokončen"),
                              with_note(import_summary_text(*counts)));
}

} // namespace lumivo
