#include "data/system_error.h"

#include <cstring>

namespace lumivo {

QString system_error_text(int error_number) {
    // One thread only (the event loop's), so strerror's shared buffer is safe here.
    return QString::fromLocal8Bit(std::strerror(error_number));
}

} // namespace lumivo
