#pragma once

#include "fs/file_system.h"

#include <QString>

#ifdef Q_OS_WIN
#include <string>
#endif

// What the platform halves of file_system share; no part of the interface.
namespace lumivo::file_system_detail {

[[nodiscard]] QString broken_link_reason();
// A fresh name for a temporary file, one that is_temporary_name knows.
[[nodiscard]] NativeName random_temporary_name();
[[nodiscard]] QString changed_while_copied_reason();
// A folder that is no longer the one a name or path led to.
[[nodiscard]] QString changed_reason();
// Calls the hook that set_copy_progress_hook set, if any.
void copy_progress();

// Whether Folder::sync_contents waits until every file written on the folder's file system is
// on disk, so that one call serves for the flushes of many files.
[[nodiscard]] bool sync_contents_flushes_files() noexcept;

// The shim that ScopedFileSystemShim put in front of the operations, if any.
[[nodiscard]] FileSystemShim* shim() noexcept;

// Shows an operation to the shim before it runs; the shim may fail it.
inline void observe(FileCall call, const QString& folder, const NativeName& name = {},
                    const QString& to_folder = {}, const NativeName& to_name = {}) {
    if (FileSystemShim* installed = shim())
        installed->before({call, folder, name, to_folder, to_name});
}

#ifdef Q_OS_WIN
// path in the "\\?\" form, which reaches past MAX_PATH to any length the file system allows.
[[nodiscard]] std::wstring long_path(const QString& path);
#endif

} // namespace lumivo::file_system_detail
