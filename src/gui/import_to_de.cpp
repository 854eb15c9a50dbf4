#include "gui/import_to_de.h"

#include "export/language_import.h"
#include "gui/message_boxes.h"
#include "gui/wait_cursor.h"

namespace lumivo {

void import_to_de_from_rows(Folder modules_root, const TranslationRows& rows, MessageBoxes& message_boxes,
                            QWidget* parent) {
    std::optional<ImportCounts> counts;
    {
        const WaitCursor wait;
        counts = import_translations(std::move(modules_root), rows);
    }
    if (!counts) {
        message_boxes.warning(parent, QStringLiteral("Import"), NOTHING_TO_IMPORT_TEXT);
        return;
    }
    message_boxes.information(parent, QStringLiteral("Import dokončen"), import_summary_text(*counts));
}

} // namespace lumivo
