#include "fake_message_boxes.h"
#include "keys_in_place.h"
#include "lock_holder.h"

#include "data/base_table.h"
#include "data/overlay.h"
#include "gui/run_app.h"
#include "gui/translation_tool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#include <functional>

using namespace lumivo;

class TestRunApp : public QObject {
    Q_OBJECT

private slots:
    void shouldShowOnlyTheErrorBoxWithoutTable();
    void shouldOpenEmptyTableForHeaderOnly();
    void shouldFindProgramFolderFromAnyWorkingFolder();
    void shouldCarryTheTableInsideTheProgram();
    void shouldReadTheCarriedTableWhereItLies();
    void shouldSpeakCzechInQtsOwnTexts();
    void shouldWarnOnceAboutUnusableOverlayOverTheShownWindow_data();
    void shouldWarnOnceAboutUnusableOverlayOverTheShownWindow();
    void shouldGiveTheWindowItsIcon();
    void shouldRefuseASecondWindowInTheSameFolder();
    void shouldHoldTheFolderWhileTheWindowIsOpen();
    void shouldStartOverALockOfAKilledProgram();
};

namespace {

void write_header_only_table(const QString& folder) {
    QFile table(QDir(folder).filePath("tarnhold_export_cz.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("Key,Source,Target\r\n");
}

// Runs the program in folder; while its window is open, calls while_open and closes it.
// Whether a window opened.
bool run_with_window(const QString& folder, FakeMessageBoxes& boxes,
                     const std::function<void()>& while_open) {
    bool opened = false;
    // Without a window no event loop runs: the guard takes the waiting call along when it goes.
    const QObject guard;
    QTimer::singleShot(0, &guard, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                opened = true;
                while_open();
                window->on_close();
            }
        }
    });
    run_app(folder, folder, boxes);
    return opened;
}

} // namespace

void TestRunApp::shouldShowOnlyTheErrorBoxWithoutTable() {
    QTemporaryDir dir;
    int windows_while_box_shown = -1;
    struct CountingBoxes : FakeMessageBoxes {
        int* windows;
        void error(QWidget* parent, const QString& title, const QString& text) override {
            *windows = int(QApplication::topLevelWidgets().size());
            FakeMessageBoxes::error(parent, title, text);
        }
    } counting;
    counting.windows = &windows_while_box_shown;
    run_app(dir.path(), dir.path(), counting);
    QCOMPARE(counting.shown.size(), 1);
    QCOMPARE(counting.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(counting.shown.first().title, QStringLiteral("Chyba"));
    QCOMPARE(
        counting.shown.first().text,
        QStringLiteral("Nepodařilo se načíst zabalené CSV:\nSoubor tarnhold_export_cz.csv nebyl nalezen."));
    QVERIFY(!counting.shown.first().had_parent);
    QCOMPARE(windows_while_box_shown, 0);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    QVERIFY(!QFile::exists(dir.filePath("user_translations.dat")));
}

void TestRunApp::shouldOpenEmptyTableForHeaderOnly() {
    QTemporaryDir dir;
    QFile table(dir.filePath("tarnhold_export_cz.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("Key,Source,Target\r\n");
    table.close();
    FakeMessageBoxes boxes;
    int rows_shown = -1;
    QString title;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                rows_shown = window->findChild<QTreeView*>("tree")->model()->rowCount();
                title = window->windowTitle();
                window->on_close();
            }
        }
    });
    run_app(dir.path(), dir.path(), boxes);
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(rows_shown, 0);
    QCOMPARE(title, QStringLiteral("Lumivo"));
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestRunApp::shouldFindProgramFolderFromAnyWorkingFolder() {
    const QString expected = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const QString folder = program_folder();
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(folder, expected);
    QVERIFY(QDir::isAbsolutePath(folder));
    QCOMPARE(QFileInfo(folder).canonicalFilePath(), folder);
}

void TestRunApp::shouldCarryTheTableInsideTheProgram() {
    const TranslationRows rows = load_embedded_base_rows(carried_data_dir);
    QVERIFY(rows.size() >= 300);
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(),
                        [](const TranslationRow& row) { return row.Target.isEmpty(); }));
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(),
                        [](const TranslationRow& row) { return row.Source.contains('\n'); }));
    for (const TranslationRow& row : rows)
        QVERIFY2(row.Key.contains(QStringLiteral("/Languages/CZ/")) &&
                     row.Key.contains(QStringLiteral(".xml::")),
                 qPrintable(row.Key));
}

// Neither inflated nor copied at start: the rows are slices of the program's own bytes.
void TestRunApp::shouldReadTheCarriedTableWhereItLies() {
    const QResource carried(QDir(carried_data_dir).filePath(BASE_TABLE_FILE_NAME));
    QCOMPARE(carried.compressionAlgorithm(), QResource::NoCompression);
    const TranslationRows rows = load_embedded_base_rows(carried_data_dir);
    QVERIFY(keys_lie_in(rows, carried));
    QCOMPARE(rows, parse_base_table(carried.uncompressedData()));
}

void TestRunApp::shouldSpeakCzechInQtsOwnTexts() {
    install_czech_translation();
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ano"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("&Ne"));
    QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "&Copy"), QStringLiteral("&Kopírovat"));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "Select All"), QStringLiteral("Vybrat vše"));
}

