#include "bench_platform.h"
#include "module_tree_generator.h"

#include "data/text.h"
#include "export/export_command.h"
#include "export/folder_copy.h"
#include "export/language_import.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace lumivo;

namespace {

constexpr int ROUNDS = 5;
// The tree of many small files takes several seconds a round.
constexpr int SMALL_FILE_ROUNDS = 3;

// Whatever f's body creates and destroys counts in the time. 2,500,000 ns come back as 2.5.
template <typename F> double elapsed_ms(F&& f) {
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Sorts a copy, so the caller's figures keep their round order. Needs at least one value; five
// values give index 2, the middle one.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The least any import must do: read every file it parses and run expat over it, building nothing.
void parse_without_tree(const QStringList& files) {
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        const QByteArray bytes = file.readAll();
        // Namespace processing is on, so expat resolves prefixes as well. The separator is a byte
        // that never occurs in UTF-8.
        XML_Parser parser = XML_ParserCreateNS(nullptr, '\xFF');
        // XML_TRUE marks these bytes as the last ones, so an element still open at the end counts
        // as an error.
        const XML_Status status = XML_Parse(parser, bytes.constData(), int(bytes.size()), XML_TRUE);
        XML_ParserFree(parser);
        if (status != XML_STATUS_OK)
            qFatal("not well-formed: %s", qPrintable(path));
    }
}

// The least a durable import must do besides: write each file it parses anew, then wait until
// all of them are on disk, the cheapest way the system has (sync_files).
void write_durably(const QStringList& files, const QString& folder) {
    if (!QDir().mkpath(folder))
        qFatal("cannot create %s", qPrintable(folder));
    QStringList written;
    for (const QString& path : files) {
        QFile in(path);
        written.append(QStringLiteral("%1/%2.xml").arg(folder).arg(written.size()));
        QFile out(written.last());
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) ||
            out.write(in.readAll()) != in.size())
            qFatal("cannot write %s", qPrintable(out.fileName()));
    }
    sync_files(written);
}

// The import of an export: told the game's folder that modules_root copies, as the window tells it.
ImportCounts import(const QString& modules_root, const TranslationRows& rows, const QString& game) {
    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(modules_root), rows, game);
    if (!counts)
        qFatal("the generated table has no translations");
    return *counts;
}

// The export as the window runs it (run_export), into a Modules_new beside modules, which must
// not exist yet: the copy, the import written into the copy before it takes its name, the
// copy's one flush and its name.
class BenchExport final : public ExportCaller {
public:
    explicit BenchExport(const TranslationRows& rows) : m_rows(rows) {}

    bool reuse_copy(const QString&, const QString&) override { qFatal("Modules_new is there already"); }
    void tell_failure(const QString&, const QString& text) override {
        qFatal("the export failed: %s", qPrintable(text));
    }
    void import(ImportTarget target, const QString&) override {
        if (!import_translations(std::move(target), m_rows))
            qFatal("the generated table has no translations");
    }

private:
    const TranslationRows& m_rows;
};

void export_beside(const QString& modules, const TranslationRows& rows) {
    BenchExport caller(rows);
    run_export(QFileInfo(modules).absolutePath(), ExportLock::HeldByCaller, caller);
}

// A folder left behind would make the next round copy onto old files, hence the hard stop.
void remove_tree(const QString& path) {
    if (!QDir(path).removeRecursively())
        qFatal("cannot remove %s", qPrintable(path));
}

void print_row(const char* step, const std::vector<double>& ours, const std::vector<double>& floor,
               const char* floor_name) {
    const double ours_ms = median(ours);
    const double floor_ms = median(floor);
    // The ratio is that of the two medians, not a median of ratios: 30 ms against 20 ms prints
    // 1.50x.
    std::printf("%-15s %9.1f %9.1f %6.2fx  %s\n", step, ours_ms, floor_ms, ours_ms / floor_ms, floor_name);
}

