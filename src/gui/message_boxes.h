#pragma once

#include <QString>

class QWidget;

namespace lumivo {

// Every message box of the program goes through this interface, so that tests
// can answer the boxes without a human and without a modal loop.
class MessageBoxes {
public:
    enum class Answer { Yes, No };

    virtual ~MessageBoxes() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A yes/no question; default_answer is the button that Enter presses.
    virtual Answer question(QWidget* parent, const QString& title, const QString& text,
                            Answer default_answer = Answer::Yes) = 0;
};

// The real boxes: modal to their parent window.
class WidgetMessageBoxes final : public MessageBoxes {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    Answer question(QWidget* parent, const QString& title, const QString& text,
                    Answer default_answer) override;
};

} // namespace lumivo
