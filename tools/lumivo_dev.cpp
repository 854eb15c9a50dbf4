/*
 * Runs one developer subcommand per process: the first argument picks a function from a name
 * table, and that function's return value becomes the exit status.
 */
#include "commands.h"

#include "fs/system_error.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <map>

namespace {

const std::map<QString, std::function<int(const QStringList&)>>& commands() {
    // Built once, on the first call; returning the same map each time is what lets main compare an
    // iterator from one call with end() from another.
    static const std::map<QString, std::function<int(const QStringList&)>> table{
        {QStringLiteral("rows"), run_rows_command},
        {QStringLiteral("overlay-encode"), run_overlay_encode_command},
        {QStringLiteral("overlay-decode"), run_overlay_decode_command},
        {QStringLiteral("overlay-save"), run_overlay_save_command},
        {QStringLiteral("import"), run_import_command},
        {QStringLiteral("export"), run_export_command},
    };
    return table;
}

int usage() {
    std::fputs("usage: lumivo-dev COMMAND [ARGS...]\ncommands:", stderr);
    // The map is sorted by name, so export is listed first and rows last, whatever the order in
    // the table.
    for (const auto& [name, run] : commands())
        std::fprintf(stderr, " %s", qPrintable(name));
    std::fputs("\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    lumivo::ignore_file_size_signal();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    // takeFirst needs a non-empty list, hence the check above, and removes the name, so "rows DIR"
    // hands the command just DIR.
    const auto command = commands().find(args.takeFirst());
    if (command == commands().end())
        return usage();
    return command->second(args);
}
