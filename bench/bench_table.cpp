#include "bench_util.h"
#include "table_generator.h"

#include "data/base_table.h"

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

// Writes the generated table into its own folder under root and returns the folder.
QString write_table(const QTemporaryDir& root, const TableSize& size) {
    const QString folder = QDir(root.path()).filePath(QString::fromLatin1(size.label).remove(QLatin1Char(' ')));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(BASE_TABLE_FILE_NAME));
    const QByteArray bytes = generate_base_table(size.bytes);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return folder;
}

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
    std::printf("Loading the base table (median ms; floor = QFile::readAll + QUtf8StringView::isValidUtf8)\n");
    std::printf("%-7s %10s %7s %4s %9s %9s %6s %9s %9s\n", "table", "bytes", "rows", "runs", "floor", "load",
                "ratio", "heap 1x", "heap 2x");
    for (const TableSize& size : TABLE_SIZES) {
        const QString folder = write_table(root, size);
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
                    static_cast<long long>(size.bytes), static_cast<long long>(base_rows.size()), size.runs, floor, load,
                    load / floor, double(one_list) / double(size.bytes), double(two_lists) / double(size.bytes));
    }
}

} // namespace

int main() {
    QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot create a temporary folder");
    print_table_loading(root);
    return 0;
}
