#pragma once

#include <QString>

namespace lumivo {

// The operating system's own text for an errno value ("No space left on device",
// "File too large", ...), for failure descriptions that must give the system's reason.
[[nodiscard]] QString system_error_text(int error_number);

// Makes a write past the file size limit (ulimit -f) fail with "File too large" like any
// other failed write, instead of ending the process by SIGXFSZ. Does nothing on Windows.
void ignore_file_size_signal();

} // namespace lumivo
