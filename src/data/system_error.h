#pragma once

#include <QString>

namespace lumivo {

// The operating system's own text for an errno value ("No space left on device",
// "File too large", ...), for failure descriptions that must give the system's reason.
[[nodiscard]] QString system_error_text(int error_number);

} // namespace lumivo
