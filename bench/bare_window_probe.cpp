// The floor of a start-up: a process that opens a bare Qt window of the main window's size and
// ends once it is painted, printing "painted".
#include "first_paint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    const lumivo::FirstPaintReport report([&](QObject* watched) { return watched == &window; }, "painted\n");
    window.resize(900, 600);
    window.show();
    return QApplication::exec();
}
