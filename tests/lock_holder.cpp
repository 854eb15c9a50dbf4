// lock_holder FOLDER: takes the program folder lock of FOLDER and prints the outcome ("taken",
// "held elsewhere" or "unavailable: " and the system's reason) on a line of its own; when
// taken, holds it until its standard input ends or it is killed. The lock tests' other process.
#include "fs/system_error.h"
#include "fs/program_folder_lock.h"

#include <QCoreApplication>

#include <cstdio>

using namespace lumivo;

int main(int argc, char** argv) {
    // As the program and the developer tool do: a write past a file size limit fails, it does
    // not end the process.
    ignore_file_size_signal();
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: lock_holder FOLDER\n", stderr);
        return 2;
    }
    ProgramFolderLock lock(QCoreApplication::arguments().at(1));
    switch (lock.take()) {
    case ProgramFolderLock::Outcome::Taken:
        std::puts("taken");
        break;
    case ProgramFolderLock::Outcome::HeldElsewhere:
        std::puts("held elsewhere");
        return 0;
    case ProgramFolderLock::Outcome::Unavailable:
        std::printf("unavailable: %s\n", lock.error_text().toUtf8().constData());
        return 0;
    }
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
