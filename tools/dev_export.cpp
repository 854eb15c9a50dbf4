#include "commands.h"
#include "json.h"

#include "data/error.h"
#include "export/export_folders.h"
#include "export/folder_copy.h"
#include "fs/program_folder_lock.h"

#include <cstdio>

using namespace lumivo;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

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
    // Two exports at once would remove each other's copy while it is filled, and a window's
    // export would do the same: the program folder's lock is held to the last step.
    ProgramFolderLock lock(args[0]);
    switch (lock.take()) {
    case ProgramFolderLock::Outcome::Taken:
        break;
    case ProgramFolderLock::Outcome::HeldElsewhere:
        return fail(
            QStringLiteral("V této složce už běží jiný export nebo okno Lumiva. Nic nebylo změněno."));
    case ProgramFolderLock::Outcome::Unavailable:
        return fail(QStringLiteral("Nepodařilo se zamknout složku programu: ") + lock.error_text());
    }
    const ExportFolders folders = export_folders(args[0]);
    if (!folders.source_found())
        return fail(MISSING_MODULES_TEXT);
    Folder target;
    try {
        target = folders.check_apart();
    } catch (const Error& error) {
        return fail(error.description());
    }
    QString copy_note;
    if (!folders.target_taken()) {
        try {
            copy_note = left_out_text(copy_tree(folders.source, folders.target));
        } catch (const Error& error) {
            return fail(QStringLiteral("Nepodařilo se vytvořit kopii Modules_new: ") + error.description());
        }
        try {
            target = folders.open_copy();
        } catch (const Error& error) {
            return fail(error.description());
        }
    }
    const int status = import_into(std::move(target), args.mid(1));
    // What the copy left out, after the import's summary.
    if (!copy_note.isEmpty())
        write_stdout((copy_note + QLatin1Char('\n')).toUtf8());
    return status;
}