// A Python that has lxml, for the script a user would write; or nothing, with the reason.
std::optional<QString> python_with_lxml(QString& reason) {
    if (QStandardPaths::findExecutable(QStringLiteral("cp")).isEmpty()) {
        reason = QStringLiteral("the script copies with cp -a, which this system lacks");
        return std::nullopt;
    }
    QStringList candidates{QStandardPaths::findExecutable(QStringLiteral("python3")),
                           QStringLiteral("/usr/bin/python3")};
    for (const QString& python : candidates) {
        if (python.isEmpty() || !QFileInfo(python).isExecutable())
            continue;
        // A Python without lxml says so on its error output, which the reason below tells instead.
        QProcess probe;
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.setStandardErrorFile(QProcess::nullDevice());
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import lxml.etree")});
        if (probe.waitForFinished(-1) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return python;
    }
    reason = QStringLiteral("no python3 with lxml (python3-lxml) found");
    return std::nullopt;
}

void append_json_string(QByteArray& out, const QString& text) {
    out += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
}

// The rows' translations as the JSON object the script reads, key to translation.
void write_translations_json(const TranslationRows& rows, const QString& path) {
    QByteArray json("{");
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (row > 0)
            json += ",\n";
        append_json_string(json, trim(rows.key(row)));
        json += ':';
        append_json_string(json, trim(rows.target(row)));
    }
    json += "}\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        qFatal("cannot write %s", qPrintable(path));
}

struct ScriptRun {
    double ms = 0;
    int files = 0;
    int strings = 0;
};

ScriptRun run_lxml_script(const QString& python, const QString& modules, const QString& target,
                          const QString& table) {
    QProcess process;
    process.start(python, {QStringLiteral(LXML_EXPORT_SCRIPT), modules, target, table});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("the lxml script failed: %s", process.readAllStandardError().constData());
    const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3)
        qFatal("the lxml script printed no figures");
    return {figures[0].toDouble(), figures[1].toInt(), figures[2].toInt()};
}

