#include "fs/system_error.h"

#include <QtGlobal>

#include <csignal>
#include <cstring>

namespace lumivo {

QString system_error_text(int error_number) {
    // One thread only (the event loop's), so strerror's shared buffer is safe here.
    return QString::fromLocal8Bit(std::strerror(error_number));
}

void ignore_file_size_signal() {
#ifndef Q_OS_WIN
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace lumivo
