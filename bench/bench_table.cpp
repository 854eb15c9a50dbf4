#include "bench_util.h"
#include "table_generator.h"

#include "data/base_table.h"
#include "data/search_index.h"
#include "gui/message_boxes.h"
#include "gui/translation_tool.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUtf8StringView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace lumivo;

namespace {

// One table to measure, with how often and how to make it. Larger tables get fewer runs.
struct Table {
    const char* label;
    int runs;
    // Tables of the carried shape: searched in the window too.
    bool carried_shape;
    // Called only when the tables are written, so program start and the options that need no
    // tables generate nothing.
    std::function<QByteArray()> generate;
};

// The carried table's size, ten times it, and rows as small as rows get.
const Table TABLES[] = {
    {"4.7 MB", 7, true, [] { return generate_base_table(4'756'957); }},
    {"47 MB", 3, true, [] { return generate_base_table(47'569'570); }},
    {"5M tiny rows", 3, false, [] { return generate_tiny_row_table(5'000'000); }},
};

// Must occur in no table, so that every search has to go through all rows.
const QString NO_MATCH = QStringLiteral("kein treffer xyz");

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

QString table_path(const QString& folder) {
    return QDir(folder).filePath(BASE_TABLE_FILE_NAME);
}

double floor_ms(const QString& folder, int runs) {
    return median_ms([&] { read_and_validate(table_path(folder)); }, runs);
}

double load_ms(const QString& folder, int runs) {
    (void)load_embedded_base_rows(folder); // warm the page cache and the allocator
    // Returning the rows hands them to median_ms, which stops the clock before it destroys them.
    return median_ms([&] { return load_embedded_base_rows(folder); }, runs);
}

void print_loading(const QStringList& folders) {
    std::printf("Loading the base table: median ms; floor = QFile::readAll + QUtf8StringView::isValidUtf8\n");
    std::printf("%-13s %10s %8s %4s %9s %9s %6s\n", "table", "bytes", "rows", "runs", "floor", "load",
                "ratio");
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Table& table = TABLES[i];
        const double floor = floor_ms(folders[i], table.runs);
        const double load = load_ms(folders[i], table.runs);
        std::printf("%-13s %10lld %8lld %4d %9.2f %9.2f %5.2fx\n", table.label,
                    static_cast<long long>(QFileInfo(table_path(folders[i])).size()),
                    static_cast<long long>(load_embedded_base_rows(folders[i]).size()), table.runs, floor,
                    load, load / floor);
    }
    std::printf("target: load <= 2x the floor for the carried table's shape, <= 4x for tiny rows\n");
}

// In a fresh process: what the window keeps of a table (the fixed rows, the working rows with
// one edit, the search index after a first search) and the peak resident memory on the way.
int measure_memory(const QString& folder) {
    // Both baselines have to be read before the first load, or the table's own memory would drop
    // out of the differences.
    const std::size_t resident_before = resident_bytes();
    const std::size_t heap_before = heap_in_use();
    const TranslationRows base_rows = load_embedded_base_rows(folder);
    // Base and working rows stay alive together, as in the window. Whatever the two lists share is
    // counted once, and the edit below adds what they cannot share.
    TranslationRows rows = base_rows;
    rows.set_target(0, QStringLiteral("změněný překlad"));
    SearchIndex index;
    (void)index.find(rows, NO_MATCH, 0);
    // Passes the text of row 0 to the index once more, as after an edit that follows a search, so
    // that any memory this takes counts as held.
    index.update_target(0, rows.target(0));
    // Read while both row lists and the index still exist; they are destroyed at the return.
    const std::size_t held = heap_in_use() - heap_before;
    // Includes buffers that the loading has already released: 30 MB before and a peak of 130 MB
    // give 100 MB.
    const std::size_t peak = peak_resident_bytes() - resident_before;
    // print_memory splits this line at the space and takes the first number as held, the second as
    // peak, so both places must change together.
    std::printf("%zu %zu\n", held, peak);
    return 0;
}

void print_memory(const QStringList& folders) {
    std::printf("\nMemory, each table in a fresh process, as a multiple of the file's size: the heap that\n"
                "both row lists (one edit made) and the search index hold, and the peak resident growth\n");
    std::printf("%-13s %10s %10s %8s %10s %8s %8s\n", "table", "bytes", "held MB", "held", "peak MB", "peak",
                "target");
    for (qsizetype i = 0; i < folders.size(); ++i) {
        QProcess child;
        // A fresh process, because heap and peak of this one already carry the traces of the
        // loading section.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), folders[i]});
        // Waits without a time limit. A child that could not start makes the wait return false and
        // ends here too.
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            qFatal("the memory measurement failed: %s", child.readAllStandardError().constData());
        // "12000000 30000000" for a file of 4,000,000 bytes prints as 3.00x held and 7.50x peak.
        // Trimming removes the line end first.
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        const double bytes = double(QFileInfo(table_path(folders[i])).size());
        const double held = figures.value(0).toDouble();
        const double peak = figures.value(1).toDouble();
        std::printf("%-13s %10.0f %10.1f %7.2fx %10.1f %7.2fx %7s\n", TABLES[i].label, bytes, held / 1e6,
                    held / bytes, peak / 1e6, peak / bytes, TABLES[i].carried_shape ? "<= 5x" : "<= 10x");
    }
}

