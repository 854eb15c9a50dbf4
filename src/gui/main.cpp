#include "gui/run_app.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    lumivo::run_app();
    return 0;
}
