#pragma once

#include <QString>

#include <cstdint>

namespace lumivo {

// The program folder for one window or one export at a time. The lock belongs to the folder
// itself, not to a file in it: the system holds it for this process from take() until the
// object goes or the process ends, however it ends. Taking it writes nothing, so it is taken
// in a read-only folder or on a full disk too, and no entry of the folder (deleted, planted or
// unwritable, of any name or kind) can fake, break or block it.
class ProgramFolderLock {
public:
    enum class Outcome {
        Taken,
        // Another window or export of this folder holds it, in another process or in this one.
        HeldElsewhere,
        // It can't be had for another reason (the folder is missing or can't be opened, the
        // file system keeps no such locks); error_text() gives the system's reason.
        Unavailable,
    };

    explicit ProgramFolderLock(QString folder);
    ~ProgramFolderLock();
    ProgramFolderLock(const ProgramFolderLock&) = delete;
    ProgramFolderLock& operator=(const ProgramFolderLock&) = delete;

    // Tries once, without waiting. Once taken, the lock stays until the object goes.
    [[nodiscard]] Outcome take();

    // Why the last take() gave Unavailable: the system's own text.
    [[nodiscard]] const QString& error_text() const noexcept { return m_error_text; }

private:
    static constexpr std::intptr_t no_handle = -1;

    QString m_folder;
    QString m_error_text;
    // The open descriptor or kernel object that holds the lock.
    std::intptr_t m_handle = no_handle;
};

} // namespace lumivo