// The copy, the import and the whole export of the tree at modules, against their floors and,
// with a python, against the lxml script.
void measure(const QString& root, const QString& modules, const GeneratedModules& tree, int rounds,
             const std::optional<QString>& python) {
    std::printf("Module tree: %d language files, %.1f MB of XML (%.1f KB a file); the import parses %lld files "
                "holding %lld strings; %lld rows\n",
                tree.language_files, double(tree.xml_bytes) / 1e6,
                double(tree.xml_bytes) / 1e3 / tree.language_files,
                static_cast<long long>(tree.german_files.size()), static_cast<long long>(tree.german_strings),
                static_cast<long long>(tree.rows.size()));

    // Warm the page cache with the source tree, as a game folder the user just placed is.
    copy_tree_with_system_tool(modules, root + QStringLiteral("/warm"));
    remove_tree(root + QStringLiteral("/warm"));
    const QString table = root + QStringLiteral("/translations.json");
    if (python)
        write_translations_json(tree.rows, table);
    flush_file_system();

    // Rounds interleave ours and the floors, so that load from elsewhere hits both alike.
    std::vector<double> cp_ms, cp_sync_ms, copy_ms, parse_ms, durable_write_ms, parse_write_ms, import_ms,
        export_ms, both_floors_ms, durable_floors_ms, script_ms;
    ImportCounts counts;
    ScriptRun script;
    for (int round = 0; round < rounds; ++round) {
        const QString floor_copy = root + QStringLiteral("/cp");
        const QString copy = root + QStringLiteral("/copy");
        const QString exported = root + QStringLiteral("/Modules_new");
        const QString scripted = root + QStringLiteral("/scripted");
        cp_ms.push_back(elapsed_ms([&] { copy_tree_with_system_tool(modules, floor_copy); }));
        cp_sync_ms.push_back(cp_ms.back() + elapsed_ms(flush_file_system));
        copy_ms.push_back(elapsed_ms([&] { copy_tree(modules, copy); }));
        flush_file_system();
        parse_ms.push_back(elapsed_ms([&] { parse_without_tree(tree.german_files); }));
        const QString rewritten = root + QStringLiteral("/rewritten");
        durable_write_ms.push_back(elapsed_ms([&] { write_durably(tree.german_files, rewritten); }));
        parse_write_ms.push_back(parse_ms.back() + durable_write_ms.back());
        remove_tree(rewritten);
        import_ms.push_back(elapsed_ms([&] { counts = import(copy, tree.rows, modules); }));
        flush_file_system();
        export_ms.push_back(elapsed_ms([&] { export_beside(modules, tree.rows); }));
        both_floors_ms.push_back(cp_ms.back() + parse_ms.back());
        durable_floors_ms.push_back(cp_sync_ms.back() + parse_write_ms.back());
        remove_tree(floor_copy);
        remove_tree(copy);
        remove_tree(exported);
        flush_file_system();
        if (python) {
            script = run_lxml_script(*python, modules, scripted, table);
            script_ms.push_back(script.ms);
            remove_tree(scripted);
            flush_file_system();
        }
    }

    std::printf("Import wrote %d files and set %d strings\n", counts.changed_files,
                counts.total_replacements);
    if (python && (script.files != counts.changed_files || script.strings != counts.total_replacements))
        qFatal("the lxml script wrote %d files and set %d strings", script.files, script.strings);
    std::printf("Export, median ms of %d rounds\n", rounds);
    std::printf("%-15s %9s %9s %7s  %s\n", "step", "ours", "floor", "ratio", "floor");
    const std::string both_floors = std::string(system_tree_copy_name()) + " + expat parse";
    const std::string copy_synced =
        std::string(system_tree_copy_name()) + ", then a flush of the file system";
    const std::string durable_floors = copy_synced + " + the durable import's floor";
    // Ours is durable in every row; the floors without flushing show what durability costs.
    print_row("copy", copy_ms, cp_ms, system_tree_copy_name());
    print_row("durable copy", copy_ms, cp_sync_ms, copy_synced.c_str());
    print_row("import", import_ms, parse_ms, "expat parse, no handlers, files read from disk");
    print_row("durable import", import_ms, parse_write_ms,
              "expat parse + each file written anew, then all flushed at once");
    print_row("whole export", export_ms, both_floors_ms, both_floors.c_str());
    print_row("durable export", export_ms, durable_floors_ms, durable_floors.c_str());
    // Not a floor: what a user would script instead, without any flush of its own per file.
    if (python)
        print_row("lxml script", export_ms, script_ms,
                  "an lxml script: cp -a, parse and rewrite with lxml, then one sync (below 1x: ours is faster)");
}

} // namespace

int main(int argc, char** argv) {
    // "large" or "small" measures that tree alone.
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (!only.isEmpty() && only != "large" && only != "small")
        qFatal("usage: bench_export [large|small]");
    QString reason;
    const std::optional<QString> python = python_with_lxml(reason);
    if (!python)
        std::printf("The lxml script is left out: %s\n", qPrintable(reason));
    // Each tree in a temporary folder of its own, generated into its Modules.
    const auto measure_tree = [&](GeneratedModules (*generate)(const QString&), int rounds) {
        QTemporaryDir root;
        if (!root.isValid())
            qFatal("cannot create a temporary folder");
        const QString modules = root.filePath(QStringLiteral("Modules"));
        const GeneratedModules tree = generate(modules);
        measure(root.path(), modules, tree, rounds, python);
    };
    if (only != "small")
        measure_tree(generate_module_tree, ROUNDS);
    if (only.isEmpty())
        std::printf("\n");
    if (only != "large")
        measure_tree(generate_small_file_tree, SMALL_FILE_ROUNDS);
    return 0;
}
