/*
 * Ignores SIGXFSZ first, then runs the program under one QApplication.
 */
#include "fs/system_error.h"
#include "gui/run_app.h"

#include <QApplication>

int main(int argc, char** argv) {
    lumivo::ignore_file_size_signal();
    QApplication app(argc, argv);
    lumivo::run_app();
    return 0;
}
