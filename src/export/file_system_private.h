#pragma once

#include "export/file_system.h"

#include <QString>

// What the platform halves of file_system share; no part of the interface.
namespace lumivo::file_system_detail {

[[nodiscard]] QString broken_link_reason();
[[nodiscard]] QString not_a_file_reason();
// A fresh name for a temporary file, one that is_temporary_name knows.
[[nodiscard]] NativeName random_temporary_name();

} // namespace lumivo::file_system_detail
