#pragma once

#include "export/language_import.h"

#include <QString>

namespace lumivo {

// Told when another window or export holds the program folder that an export would write.
inline const QString EXPORT_LOCKED_TEXT =
    QStringLiteral("V této složce už běží jiný export nebo okno Lumiva. Nic nebylo změněno.");

// What an export asks of the command that started it: the window answers through its
// message boxes, the developer tool by its arguments and its output.
class ExportCaller {
public:
    virtual ~ExportCaller() = default;

    // Whether to write into the copy that exists already, without copying again.
    [[nodiscard]] virtual bool reuse_copy(const QString& title, const QString& question) = 0;
    // Tells why the export ended without an import, or why the import failed.
    virtual void tell_failure(const QString& title, const QString& text) = 0;
    // Brackets the copy, the long work that blocks the caller; nothing by default.
    virtual void copy_starts() {}
    virtual void copy_ends() {}
    // Writes the translations into target (import_translations), and tells the summary,
    // followed by note on lines of its own when it is not empty. Throws Error when the import
    // fails. A fresh copy takes its name in target's after_writing, before the summary.
    virtual void import(ImportTarget target, const QString& note) = 0;
};

// Who holds the program folder's lock while the export writes beside it.
enum class ExportLock {
    // The caller does already: the window holds it while it is open.
    HeldByCaller,
    // The export takes it for its own length, and refuses while anyone else holds it.
    TakenByExport,
};

// The export into the program folder modules_base: copies the game's "Modules" beside it to
// "Modules_new", or, when that name is taken, writes into it unchanged if the caller agrees,
// then hands the copy to the caller's import. A fresh copy is written while it still has the
// name of an unfinished one, and takes its name (after one flush of all of it) once the import
// has ended, also when the import failed: so no name shows a file half-written or not yet on
// disk, and no file is written and flushed twice. Every failure is told to the caller, once, and
// ends the export; what the copy left out follows the import's summary.
void run_export(const QString& modules_base, ExportLock lock, ExportCaller& caller);

} // namespace lumivo