void TestRunApp::shouldWarnOnceAboutUnusableOverlayOverTheShownWindow_data() {
    const TranslationRows edited{{QStringLiteral("Base/Languages/CZ/menu.xml::new"),
                                  QStringLiteral("Neues Spiel"), QStringLiteral("Nová hra!")}};
    const QString intro =
        QStringLiteral("Nepodařilo se načíst tvoje úpravy ze souboru user_translations.dat:\n");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::newRow("readable") << QStringLiteral("file") << encode_overlay(edited) << QString();
    QTest::newRow("cut short by two bytes")
        << QStringLiteral("file") << encode_overlay(edited).chopped(2)
        << intro +
               QStringLiteral("Obsah nelze dekódovat\n\nSoubor se neztratí: před příštím uložením úprav se "
                              "uschová jako user_translations.dat.bak.");
#ifdef Q_OS_UNIX
    QTest::newRow("fifo") << QStringLiteral("fifo") << QByteArray()
                          << intro + QStringLiteral(
                                         "Není to běžný soubor\n\nProgram ho ponechá beze změny a tvoje "
                                         "úpravy nepůjde uložit, dokud na jeho místě nebude běžný soubor.");
#endif
}

void TestRunApp::shouldWarnOnceAboutUnusableOverlayOverTheShownWindow() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QFile table(dir.filePath("tarnhold_export_cz.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("Key,Source,Target\r\nBase/Languages/CZ/menu.xml::new,Neues Spiel,Nov\xc3\xa1 hra\r\n");
    table.close();
    const QString overlay_path = dir.filePath("user_translations.dat");
    if (kind == "file") {
        QFile overlay(overlay_path);
        QVERIFY(overlay.open(QIODevice::WriteOnly));
        QCOMPARE(overlay.write(content), content.size());
    }
#ifdef Q_OS_UNIX
    else {
        // Opened blindly, a fifo would block the start until some writer came.
        QCOMPARE(::mkfifo(QFile::encodeName(overlay_path).constData(), 0666), 0);
    }
#endif
    struct WindowWatchingBoxes : FakeMessageBoxes {
        bool window_visible = false;
        void warning(QWidget* parent, const QString& title, const QString& text) override {
            window_visible = parent && parent->isVisible();
            FakeMessageBoxes::warning(parent, title, text);
        }
    } boxes;
    QString target_shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                target_shown = window->working_rows().target(0);
                window->on_close();
            }
        }
    });
    run_app(dir.path(), dir.path(), boxes);

    if (text.isEmpty()) {
        QVERIFY(boxes.shown.isEmpty());
        QCOMPARE(target_shown, QStringLiteral("Nová hra!"));
        return;
    }
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("warning"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Upozornění"));
    QCOMPARE(boxes.shown.first().text, text);
    QVERIFY(boxes.window_visible);
    QCOMPARE(target_shown, QStringLiteral("Nová hra"));
    // The close without changes left it where it was.
    if (kind == "file") {
        QFile overlay(overlay_path);
        QVERIFY(overlay.open(QIODevice::ReadOnly));
        QCOMPARE(overlay.readAll(), content);
    } else {
        QVERIFY(QFileInfo(overlay_path).exists() && !QFileInfo(overlay_path).isFile());
    }
}

void TestRunApp::shouldGiveTheWindowItsIcon() {
    install_window_icon();
    QTemporaryDir dir;
    QFile table(dir.filePath(BASE_TABLE_FILE_NAME));
    QVERIFY(table.open(QIODevice::WriteOnly));
    QVERIFY(table.write("Key,Source,Target\r\n") > 0);
    table.close();
    FakeMessageBoxes boxes;
    QIcon window_icon;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                window_icon = window->windowIcon();
                window->on_close();
            }
        }
    });
    run_app(dir.path(), dir.path(), boxes);
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(!window_icon.isNull());
    for (const int size : {16, 32, 48, 256}) {
        const QImage image = window_icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // The icon's own drawing, not a blank: its corner is transparent, its middle is not.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

void TestRunApp::shouldRefuseASecondWindowInTheSameFolder() {
    QTemporaryDir dir;
    write_header_only_table(dir.path());
    LockHolder first_window;
    QCOMPARE(first_window.start(dir.path()), QStringLiteral("taken"));
    FakeMessageBoxes boxes;
    const bool opened = run_with_window(dir.path(), boxes, [] {});
    QVERIFY(!opened);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QCOMPARE(boxes.shown.first().text,
             QStringLiteral("Lumivo už z této složky běží. Zavři nejdřív otevřené okno."));
    QVERIFY(!boxes.shown.first().had_parent);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    // The first window's lock stays as it was.
    LockHolder third;
    QCOMPARE(third.start(dir.path()), QStringLiteral("held elsewhere"));
}

void TestRunApp::shouldHoldTheFolderWhileTheWindowIsOpen() {
    QTemporaryDir dir;
    write_header_only_table(dir.path());
    FakeMessageBoxes boxes;
    QString second_start;
    QVERIFY(run_with_window(dir.path(), boxes, [&] {
        LockHolder second;
        second_start = second.start(dir.path());
    }));
    QCOMPARE(second_start, QStringLiteral("held elsewhere"));
    QVERIFY(boxes.shown.isEmpty());
    // Closed, the window gives the folder back.
    QVERIFY(!QFileInfo::exists(dir.filePath("lumivo.lock")));
    LockHolder after;
    QCOMPARE(after.start(dir.path()), QStringLiteral("taken"));
}

void TestRunApp::shouldStartOverALockOfAKilledProgram() {
    QTemporaryDir dir;
    write_header_only_table(dir.path());
    LockHolder killed;
    QCOMPARE(killed.start(dir.path()), QStringLiteral("taken"));
    killed.kill();
    QVERIFY(QFileInfo::exists(dir.filePath("lumivo.lock")));
    FakeMessageBoxes boxes;
    QVERIFY(run_with_window(dir.path(), boxes, [] {}));
    QVERIFY(boxes.shown.isEmpty());
}

QTEST_MAIN(TestRunApp)
#include "test_run_app.moc"
