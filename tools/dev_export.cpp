#include "commands.h"
#include "json.h"

#include "export/export_command.h"
#include "fs/error.h"

#include <cstdio>

using namespace lumivo;

namespace {

// The export's answers given by the command line: the copy that exists is reused, failures
// go to stderr, the import is lumivo-dev import's.
class ToolExport final : public ExportCaller {
public:
    explicit ToolExport(QStringList data_args) : data_args(std::move(data_args)) {}

    bool reuse_copy(const QString&, const QString&) override { return true; }
    void tell_failure(const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        status = 1;
    }
    void import(ImportTarget target, const QString& note) override {
        status = import_into(std::move(target), data_args);
        // What the copy left out, after the import's summary.
        if (!note.isEmpty())
            write_stdout((note + QLatin1Char('\n')).toUtf8());
    }

    int status = 0;

private:
    QStringList data_args;
};

} // namespace

// lumivo-dev export BASE_DIR DATA_DIR [OVERLAY_FILE]: what "Export překladu" does beside
// BASE_DIR: copies Modules to Modules_new, or reuses Modules_new as if the user said yes,
// then runs the import of lumivo-dev import on it. Refuses, changing nothing, while a window
// or another export holds BASE_DIR, or where BASE_DIR's lock can't be had.
int run_export_command(const QStringList& args) {
    if (args.size() < 2 || args.size() > 3) {
        std::fputs("usage: lumivo-dev export BASE_DIR DATA_DIR [OVERLAY_FILE]\n", stderr);
        return 2;
    }
    ToolExport caller(args.mid(1));
    run_export(args[0], ExportLock::TakenByExport, caller);
    return caller.status;
}
