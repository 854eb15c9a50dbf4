#include "gui/editor_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumivo {

namespace {

// A word-wrapping text box that asks for a size in characters and lines.
class TextBox final : public QPlainTextEdit {
public:
    TextBox(int columns, int lines, QWidget* parent)
        : QPlainTextEdit(parent), columns(columns), lines(lines) {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(false);
    }

    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const QMargins margins = contentsMargins();
        const int padding = 2 * int(document()->documentMargin());
        return {metrics.horizontalAdvance(QLatin1Char('0')) * columns + padding + margins.left() +
                    margins.right(),
                metrics.lineSpacing() * lines + padding + margins.top() + margins.bottom()};
    }

    [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Return breaks the line, with or without Shift (Qt would insert U+2028 for Shift+Return).
        if (!isReadOnly() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            textCursor().insertBlock();
            ensureCursorVisible();
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    int columns;
    int lines;
};

} // namespace

EditorDialog::EditorDialog(qsizetype idx, const QString& source, const QString& target, QWidget* parent)
    : QDialog(parent), idx(idx), original_target(target) {
    setWindowTitle(QStringLiteral("Upravit překlad"));
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* source_label = new QLabel(QStringLiteral("Originál:"), this);
    source_box = new TextBox(80, 3, this);
    source_box->setObjectName(QStringLiteral("source_box"));
    source_box->setReadOnly(true);
    // Read-only text on the window's own background, as the platform shows it: only the
    // translation box looks like a place to type.
    QPalette read_only = source_box->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        read_only.setBrush(group, QPalette::Base, read_only.brush(group, QPalette::Window));
    source_box->setPalette(read_only);
    source_box->setPlainText(source);
    source_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* translation_label = new QLabel(QStringLiteral("Překlad:"), this);
    translation_box = new TextBox(80, 4, this);
    translation_box->setObjectName(QStringLiteral("translation_box"));
    translation_box->setPlainText(target);
    original_shown = translation_box->document()->toRawText();
    translation_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* cancel = new QPushButton(QStringLiteral("Zrušit"), this);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    auto* save = new QPushButton(QStringLiteral("Uložit"), this);
    save->setObjectName(QStringLiteral("save_button"));
    // A dialog's push buttons are default buttons unless told otherwise: Enter must press none.
    for (QPushButton* button : {cancel, save}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    connect(save, &QPushButton::clicked, this, &EditorDialog::save_requested);

    // Texts and labels keep 5 px from the sides; the translation box keeps 5 px
    // below it and the button row 5 px from every edge, so the two are 10 px apart.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 5, 0, 5);
    buttons->setSpacing(5);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 0, 5, 0);
    layout->setSpacing(0);
    layout->addSpacing(5);
    layout->addWidget(source_label);
    layout->addWidget(source_box);
    layout->addSpacing(5);
    layout->addWidget(translation_label);
    layout->addWidget(translation_box, 1);
    layout->addSpacing(5);
    layout->addLayout(buttons);

    // The keyboard focus starts on the dialog itself, not in the translation box.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
}

QString EditorDialog::translation_text() const {
    // toPlainText() would turn no-break spaces into spaces, and the box holds a CR as a line
    // break: the raw text keeps the one, and an unchanged box gives back its text exactly.
    const QString shown = translation_box->document()->toRawText();
    if (shown == original_shown)
        return original_target;
    return QString(shown).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void EditorDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog closes on Escape and presses a default button on Enter; this editor does neither.
    event->accept();
}

} // namespace lumivo
