#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace lumivo {

// The editor of one row's translation: the source above, read-only, the
// translation below. It binds no key: Return and Tab go into the text, Escape
// and Enter do nothing, and only its buttons and the close control end it.
class EditorDialog final : public QDialog {
    Q_OBJECT

public:
    EditorDialog(qsizetype idx, const QString& source, const QString& target, QWidget* parent);

    [[nodiscard]] qsizetype row_index() const { return idx; }
    [[nodiscard]] QString translation_text() const;

signals:
    // "Uložit" was pressed.
    void save_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    qsizetype idx;
    QString original_target;
    QString original_shown;
    QPlainTextEdit* source_box;
    QPlainTextEdit* translation_box;
};

} // namespace lumivo
