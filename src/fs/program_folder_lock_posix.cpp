#include "fs/program_folder_lock.h"

#include <QFile>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumivo {

ProgramFolderLock::ProgramFolderLock(QString folder) : m_folder(std::move(folder)) {}

ProgramFolderLock::~ProgramFolderLock() {
    // Closing the descriptor gives the lock back.
    if (m_handle != no_handle)
        ::close(int(m_handle));
}

ProgramFolderLock::Outcome ProgramFolderLock::take() {
    if (m_handle != no_handle)
        return Outcome::Taken;
    // A read-only descriptor of the folder itself: it needs no right to write, and whatever
    // else stands at the path (a file, a fifo, a device) is refused before it is opened, so
    // the open never waits. Not passed on to programs this one starts.
    const int folder = ::open(QFile::encodeName(m_folder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (folder < 0) {
        m_error_text = qt_error_string(errno);
        return Outcome::Unavailable;
    }
    // The kernel ties the lock to this open descriptor and drops it when the process ends.
    int locked;
    do {
        locked = ::flock(folder, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(folder);
        if (error == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        m_error_text = qt_error_string(error);
        return Outcome::Unavailable;
    }
    m_handle = folder;
    m_error_text.clear();
    return Outcome::Taken;
}

} // namespace lumivo