// Boxes that nobody sees: the search reports "nothing found" through them.
class SilentMessageBoxes final : public MessageBoxes {
public:
    // Returns at once, so a click on the search button comes back without anyone closing a dialog.
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    // Gives the answer the caller proposed, so no question can hold up a run.
    Answer question(QWidget*, const QString&, const QString&, Answer default_answer) override {
        return default_answer;
    }
};

// The window: constructed with every row, shown and laid out once. Model/view makes this
// independent of the row count, so the load dominates the start. The first search folds every
// text; the searches after it only scan.
void print_window_and_search(const QStringList& folders) {
    std::printf("\nWindow and search: median ms, the floor as above\n");
    std::printf("%-13s %9s %9s %7s %13s %7s %12s %7s\n", "table", "floor", "window", "ratio", "first search",
                "ratio", "full circle", "ratio");
    SilentMessageBoxes boxes;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Table& table = TABLES[i];
        // Skips within the loop rather than filtering the list, which keeps i valid for both
        // folders and TABLES.
        if (!table.carried_shape)
            continue;
        const QString& folder = folders[i];
        const QString overlay = QDir(folder).filePath(QStringLiteral("user_translations.dat"));
        const double floor = floor_ms(folder, table.runs);
        // Loaded once, outside the timings; every window below receives these rows.
        const TranslationRows base_rows = load_embedded_base_rows(folder);
        // The window is local to the lambda, so its destruction counts in the time as well.
        const auto show_window = [&] {
            TranslationTool window(base_rows, overlay, folder, boxes);
            window.show();
            // Handles the events that show() queued, so that layout falls inside the measurement.
            QApplication::processEvents();
        };
        // Warm the allocator: the view's per-row array of a large table takes fresh pages at first.
        show_window();
        const double window_ms = median_ms(show_window, table.runs);

        std::vector<double> first_searches;
        double circle_ms = 0;
        for (int run = 0; run < table.runs; ++run) {
            // A new window for each run, since the search keeps its folded texts: a second click
            // in the same window would no longer be a first search. Construction stays outside the
            // timer.
            TranslationTool window(base_rows, overlay, folder, boxes);
            // The widgets are found by object name, so these names must match those set in the
            // window.
            window.findChild<QLineEdit*>(QStringLiteral("search_entry"))->setText(NO_MATCH);
            auto* search_button = window.findChild<QPushButton*>(QStringLiteral("search_button"));
            QElapsedTimer first;
            first.start();
            search_button->click();
            first_searches.push_back(double(first.nsecsElapsed()) / 1e6);
            // One window is enough for the later searches, because the click above has already
            // folded the texts. Seven runs give 21 clicks here.
            if (run == 0)
                circle_ms = median_ms([&] { search_button->click(); }, 3 * table.runs);
        }
        // Seven figures give index 3, the middle one.
        std::sort(first_searches.begin(), first_searches.end());
        const double first_ms = first_searches[first_searches.size() / 2];

        std::printf("%-13s %9.2f %9.2f %6.2fx %13.2f %6.2fx %12.2f %6.2fx\n", table.label, floor, window_ms,
                    window_ms / floor, first_ms, first_ms / floor, circle_ms, circle_ms / floor);
    }
    std::printf(
        "window: constructed, filled, shown and laid out, rows already loaded (target < 50 ms)\n"
        "first search: folds every text, then goes once around the table without a match "
        "(target <= 3x the floor)\n"
        "full circle: a later search without a match (target <= 5 ms at 4.7 MB, <= 50 ms at 47 MB)\n");
}

// The programs of the start-up, beside this one.
QString startup_program(const QString& name) {
    QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
#ifdef Q_OS_WIN
    path += QStringLiteral(".exe");
#endif
    return path;
}

// A program of the start-up and the line it prints once its window is painted.
struct Launch {
    QString program;
    QByteArray expected;
};

