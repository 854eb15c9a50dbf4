#include "export/export_command.h"

#include "fs/error.h"
#include "fs/program_folder_lock.h"
#include "export/export_folders.h"
#include "export/folder_copy.h"

#include <QFileInfo>

#include <functional>
#include <optional>

namespace lumivo {

namespace {

const QString FAILURE_TITLE = QStringLiteral("Chyba");

const QString COPY_FAILURE_TEXT = QStringLiteral("Nepodařilo se vytvořit kopii Modules_new: ");

// The copy between copy_starts and copy_ends, also when it throws.
PartialCopy copy_for(ExportCaller& caller, const ExportFolders& folders) {
    struct Bracket {
        ExportCaller& caller;
        explicit Bracket(ExportCaller& c) : caller(c) { caller.copy_starts(); }
        ~Bracket() { caller.copy_ends(); }
        Bracket(const Bracket&) = delete;
        Bracket& operator=(const Bracket&) = delete;
    } bracket(caller);
    return copy_to_partial(folders.source, folders.target);
}

// Gives a fresh copy its name once: where the import ends, or after it when the caller's
// import never reached its end (it failed before, or told its own failure).
class CopyNaming {
public:
    explicit CopyNaming(PartialCopy& copy) : m_copy(copy) {}

    void operator()() {
        if (m_tried)
            return;
        m_tried = true;
        try {
            m_copy.take_name();
        } catch (const Error& error) {
            m_failure = error.description();
            throw;
        }
    }
    // Names the copy unless that was tried already; no failure goes on (see failure).
    void after_import() noexcept {
        try {
            (*this)();
        } catch (const Error&) {
            // Kept in failure.
        }
    }
    [[nodiscard]] const std::optional<QString>& failure() const noexcept { return m_failure; }

private:
    PartialCopy& m_copy;
    bool m_tried = false;
    std::optional<QString> m_failure;
};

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
    ImportTarget import_target;
    import_target.game_root = folders.source;
    std::optional<PartialCopy> fresh;
    std::optional<CopyNaming> naming;
    if (folders.target_taken()) {
        const QString question =
            QStringLiteral("Složka '%1' už existuje. Chceš ji použít pro import (nebude znovu kopírovat)?")
                .arg(QFileInfo(folders.target).fileName());
        if (!caller.reuse_copy(QStringLiteral("Pozor"), question))
            return;
        import_target.root = std::move(target);
    } else {
        Folder copy;
        try {
            fresh.emplace(copy_for(caller, folders));
            copy = fresh->open();
        } catch (const Error& error) {
            caller.tell_failure(FAILURE_TITLE, COPY_FAILURE_TEXT + error.description());
            return;
        }
        copy_note = left_out_text(fresh->result());
        try {
            import_target.root = folders.check_copy(std::move(copy));
        } catch (const Error& error) {
            caller.tell_failure(FAILURE_TITLE, error.description());
            return;
        }
        // Nothing under the partial name is taken for complete: its one flush comes before its name.
        import_target.flush = ReplacementFlush::BeforeTreeIsNamed;
        naming.emplace(*fresh);
        import_target.after_writing = std::ref(*naming);
    }

    try {
        caller.import(std::move(import_target), copy_note);
    } catch (const Error& error) {
        // The files the import wrote, each whole, go with the copy, as a copy named before an
        // import that fails would hold them.
        if (naming)
            naming->after_import();
        if (naming && naming->failure())
            caller.tell_failure(FAILURE_TITLE, COPY_FAILURE_TEXT + *naming->failure());
        else
            caller.tell_failure(FAILURE_TITLE, QStringLiteral("Během importu do XML došlo k chybě:\n") +
                                                   error.description());
        return;
    }
    if (naming) {
        naming->after_import();
        if (naming->failure())
            caller.tell_failure(FAILURE_TITLE, COPY_FAILURE_TEXT + *naming->failure());
    }
}

} // namespace lumivo
