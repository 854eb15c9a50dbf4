#pragma once

#include "fs/file_system.h"

#include <QString>

// What the platform halves of file_system share; no part of the interface.
namespace lumivo::file_system_detail {

[[nodiscard]] QString broken_link_reason();
[[nodiscard]] QString not_a_file_reason();
// A fresh name for a temporary file, one that is_temporary_name knows.
[[nodiscard]] NativeName random_temporary_name();
[[nodiscard]] QString too_large_reason();
[[nodiscard]] QString changed_while_copied_reason();
// A folder that is no longer the one a name or path led to.
[[nodiscard]] QString changed_reason();
// Calls the hook that set_copy_progress_hook set, if any.
void copy_progress();

} // namespace lumivo::file_system_detail
