// The program's start-up with a generated table carried the way the program carries its own:
// the steps of main and run_app, with EXE_DIR as the program folder. Prints "painted" and the
// carried table's size once the table's rows have been painted, and ends there.
#include "first_paint.h"

#include "data/base_table.h"
#include "fs/system_error.h"
#include "gui/message_boxes.h"
#include "gui/run_app.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QResource>

#include <cstdio>
#include <cstdlib>

using namespace lumivo;

namespace {

// A start-up that ends in a box is no start-up to measure: say why and end.
class FailingMessageBoxes final : public MessageBoxes {
public:
    void information(QWidget*, const QString& title, const QString& text) override { fail(title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { fail(title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { fail(title, text); }
    Answer question(QWidget*, const QString& title, const QString& text, Answer) override {
        fail(title, text);
    }

private:
    [[noreturn]] static void fail(const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        std::_Exit(1);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXE_DIR\n", argv[0]);
        return 2;
    }
    ignore_file_size_signal();
    QApplication app(argc, argv);
    const QString data_dir = QStringLiteral(STARTUP_TABLE_DIR);
    const QResource table(QDir(data_dir).filePath(BASE_TABLE_FILE_NAME));
    const FirstPaintReport report(
        [](QObject* watched) {
            const auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
            return view && view->viewport() == watched;
        },
        QByteArray("painted ") + QByteArray::number(table.uncompressedSize()) + '\n');
    install_czech_translation();
    install_window_icon();
    FailingMessageBoxes boxes;
    run_app(QString::fromLocal8Bit(argv[1]), data_dir, boxes);
    std::fprintf(stderr, "the window closed before its table was painted\n");
    return 1;
}
