#include "gui/message_boxes.h"

#include <QMessageBox>

namespace lumivo {

void WidgetMessageBoxes::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void WidgetMessageBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void WidgetMessageBoxes::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

MessageBoxes::Answer WidgetMessageBoxes::question(QWidget* parent, const QString& title, const QString& text,
                                                  Answer default_answer) {
    const auto pressed = QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                               default_answer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No);
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

} // namespace lumivo
