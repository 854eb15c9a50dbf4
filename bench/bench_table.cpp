#include "bench_util.h"
#include "table_generator.h"

#include "data/base_table.h"
#include "gui/message_boxes.h"
#include "gui/translation_tool.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUtf8StringView>

#include <cstdio>

using namespace lumivo;

namespace {

struct TableSize {
    const char* label;
    qsizetype bytes;
    int runs;
};

// The carried table's size, and ten times it.
constexpr TableSize TABLE_SIZES[] = {
    {"4.7 MB", 4'756'957, 7},
    {"47 MB", 47'569'570, 3},
};

// Keeps the floor's work from being optimised away.
volatile bool sink;

// The least any loader must do: read the file whole and check its encoding.
void read_and_validate(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QByteArray bytes = file.readAll();
    sink = QUtf8StringView(bytes).isValidUtf8();
}

// Time against the floor, and the heap that the fixed and the working row list hold:
// the working list shares the texts but gets its own array once it is detached.
void print_table_loading(const QTemporaryDir& root) {
    std::printf("Loading the base table: median ms, floor = QFile::readAll + QUtf8StringView::isValidUtf8;\n"
                "heap growth of one row list and of both lists, as a multiple of the file size\n");
    std::printf("%-7s %10s %7s %4s %9s %9s %6s %9s %9s\n", "table", "bytes", "rows", "runs", "floor", "load",
                "ratio", "1 list", "2 lists");
    for (const TableSize& size : TABLE_SIZES) {
        const QString folder = write_generated_table(root.path(), size.label, size.bytes);
        const QString path = QDir(folder).filePath(BASE_TABLE_FILE_NAME);
        (void)load_embedded_base_rows(folder); // warm the page cache and the allocator
        const double floor = median_ms([&] { read_and_validate(path); }, size.runs);
        const double load = median_ms([&] { return load_embedded_base_rows(folder); }, size.runs);

        const std::size_t before = heap_in_use();
        const TranslationRows base_rows = load_embedded_base_rows(folder);
        const std::size_t one_list = heap_in_use() - before;
        TranslationRows rows = base_rows;
        rows.detach();
        const std::size_t two_lists = heap_in_use() - before;

        std::printf("%-7s %10lld %7lld %4d %9.2f %9.2f %5.2fx %8.2fx %8.2fx\n", size.label,
                    static_cast<long long>(size.bytes), static_cast<long long>(base_rows.size()), size.runs,
                    floor, load, load / floor, double(one_list) / double(size.bytes),
                    double(two_lists) / double(size.bytes));
    }
}

// Boxes that nobody sees: the search reports "nothing found" through them.
class SilentMessageBoxes final : public MessageBoxes {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    Answer question(QWidget*, const QString&, const QString&, Answer default_answer) override {
        return default_answer;
    }
};

// The window: constructed with every row, shown and laid out once. Model/view makes
// this independent of the row count, so the load dominates the start.
void print_window_and_search(const QTemporaryDir& root) {
    std::printf("\nWindow and search (median ms; the floor is the same as above)\n");
    std::printf("%-7s %9s %9s %7s %13s %12s %6s %9s\n", "table", "floor", "window", "ratio", "first search",
                "full circle", "ratio", "heap");
    SilentMessageBoxes boxes;
    for (const TableSize& size : TABLE_SIZES) {
        const QString folder =
            QDir(root.path()).filePath(QString::fromLatin1(size.label).remove(QLatin1Char(' ')));
        const QString path = QDir(folder).filePath(BASE_TABLE_FILE_NAME);
        const QString overlay = QDir(folder).filePath(QStringLiteral("user_translations.dat"));
        const double floor = median_ms([&] { read_and_validate(path); }, size.runs);

        const std::size_t before = heap_in_use();
        const TranslationRows base_rows = load_embedded_base_rows(folder);
        const std::size_t one_list = heap_in_use() - before;
        const double window_ms = median_ms(
            [&] {
                TranslationTool window(base_rows, overlay, folder, boxes);
                window.show();
                QApplication::processEvents();
            },
            size.runs);

        TranslationTool window(base_rows, overlay, folder, boxes);
        window.findChild<QLineEdit*>(QStringLiteral("search_entry"))
            ->setText(QStringLiteral("kein treffer xyz"));
        auto* search_button = window.findChild<QPushButton*>(QStringLiteral("search_button"));
        const std::size_t before_search = heap_in_use();
        QElapsedTimer first;
        first.start();
        search_button->click();
        const double first_ms = double(first.nsecsElapsed()) / 1e6;
        const double circle_ms = median_ms([&] { search_button->click(); }, 3 * size.runs);
        // Rows of both lists (the working list detached by one edit) and the search index.
        // The view's own per-row bookkeeping is not counted: the rows of both lists (the
        // working list detached by one edit) and what the search keeps are.
        auto* tree = window.findChild<QTreeView*>(QStringLiteral("tree"));
        tree->setCurrentIndex(tree->model()->index(0, 0));
        const std::size_t before_edit = heap_in_use();
        window.copy_original_to_translation();
        const std::size_t heap = one_list + (before_edit - before_search) + (heap_in_use() - before_edit);

        std::printf("%-7s %9.2f %9.2f %6.2fx %13.2f %12.2f %5.2fx %8.2fx\n", size.label, floor, window_ms,
                    window_ms / floor, first_ms, circle_ms, circle_ms / floor,
                    double(heap) / double(size.bytes));
    }
    std::printf(
        "window: constructed, filled, shown and laid out, rows already loaded (target < 50 ms)\n"
        "full circle: a search without a match once around the table (target <= 5 ms at 4.7 MB, "
        "<= 50 ms at 47 MB)\n"
        "heap: both row lists (one edit made) and the search index, per byte of the file (target < 5x)\n");
}

} // namespace

int main(int argc, char** argv) {
    prepare_offscreen_benchmark();
    QApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot create a temporary folder");
    print_table_loading(root);
    print_window_and_search(root);
    return 0;
}
