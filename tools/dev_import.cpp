#include "commands.h"
#include "json.h"

#include "data/base_table.h"
#include "data/overlay.h"
#include "data/overlay_file.h"
#include "export/language_import.h"
#include "fs/error.h"

#include <cstdio>

using namespace lumivo;

// lumivo-dev import MODULES_ROOT DATA_DIR [OVERLAY_FILE]: writes DATA_DIR's rows, with the
// overlay file's edits applied as the window applies them at start, into the German language
// files under MODULES_ROOT and prints the summary, or the warning when there is nothing to import.
int run_import_command(const QStringList& args) {
    if (args.size() < 2 || args.size() > 3) {
        std::fputs("usage: lumivo-dev import MODULES_ROOT DATA_DIR [OVERLAY_FILE]\n", stderr);
        return 2;
    }
    ImportTarget target;
    target.root = open_modules_root(args[0]);
    return import_into(std::move(target), args.mid(1));
}

int import_into(ImportTarget target, const QStringList& data_args) {
    try {
        TranslationRows rows = load_embedded_base_rows(data_args[0]);
        if (data_args.size() == 2)
            apply_overlay_entries(rows, OverlayFile(data_args[1]).read());
        const std::optional<ImportCounts> counts = import_translations(std::move(target), rows);
        const QString message = counts ? import_summary_text(*counts) : NOTHING_TO_IMPORT_TEXT;
        write_stdout((message + QLatin1Char('\n')).toUtf8());
        return 0;
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
