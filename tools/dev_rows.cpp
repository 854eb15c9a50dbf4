#include "commands.h"
#include "json.h"

#include "data/base_table.h"
#include "fs/error.h"

#include <cstdio>

// lumivo-dev rows DIR: the rows of DIR's base table, one JSON array [Key, Source, Target] a line.
int run_rows_command(const QStringList& args) {
    if (args.size() != 1) {
        std::fputs("usage: lumivo-dev rows DIR\n", stderr);
        return 2;
    }
    try {
        QByteArray out;
        for (const lumivo::TranslationRow& row : lumivo::load_embedded_base_rows(args.first())) {
            out += json_string_array({row.Key, row.Source, row.Target});
            out += '\n';
        }
        write_stdout(out);
        return 0;
    } catch (const lumivo::Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