// Time from starting the program to the line it prints, which must be expected.
double launch_to_paint_ms(const Launch& launch, const QString& exe_dir) {
    QProcess child;
    QElapsedTimer timer;
    timer.start();
    child.start(launch.program, {exe_dir});
    while (!child.canReadLine() && child.waitForReadyRead(60'000)) {
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const QByteArray line = child.readLine().trimmed();
    child.waitForFinished(60'000);
    if (line != launch.expected)
        qFatal("%s printed \"%s\", not \"%s\": %s", qPrintable(launch.program), line.constData(),
               launch.expected.constData(), child.readAllStandardError().constData());
    return ms;
}

// The median time of each launch, each run in a fresh process after one warming run. The
// launches take turns, run by run, so that a machine busier at one moment than at another
// weighs on all of them alike rather than on the one measured then.
QList<double> launch_to_paint_medians(const QList<Launch>& launches, const QString& exe_dir, int runs) {
    QList<std::vector<double>> times(launches.size());
    for (int run = 0; run <= runs; ++run) {
        for (qsizetype i = 0; i < launches.size(); ++i) {
            const double ms = launch_to_paint_ms(launches[i], exe_dir);
            if (run > 0)
                times[i].push_back(ms);
        }
    }
    QList<double> medians;
    for (std::vector<double>& each : times) {
        std::sort(each.begin(), each.end());
        medians.append(each[each.size() / 2]);
    }
    return medians;
}

// From the launch to the painted table, against a bare Qt window from its launch to its paint
// plus reading and validating a file of the carried table's size (the floor above). Beside it,
// what the table adds to the start of a program that carries the header alone, against reading
// and validating it. Each table's start-up takes turns with the bare window and the header alone.
void print_startup(const QStringList& folders) {
    std::printf(
        "\nStart-up, from the launch to the painted table (each run a fresh process): median ms;\n"
        "floor = a bare Qt window from launch to paint + QFile::readAll + isValidUtf8 of the table\n");
    std::printf("%-13s %10s %4s %12s %14s %9s %9s %7s %12s %12s\n", "table", "bytes", "runs", "bare window",
                "read+validate", "floor", "start-up", "ratio", "header only", "table/read");
    QTemporaryDir exe_dir;
    if (!exe_dir.isValid())
        qFatal("cannot create a temporary folder");
    const Launch bare_window{startup_program(QStringLiteral("bench_bare_window")), "painted"};
    const QByteArray header = "Key,Source,Target\r\n";
    const Launch header_only{startup_program(QStringLiteral("bench_startup_0")),
                             "painted " + QByteArray::number(header.size())};
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Table& table = TABLES[i];
        if (!table.carried_shape)
            continue;
        const qint64 bytes = QFileInfo(table_path(folders[i])).size();
        const double read = floor_ms(folders[i], table.runs);
        const Launch carried{startup_program(QStringLiteral("bench_startup_%1").arg(bytes)),
                             "painted " + QByteArray::number(bytes)};
        // Start-ups of some tens of milliseconds: many runs are cheap, and the medians steady.
        const int runs = std::max(table.runs * 6, 15);
        const QList<double> ms =
            launch_to_paint_medians({bare_window, header_only, carried}, exe_dir.path(), runs);
        const double bare = ms[0];
        const double startup = ms[2];
        std::printf("%-13s %10lld %4d %12.2f %14.2f %9.2f %9.2f %6.2fx %12.2f %11.2fx\n", table.label,
                    static_cast<long long>(bytes), runs, bare, read, bare + read, startup,
                    startup / (bare + read), ms[1], (startup - ms[1]) / read);
    }
    std::printf(
        "start-up: the program's own steps with the table carried as the program carries it, no overlay "
        "(target <= 1.5x the floor)\n"
        "header only: the same with a table of the header alone; table/read: what the table adds to it, "
        "as a multiple of read+validate\n");
}

// Returns the folders in the order of TABLES, on which the index-based loops rely.
QStringList write_tables(const QString& root) {
    QStringList folders;
    for (const Table& table : TABLES)
        folders << write_table(root, table.label, table.generate());
    return folders;
}

int usage() {
    std::fprintf(stderr, "usage: bench_table [--write-tables FOLDER | --load-ms TABLE_FOLDER RUNS]\n"
                         "  --write-tables: writes the generated tables, one folder each, and names them\n"
                         "  --load-ms: the median time of loading the table in TABLE_FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
        return measure_memory(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--write-tables") == 0) {
        for (qsizetype i = 0; const QString& folder : write_tables(QString::fromLocal8Bit(argv[2])))
            std::printf("%s\t%s\n", TABLES[i++].label, qPrintable(QDir::toNativeSeparators(folder)));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--load-ms") == 0) {
        std::printf("%.3f\n", load_ms(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3])));
        return 0;
    }
    if (argc != 1)
        return usage();

    prepare_offscreen_benchmark();
    QApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot create a temporary folder");
    const QStringList folders = write_tables(root.path());
    print_loading(folders);
    print_memory(folders);
    print_window_and_search(folders);
    print_startup(folders);
    return 0;
}
