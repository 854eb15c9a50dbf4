#include "fs/program_folder_lock.h"

#include "fs/file_system_private.h"

#include <QHash>

#include <string>
#include <utility>

#include <windows.h>

namespace lumivo {

namespace {

using file_system_detail::long_path;

// The names this process holds, with their mutexes. A mutex lets the thread that owns it
// take it again, so a second lock of one folder in this process is refused here, as it is in
// any other process.
QHash<QString, std::intptr_t>& names_held_here() {
    static QHash<QString, std::intptr_t> names;
    return names;
}

// The lock's name: the folder's volume and file id, which stay the folder's whatever path
// leads to it (a link, another drive letter, another letter case) and while it is renamed.
// Empty, with the system's error code, when the folder can't be opened or is not a folder.
std::pair<QString, DWORD> lock_name(const QString& folder) {
    const HANDLE handle = CreateFileW(long_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {QString(), GetLastError()};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known)
        return {QString(), error};
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {QString(), ERROR_DIRECTORY};
    const quint64 index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Local: the objects of this logon session, where the program's windows are.
    return {QStringLiteral("Local\\lumivo-program-folder-%1-%2")
                .arg(info.dwVolumeSerialNumber, 8, 16, QLatin1Char('0'))
                .arg(index, 16, 16, QLatin1Char('0')),
            ERROR_SUCCESS};
}

} // namespace

ProgramFolderLock::ProgramFolderLock(QString folder) : m_folder(std::move(folder)) {}

ProgramFolderLock::~ProgramFolderLock() {
    if (m_handle == no_handle)
        return;
    const auto mutex = reinterpret_cast<HANDLE>(m_handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    names_held_here().removeIf([this](const auto& held) { return held.value() == m_handle; });
}

ProgramFolderLock::Outcome ProgramFolderLock::take() {
    if (m_handle != no_handle)
        return Outcome::Taken;
    const auto unavailable = [this](DWORD error) {
        m_error_text = qt_error_string(int(error));
        return Outcome::Unavailable;
    };
    const auto [name, error] = lock_name(m_folder);
    if (name.isEmpty())
        return unavailable(error);
    if (names_held_here().contains(name))
        return Outcome::HeldElsewhere;
    // A named mutex, owned by this process's thread: the system releases it when the process
    // ends, however it ends, and nothing on disk stands for it. The handle is not inherited by
    // programs this one starts.
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, name.toStdWString().c_str());
    if (!mutex)
        return unavailable(GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // It stood already: another process holds it, or is only trying to, or held it and
        // died. Owned here only when no one owns it (WAIT_ABANDONED: its holder died).
        const DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_TIMEOUT) {
            CloseHandle(mutex);
            return Outcome::HeldElsewhere;
        }
        if (waited == WAIT_FAILED) {
            const DWORD wait_error = GetLastError();
            CloseHandle(mutex);
            return unavailable(wait_error);
        }
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
    names_held_here().insert(name, m_handle);
    m_error_text.clear();
    return Outcome::Taken;
}

} // namespace lumivo
