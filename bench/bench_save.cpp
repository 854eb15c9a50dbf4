#include "bench_util.h"
#include "table_generator.h"

#include "data/base_table.h"
#include "data/overlay.h"
#include "gui/message_boxes.h"
#include "gui/translation_tool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeView>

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
    {"4.7 MB", 4'756'957, 15},
    {"47 MB", 47'569'570, 5},
};

// A failed save would make the figure meaningless: it stops the benchmark.
class FatalMessageBoxes final : public MessageBoxes {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString& title, const QString& text) override {
        qFatal("%s: %s", qPrintable(title), qPrintable(text));
    }
    Answer question(QWidget*, const QString&, const QString&, Answer default_answer) override {
        return default_answer;
    }
};

QByteArray file_content(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

int main(int argc, char** argv) {
    prepare_offscreen_benchmark();
    QApplication app(argc, argv);
    // Beside the other temporary files: the file system a user's program folder is likely on.
    QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot create a temporary folder");

    std::printf(
        "The save after one edit (\"Zkopírovat originál do překladu\" in the window: the row changed,\n"
        "every row encoded, the overlay file replaced durably), median ms; floor = as many bytes\n"
        "written to a new file, its data flushed to disk (fdatasync / FlushFileBuffers), renamed\n"
        "over the old file, the folder flushed (fsync / a write-through move)\n");
    std::printf("%-7s %10s %10s %4s %9s %9s %7s %9s\n", "table", "bytes", "overlay", "runs", "floor", "save",
                "ratio", "encode");
    FatalMessageBoxes boxes;
    for (const TableSize& size : TABLE_SIZES) {
        const QString folder = write_generated_table(root.path(), size.label, size.bytes);
        const TranslationRows base_rows = load_embedded_base_rows(folder);
        const QString overlay = QDir(folder).filePath(QStringLiteral("user_translations.dat"));
        TranslationTool window(base_rows, overlay, folder, boxes);
        auto* tree = window.findChild<QTreeView*>(QStringLiteral("tree"));

        // Each run edits a row of its own, so that each one changes the rows. The first edit
        // creates the file; the timed ones replace it, as every edit after it does.
        qsizetype next_row = 0;
        const auto edit_one_row = [&] {
            while (base_rows.at(next_row).Source == base_rows.at(next_row).Target)
                ++next_row;
            tree->setCurrentIndex(tree->model()->index(int(next_row++), 0));
            window.copy_original_to_translation();
        };
        edit_one_row();
        const double save_ms = median_ms(edit_one_row, size.runs);
        const QByteArray saved = file_content(overlay);
        if (saved != encode_overlay(window.working_rows()))
            qFatal("the file does not hold the rows after the last edit");

        const QString floor_path = QDir(folder).filePath(QStringLiteral("floor.dat"));
        const QByteArray same_size(saved.size(), 'x');
        replace_file_durably(floor_path, same_size);
        const double floor_ms = median_ms([&] { replace_file_durably(floor_path, same_size); }, size.runs);
        // The save's own work beside the writing: every row encoded, the pieces dropped.
        const double encode_ms = median_ms(
            [&] {
                return encode_overlay_in_pieces(window.working_rows(), [](QByteArrayView) { return true; });
            },
            size.runs);

        std::printf("%-7s %10lld %10lld %4d %9.2f %9.2f %6.2fx %9.2f\n", size.label,
                    static_cast<long long>(size.bytes), static_cast<long long>(saved.size()), size.runs,
                    floor_ms, save_ms, save_ms / floor_ms, encode_ms);
    }
    std::printf("encode: the save's encoding alone, its pieces dropped\n"
                "target: save <= 2x the floor, and under 50 ms at 4.7 MB\n");
    return 0;
}
