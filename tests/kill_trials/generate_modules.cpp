// generate_modules DIR: writes the benchmarks' module tree to DIR/Modules and its table, as the
// program carries it, to DIR/data/tarnhold_export_cz.csv, for the kill trials to export.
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
    if (app.arguments().size() != 2) {
        std::fputs("usage: generate_modules DIR\n", stderr);
        return 2;
    }
    const QDir dir(app.arguments()[1]);
    const GeneratedModules tree = generate_module_tree(dir.filePath(QStringLiteral("Modules")));
    QByteArray table("Key,Source,Target\n");
    for (const TranslationRow& row : tree.rows)
        table += csv_field(row.Key) + ',' + csv_field(row.Source) + ',' + csv_field(row.Target) + '\n';
    QSaveFile file(dir.filePath(QStringLiteral("data/") + BASE_TABLE_FILE_NAME));
    if (!QDir().mkpath(dir.filePath(QStringLiteral("data"))) || !file.open(QIODevice::WriteOnly) ||
        file.write(table) != table.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write the table: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    std::printf("%d language files, %lld bytes of XML, %lld rows\n", tree.language_files,
                static_cast<long long>(tree.xml_bytes), static_cast<long long>(tree.rows.size()));
    return 0;
}
