#pragma once

#include "gui/message_boxes.h"

#include <QList>
#include <QString>

#include <functional>

// Records every box the program shows and answers questions from a script, so
// GUI tests run without a human and without a modal loop.
class FakeMessageBoxes : public lumivo::MessageBoxes {
public:
    struct Shown {
        QString kind;
        QString title;
        QString text;
        Answer default_answer = Answer::Yes;
        bool had_parent = false;
    };

    QList<Shown> shown;
    QList<Answer> answers;
    // Runs while a question is open, before it is answered: what the user or another program
    // may do in the meantime.
    std::function<void()> while_asking;

    void information(QWidget* parent, const QString& title, const QString& text) override {
        shown.append({QStringLiteral("information"), title, text, Answer::Yes, parent != nullptr});
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        shown.append({QStringLiteral("warning"), title, text, Answer::Yes, parent != nullptr});
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        shown.append({QStringLiteral("error"), title, text, Answer::Yes, parent != nullptr});
    }
    Answer question(QWidget* parent, const QString& title, const QString& text,
                    Answer default_answer) override {
        shown.append({QStringLiteral("question"), title, text, default_answer, parent != nullptr});
        if (while_asking)
            while_asking();
        return answers.isEmpty() ? default_answer : answers.takeFirst();
    }
};
