#include "export/export_command.h"

#include "fs/error.h"
#include "fs/program_folder_lock.h"
#include "export/export_folders.h"
#include "export/folder_copy.h"

#include <QFileInfo>

#include <optional>

namespace lumivo {

namespace {

const QString FAILURE_TITLE = QStringLiteral("Chyba");

// The copy between copy_starts and copy_ends, also when it throws.
CopyResult copy_for(ExportCaller& caller, const ExportFolders& folders) {
    struct Bracket {
        ExportCaller& caller;
        explicit Bracket(ExportCaller& c) : caller(c) { caller.copy_starts(); }
        ~Bracket() { caller.copy_ends(); }
        Bracket(const Bracket&) = delete;
        Bracket& operator=(const Bracket&) = delete;
    } bracket(caller);
    return copy_tree(folders.source, folders.target);
}

} // namespace

void run_export(const QString& modules_base, ExportLock lock, ExportCaller& caller) {
    // Two exports at once would remove each other's copy while it is filled, and a window's
    // export would do the same: the program folder's lock is held to the last step.
    std::optional<ProgramFolderLock> own_lock;
    if (lock == ExportLock::TakenByExport) {
        own_lock.emplace(modules_base);
        switch (own_lock->take()) {
        case ProgramFolderLock::Outcome::Taken:
            break;
        case ProgramFolderLock::Outcome::HeldElsewhere:
            caller.tell_failure(FAILURE_TITLE, EXPORT_LOCKED_TEXT);
            return;
        case ProgramFolderLock::Outcome::Unavailable:
            // Never unlocked: a second export could remove this one's copy while it is filled.
            caller.tell_failure(FAILURE_TITLE,
                                QStringLiteral("Nepodařilo se zamknout složku programu: ") + own_lock->error_text());
            return;
        }
    }

    const ExportFolders folders = export_folders(modules_base);
    if (!folders.source_found()) {
        caller.tell_failure(FAILURE_TITLE, MISSING_MODULES_TEXT);
        return;
    }
    Folder target;
    try {
        target = folders.check_apart();
    } catch (const Error& error) {
        caller.tell_failure(FAILURE_TITLE, error.description());
        return;
    }

    // What the copy left out, told after the import's summary.
    QString copy_note;
    if (folders.target_taken()) {
        const QString question =
            QStringLiteral("Složka '%1' už existuje. Chceš ji použít pro import (nebude znovu kopírovat)?")
                .arg(QFileInfo(folders.target).fileName());
        if (!caller.reuse_copy(QStringLiteral("Pozor"), question))
            return;
    } else {
        try {
            copy_note = left_out_text(copy_for(caller, folders));
        } catch (const Error& error) {
            caller.tell_failure(FAILURE_TITLE, QStringLiteral("Nepodařilo se vytvořit kopii Modules_new: ") +
                                                   error.description());
            return;
        }
        try {
            target = folders.open_copy();
        } catch (const Error& error) {
            caller.tell_failure(FAILURE_TITLE, error.description());
            return;
        }
    }

    try {
        caller.import(std::move(target), folders.source, copy_note);
    } catch (const Error& error) {
        caller.tell_failure(FAILURE_TITLE,
                            QStringLiteral("Během importu do XML došlo k chybě:\n") + error.description());
    }
}

} // namespace lumivo
