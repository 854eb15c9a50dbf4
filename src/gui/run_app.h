#pragma once

#include <QString>

namespace lumivo {

class MessageBoxes;

// The program: settles its folders, loads the carried table and runs the main
// window until it is closed. Needs a QApplication; returns when the program ends.
void run_app();

// Folder of the data carried inside the program: the resource root.
inline const QString carried_data_dir = QStringLiteral(":/");

// Makes Qt's own texts (the boxes' buttons, the text fields' menus) speak Czech,
// whatever the system's language.
void install_czech_translation();

// Gives every window of the program its icon, carried in the program.
void install_window_icon();

// The folder that holds the program's executable: absolute, links resolved,
// whatever the working folder is.
[[nodiscard]] QString program_folder();

// run_app with the folders and boxes given: exe_dir holds the user's files, data_dir the carried table.
void run_app(const QString& exe_dir, const QString& data_dir, MessageBoxes& message_boxes);

} // namespace lumivo
