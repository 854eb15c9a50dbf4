#pragma once

#include "data/translation_row.h"
#include "fs/file_system.h"

#include <QString>

class QWidget;

namespace lumivo {

class MessageBoxes;

// Writes the rows' translations into the German language files under the open folder
// modules_root and shows the summary box, or the warning box when no row has a translation;
// note, when not empty, is added to the box on lines of its own. game_root is the game's
// folder that modules_root copies, as import_translations takes it.
// Throws Error when a file can't be written; files written before it stay written.
void import_to_de_from_rows(Folder modules_root, const TranslationRows& rows, MessageBoxes& message_boxes,
                            QWidget* parent, const QString& game_root, const QString& note = QString());

} // namespace lumivo
