// window_on_screen: opens the main window on the platform and screen its environment gives
// (QT_QPA_PLATFORM, QT_SCALE_FACTOR), prints where the window and its parts lie, one
// "name x y width height" line each in logical pixels, then narrows the window as far as it
// goes, prints them again, and closes it with "Ukončit". The screen-size tests' other process:
// the platform and its screens are chosen once per process.
#include "fake_message_boxes.h"

#include "gui/translation_tool.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstdio>

using namespace lumivo;

namespace {

void print(const char* name, const QRect& rect) {
    std::printf("%s %d %d %d %d\n", name, rect.x(), rect.y(), rect.width(), rect.height());
}

QRect on_screen(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

void print_parts(const char* prefix, TranslationTool& window) {
    const auto part = [&](const char* name, const QWidget* widget) {
        print(qPrintable(QStringLiteral("%1%2").arg(QLatin1String(prefix), QLatin1String(name))),
              on_screen(widget));
    };
    print(qPrintable(QStringLiteral("%1frame").arg(QLatin1String(prefix))), window.frameGeometry());
    print(qPrintable(QStringLiteral("%1window").arg(QLatin1String(prefix))), window.geometry());
    for (const char* name : {"export_button", "help_button", "reset_button", "search_entry", "search_button",
                             "next_button", "close_button"})
        part(name, window.findChild<QWidget*>(QLatin1String(name)));
    part("scroll_bar", window.findChild<QTreeView*>(QStringLiteral("tree"))->verticalScrollBar());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    FakeMessageBoxes boxes;
    const TranslationRows rows{{QStringLiteral("Base/Languages/CZ/menu.xml::new"),
                                QStringLiteral("Neues Spiel"), QStringLiteral("Nová hra")}};
    auto* window =
        new TranslationTool(rows, dir.filePath(QStringLiteral("user_translations.dat")), dir.path(), boxes);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    print("available", window->screen()->availableGeometry());
    print_parts("", *window);
    window->resize(window->minimumSizeHint().width(), window->height());
    QTest::qWait(0);
    print_parts("narrowest_", *window);
    QPointer<TranslationTool> alive = window;
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("close_button")), Qt::LeftButton);
    QTest::qWait(0);
    std::puts(alive ? "open" : "closed");
    return 0;
}
