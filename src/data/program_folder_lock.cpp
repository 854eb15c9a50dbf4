#include "data/program_folder_lock.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace lumivo {

namespace {

// A lock file whose process is gone is recognised at once by the process id it records.
// One that records none that can be checked (cut short by a power cut, written on a machine
// of another name) is taken over once it is this old. Age alone never removes a live
// holder's file: the holder keeps the system's own lock on it (flock on POSIX systems, an
// open handle that denies deleting on Windows), and a file under such a lock stays.
constexpr std::chrono::seconds unverifiable_lock_age{10};

} // namespace

ProgramFolderLock::ProgramFolderLock(const QString& folder)
    : file(QDir(folder).filePath(PROGRAM_FOLDER_LOCK_NAME)) {
    file.setStaleLockTime(unverifiable_lock_age);
}

ProgramFolderLock::Outcome ProgramFolderLock::take() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (file.tryLock(std::chrono::milliseconds::zero()))
            return Outcome::Taken;
        if (file.error() != QLockFile::LockFailedError)
            return Outcome::Unavailable;
        // Windows reports a folder where no file may be made as a lock held elsewhere. A held
        // lock has its file: without one, either the holder has just let go (the second
        // attempt takes it) or the file can't be made.
        const QFileInfo info(file.fileName());
        if (info.exists() || info.isSymLink())
            return Outcome::HeldElsewhere;
    }
    return Outcome::Unavailable;
}

} // namespace lumivo
