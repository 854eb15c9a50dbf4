/*
 * Shows the program's messages as modal QMessageBox dialogs. Each method picks an icon and buttons
 * and hands them to show_box(), which blocks until the box is closed and returns the button; only
 * question() uses that result.
 */
#include "gui/message_boxes.h"

#include <QMessageBox>

namespace lumivo {

namespace {

// Texts are shown as they are: a description holding a path that looks like markup stays plain.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    // exec() returns the pressed button as an int; the cast holds because the boxes have standard
    // buttons only.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

void WidgetMessageBoxes::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void WidgetMessageBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void WidgetMessageBoxes::error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

MessageBoxes::Answer WidgetMessageBoxes::question(QWidget* parent, const QString& title, const QString& text,
                                                  Answer default_answer) {
    const auto pressed =
        show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                 default_answer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No);
    // Closing the box with Escape gives No, even when Yes is the default: QMessageBox takes the
    // button with the No role as its escape button.
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

} // namespace lumivo
