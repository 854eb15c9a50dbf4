// generate_modules DIR [MODULES]: writes the benchmarks' module tree to DIR/Modules and its table,
// as the program carries it, to DIR/data/tarnhold_export_cz.csv, for the kill trials to export.
// With MODULES, only that many of the tree's modules (the first by name) and their rows are kept,
// for shorter trials.
#include "module_tree_generator.h"

#include "data/base_table.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

using namespace lumivo;

namespace {

QByteArray csv_field(const QString& text) {
    QByteArray field = text.toUtf8();
    return '"' + field.replace('"', "\"\"") + '"';
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool counted = true;
    const int kept_modules = args.size() == 3 ? args[2].toInt(&counted) : -1;
    if (args.size() < 2 || args.size() > 3 || !counted) {
        std::fputs("usage: generate_modules DIR [MODULES]\n", stderr);
        return 2;
    }
    const QDir dir(args[1]);
    const QString modules_root = dir.filePath(QStringLiteral("Modules"));
    const GeneratedModules tree = generate_module_tree(modules_root);
    QStringList removed;
    if (kept_modules >= 0) {
        removed =
            QDir(modules_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).mid(kept_modules);
        for (const QString& module : removed) {
            if (!QDir(modules_root + QLatin1Char('/') + module).removeRecursively()) {
                std::fprintf(stderr, "cannot remove the module %s\n", qPrintable(module));
                return 1;
            }
        }
    }
    QByteArray table("Key,Source,Target\n");
    qsizetype rows = 0;
    for (const TranslationRow& row : tree.rows) {
        if (removed.contains(row.Key.section(QLatin1Char('/'), 0, 0)))
            continue;
        table += csv_field(row.Key) + ',' + csv_field(row.Source) + ',' + csv_field(row.Target) + '\n';
        ++rows;
    }
    QSaveFile file(dir.filePath(QStringLiteral("data/") + BASE_TABLE_FILE_NAME));
    if (!QDir().mkpath(dir.filePath(QStringLiteral("data"))) || !file.open(QIODevice::WriteOnly) ||
        file.write(table) != table.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write the table: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    std::printf(
        "%lld of %d modules' folders kept, %lld rows\n",
        static_cast<long long>(QDir(modules_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()),
        int(QDir(modules_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() + removed.size()),
        static_cast<long long>(rows));
    return 0;
}
