/*
 * Runs the whole program through run_app in temporary folders and checks what a user would meet:
 * the window, the message boxes and the files left behind. As run_app returns only after its
 * window is closed, a case queues a zero timer first; it fires in the program's event loop, looks
 * at the open TranslationTool and calls on_close. Boxes go to FakeMessageBoxes, which records
 * them, and LockHolder plays another program holding the folder. Further cases read the carried
 * resources directly, and the last one holds the instructions against texts and file names
 * gathered from real runs.
 */
#include "fake_message_boxes.h"
#include "keys_in_place.h"
#include "lock_holder.h"
#include "unprivileged.h"

#include "data/base_table.h"
#include "data/overlay.h"
#include "export/string_keys.h"
#include "gui/run_app.h"
#include "gui/translation_tool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <sys/stat.h>
#else
#include <windows.h>
#endif
#include <functional>

using namespace lumivo;

// The cases share one QApplication, and the timers look for their window among its top-level
// widgets. A window left open by one case would be found by the next, which is why several cases
// end by checking that none remains.
class TestRunApp : public QObject {
    Q_OBJECT

private slots:
    void shouldShowOnlyTheErrorBoxWithoutTable();
    void shouldOpenEmptyTableForHeaderOnly();
    void shouldFindProgramFolderFromAnyWorkingFolder();
    void shouldCarryTheTableInsideTheProgram();
    void shouldReadTheCarriedTableWhereItLies();
    void shouldSpeakCzechInQtsOwnTexts();
    void shouldReadQtsCzechTextsAndTheIconsWhereTheyLie();
    void shouldWarnOnceAboutUnusableOverlayOverTheShownWindow_data();
    void shouldWarnOnceAboutUnusableOverlayOverTheShownWindow();
    void shouldGiveTheWindowItsIcon();
    void shouldRefuseASecondWindowInTheSameFolder();
    void shouldHoldTheFolderWhileTheWindowIsOpen_data();
    void shouldHoldTheFolderWhileTheWindowIsOpen();
    void shouldNameInTheInstructionsOnlyWhatTheProgramHas();
    void shouldStartAtOnceAfterAKilledProgram();
    void shouldSayWhyTheFolderCantBeLocked_data();
    void shouldSayWhyTheFolderCantBeLocked();
};

namespace {

// A file that can't be opened gives the same empty result as an empty file.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY returns from this helper alone: the failure is recorded, but the calling case
// runs on.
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
    // Queued before run_app, the call waits until run_app enters its event loop, when the window
    // already stands. It refers to locals of this function, so it must not outlive them.
    QTimer::singleShot(0, &guard, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                opened = true;
                while_open();
                window->on_close();
            }
        }
    });
    // The first folder is the program's own, which gets locked, the second the one with the table;
    // here they are the same. The call comes back once on_close has ended the window, or at once
    // when none opened.
    run_app(folder, folder, boxes);
    return opened;
}

// Selects the row and copies its source into its translation, as the context menu does.
void copy_into_translation(TranslationTool& window, int row) {
    // The tree and the menu are found by object name, and the action by its place: at(1) is the
    // second entry, so reordering the context menu changes what this triggers. The selection is
    // replaced, not extended, so one row is affected.
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("tree"));
    tree->selectionModel()->select(tree->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window.findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
}

// Null when no window is open. The callers use the result unchecked because they run inside
// while_open, which is called only when a window was found.
TranslationTool* open_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<TranslationTool*>(widget))
            return window;
    return nullptr;
}

// Line breaks and runs of blanks become one space, so that "a\n\n  b" equals "a b". A text wrapped
// differently in the instructions can then be found in the box that shows it.
QString collapsed(const QString& text) {
    return QString(text).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// The names in folder.
QStringList names_in(const QString& folder) {
    // Hidden and System bring in dot files, fifos and dangling links too, which a plain listing
    // would miss. Sorting by name lets two listings be compared directly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

} // namespace

void TestRunApp::shouldShowOnlyTheErrorBoxWithoutTable() {
    QTemporaryDir dir;
    // The -1 tells a box that was never shown from one shown while no window existed.
    int windows_while_box_shown = -1;
    struct CountingBoxes : FakeMessageBoxes {
        int* windows;
        // Counts at the moment the box comes up, then lets the base class record it; after run_app
        // has returned, a window that stood behind the box could no longer be seen.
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
    // A start that fails must not leave an overlay file behind.
    QVERIFY(!QFile::exists(dir.filePath("user_translations.dat")));
}

// A table with its header and no rows is valid: the window opens with nothing in it, and no box is
// shown.
void TestRunApp::shouldOpenEmptyTableForHeaderOnly() {
    QTemporaryDir dir;
    QFile table(dir.filePath("tarnhold_export_cz.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("Key,Source,Target\r\n");
    table.close();
    FakeMessageBoxes boxes;
    // Stays -1 if the timer found no window, which the check for 0 rows then catches.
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
    // Set back before the comparisons: a failed one returns at once and would leave the later
    // cases in a working folder that is being deleted.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(folder, expected);
    QVERIFY(QDir::isAbsolutePath(folder));
    // Equal to its own canonical path, the folder holds no links and no "." or ".." parts.
    QCOMPARE(QFileInfo(folder).canonicalFilePath(), folder);
}

void TestRunApp::shouldCarryTheTableInsideTheProgram() {
    const TranslationRows rows = load_embedded_base_rows(carried_data_dir);
    QVERIFY(rows.size() >= 300);
    // A row without a translation and a source with a line break inside are the shapes a careless
    // parser would drop or split, so the carried table must still show both.
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(),
                        [](const TranslationRow& row) { return row.Target.isEmpty(); }));
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(),
                        [](const TranslationRow& row) { return row.Source.contains('\n'); }));
    // A key names a file in the Czech language folder and a string in it, as in
    // "Base/Languages/CZ/menu.xml::new".
    for (const TranslationRow& row : rows)
        QVERIFY2(row.Key.contains(QStringLiteral("/Languages/CZ/")) &&
                     row.Key.contains(QStringLiteral(".xml::")),
                 qPrintable(row.Key));
}

// Neither inflated nor copied at start: the rows are slices of the program's own bytes.
void TestRunApp::shouldReadTheCarriedTableWhereItLies() {
    const QResource carried(QDir(carried_data_dir).filePath(BASE_TABLE_FILE_NAME));
    // Rows can point into the resource only if it is stored uncompressed; compressed data would
    // have to be inflated into other memory first.
    QCOMPARE(carried.compressionAlgorithm(), QResource::NoCompression);
    const TranslationRows rows = load_embedded_base_rows(carried_data_dir);
    QVERIFY(keys_lie_in(rows, carried));
    // Lying in the right memory is not enough: the rows must also equal a parse of those same
    // bytes.
    QCOMPARE(rows, parse_base_table(carried.uncompressedData()));
}

// A translation is looked up by context and source text together, and a missing one gives back the
// source, so "&Yes" coming out unchanged would fail here.
void TestRunApp::shouldSpeakCzechInQtsOwnTexts() {
    install_czech_translation();
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ano"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("&Ne"));
    QCOMPARE(QCoreApplication::translate("QWidgetTextControl", "&Copy"), QStringLiteral("&Kopírovat"));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "Select All"), QStringLiteral("Vybrat vše"));
}

// Stored as they are, so that nothing carried is inflated at start.
void TestRunApp::shouldReadQtsCzechTextsAndTheIconsWhereTheyLie() {
    QStringList carried = {QStringLiteral(":/translations/qtbase_cs.qm")};
    for (const int size : {16, 24, 32, 48, 64, 256})
        carried << QStringLiteral(":/icon/lumivo-%1.png").arg(size);
    for (const QString& path : carried) {
        const QResource resource(path);
        // Checked first, so that a missing file is reported as missing and not judged by its
        // compression.
        QVERIFY2(resource.isValid(), qPrintable(path));
        QVERIFY2(resource.compressionAlgorithm() == QResource::NoCompression, qPrintable(path));
    }
}

void TestRunApp::shouldWarnOnceAboutUnusableOverlayOverTheShownWindow_data() {
    // Same key and source as the row in the test's table, but with "Nová hra!" for "Nová hra": the
    // exclamation mark tells whether the edit was applied.
    const TranslationRows edited{{QStringLiteral("Base/Languages/CZ/menu.xml::new"),
                                  QStringLiteral("Neues Spiel"), QStringLiteral("Nová hra!")}};
    const QString intro =
        QStringLiteral("Nepodařilo se načíst tvoje úpravy ze souboru user_translations.dat:\n");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    // The whole text of the expected warning; empty means that no box may appear.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("applied");
    QTest::newRow("readable") << QStringLiteral("file") << encode_overlay(edited) << QString() << true;
    // Damaged, yet what it gives is used: the close that writes keeps it first.
    QTest::newRow("damaged but readable")
        << QStringLiteral("file") << QByteArray(encode_overlay(edited)).insert(4, '*')
        << QStringLiteral("Soubor user_translations.dat s tvými úpravami je poškozený, načetly se z něj jen "
                          "úpravy, které šlo přečíst:\nSoubor obsahuje znaky, které do zakódovaného obsahu "
                          "nepatří.\n\nSoubor se neztratí: před příštím uložením úprav se uschová jako "
                          "user_translations.dat.bak.")
        << true;
    // The cut leaves the last group of characters incomplete. Unlike the stray character above,
    // this gives no edits at all, so the table's own text is shown.
    QTest::newRow("cut short by two bytes")
        << QStringLiteral("file") << encode_overlay(edited).chopped(2)
        << intro +
               QStringLiteral("Zakódovaný obsah je useknutý uprostřed skupiny znaků, nedá se z něj přečíst "
                              "nic.\n\nSoubor se neztratí: před příštím uložením úprav se "
                              "uschová jako user_translations.dat.bak.")
        << false;
#ifdef Q_OS_UNIX
    // Here the message promises no backup: what stands at the name is not a regular file, so it is
    // left alone and saving is refused while it is there.
    QTest::newRow("fifo") << QStringLiteral("fifo") << QByteArray()
                          << intro + QStringLiteral(
                                         "Není to běžný soubor\n\nProgram ho ponechá beze změny a tvoje "
                                         "úpravy nepůjde uložit, dokud na jeho místě nebude běžný soubor.")
                          << false;
#endif
}

void TestRunApp::shouldWarnOnceAboutUnusableOverlayOverTheShownWindow() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(bool, applied);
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
            // Taken while the warning is being shown, since the window is gone by the time run_app
            // returns. A warning without a parent counts as not over the window.
            window_visible = parent && parent->isVisible();
            FakeMessageBoxes::warning(parent, title, text);
        }
    } boxes;
    QString target_shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                // Read before the close, while the window and its rows still exist.
                target_shown = window->working_rows().target(0);
                window->on_close();
            }
        }
    });
    run_app(dir.path(), dir.path(), boxes);

    // The readable row ends here: its edit is shown and nothing was said about it.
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
    // With the damaged file the edit could still be read, giving "Nová hra!"; with the cut file
    // and the fifo the table's "Nová hra" stays.
    QCOMPARE(target_shown, applied ? QStringLiteral("Nová hra!") : QStringLiteral("Nová hra"));
    // The close wrote the edits anew: the backup has to hold the damaged bytes unchanged, and the
    // file now at the overlay's name has to decode without damage.
    if (applied) {
        QFile backup(overlay_path + ".bak");
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QCOMPARE(backup.readAll(), content);
        QCOMPARE(decode_overlay(read_all(overlay_path)).damage.toInt(), 0);
        return;
    }
    // The close without changes left it where it was.
    if (kind == "file") {
        QFile overlay(overlay_path);
        QVERIFY(overlay.open(QIODevice::ReadOnly));
        QCOMPARE(overlay.readAll(), content);
    } else {
        // A fifo has no content to compare, and opening it to read could block, so its being there
        // and its kind are all that is checked.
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
                // Copied out while the window is open, because the pixmaps are checked after it
                // has closed.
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
        // QIcon scales a drawing down but not up, so a full 256 by 256 result shows that the
        // largest drawing is there.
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
    // Nothing to do while open: should a window appear after all, run_with_window closes it and
    // the case fails instead of hanging.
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
    // A refused start must not give back a lock it did not take, so a further try still finds the
    // folder held.
    QCOMPARE(third.start(dir.path()), QStringLiteral("held elsewhere"));
}

void TestRunApp::shouldHoldTheFolderWhileTheWindowIsOpen_data() {
    // What stands at the name of the lock file of earlier versions ("": nothing) when the
    // window starts.
    QTest::addColumn<QString>("at_old_name");
    // Whether the window's folder is emptied before the second program tries the lock; the lock
    // must not depend on a file that could be deleted.
    QTest::addColumn<bool>("emptied_while_open");
    QTest::newRow("nothing") << QString() << false;
    // A cleanup of the folder while the window runs.
    QTest::newRow("every entry deleted while open") << QString() << true;
    QTest::newRow("a folder at the old name") << QStringLiteral("folder") << false;
#ifdef Q_OS_UNIX
    // Opened blindly, a fifo would block the start until some writer came.
    QTest::newRow("a fifo at the old name") << QStringLiteral("fifo") << false;
#endif
}

void TestRunApp::shouldHoldTheFolderWhileTheWindowIsOpen() {
    QFETCH(QString, at_old_name);
    QFETCH(bool, emptied_while_open);
    QTemporaryDir dir;
    write_header_only_table(dir.path());
    const QString old_lock = dir.filePath(QStringLiteral("lumivo.lock"));
    if (at_old_name == "folder")
        QVERIFY(QDir().mkpath(old_lock));
#ifdef Q_OS_UNIX
    if (at_old_name == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(old_lock).constData(), 0666), 0);
#endif
    // Taken after the table and the entry at the old name were made, so that a difference later
    // can only come from the run.
    const QStringList before = names_in(dir.path());
    FakeMessageBoxes boxes;
    QString second_start;
    QStringList while_open;
    // The callback just records, and the comparisons follow once the window is closed. A QVERIFY
    // failing inside it leaves the callback alone; second_start then stays empty and fails the
    // check below.
    QVERIFY(run_with_window(dir.path(), boxes, [&] {
        // Listed before any emptying, to show what the start itself made in the folder.
        while_open = names_in(dir.path());
        if (emptied_while_open) {
            for (const QString& name : names_in(dir.path())) {
                const QString path = dir.filePath(name);
                QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
            }
        }
        // Tries the folder while the window is still open, as on_close comes only after this
        // callback.
        LockHolder second;
        second_start = second.start(dir.path());
    }));
    QCOMPARE(second_start, QStringLiteral("held elsewhere"));
    QVERIFY(boxes.shown.isEmpty());
    // The window made nothing in the folder and left what stood there.
    QCOMPARE(while_open, before);
    // After the emptying the list must be empty: neither the open window nor its close may put
    // anything back.
    QCOMPARE(names_in(dir.path()), emptied_while_open ? QStringList() : before);
    // Closed, the window gives the folder back.
    LockHolder after;
    QCOMPARE(after.start(dir.path()), QStringLiteral("taken"));
}

void TestRunApp::shouldStartAtOnceAfterAKilledProgram() {
    QTemporaryDir dir;
    write_header_only_table(dir.path());
    LockHolder killed;
    QCOMPARE(killed.start(dir.path()), QStringLiteral("taken"));
    // Killed, the holder had no chance to give the folder back itself.
    killed.kill();
    // The killed program left nothing behind.
    QCOMPARE(names_in(dir.path()), QStringList{QStringLiteral("tarnhold_export_cz.csv")});
    FakeMessageBoxes boxes;
    QString second_start;
    // The start must succeed at once and take the folder in earnest, which the second holder's
    // refusal shows.
    QVERIFY(run_with_window(dir.path(), boxes, [&] {
        LockHolder second;
        second_start = second.start(dir.path());
    }));
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(second_start, QStringLiteral("held elsewhere"));
}

void TestRunApp::shouldSayWhyTheFolderCantBeLocked_data() {
    // Says what is done to the program folder; the reason beside it is the system's own error
    // text, which the box must repeat.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
#ifdef Q_OS_WIN
    QTest::newRow("file in the program folder's place")
        << QStringLiteral("file") << qt_error_string(ERROR_DIRECTORY);
#else
    QTest::newRow("file in the program folder's place") << QStringLiteral("file") << qt_error_string(ENOTDIR);
    // Its files can be read by name, but the folder itself can't be opened.
    QTest::newRow("program folder without read permission")
        << QStringLiteral("write and search only") << qt_error_string(EACCES);
#endif
}

void TestRunApp::shouldSayWhyTheFolderCantBeLocked() {
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    // Permission bits don't hold back root, for whom the folder would open and no error would
    // come.
    if (folder == "write and search only")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    write_header_only_table(dir.path());
    // In the "file" row the program folder becomes a path occupied by a file while the table stays
    // readable in dir, so the lock is all that can fail.
    QString exe_dir = dir.path();
    if (folder == "file") {
        exe_dir = dir.filePath(QStringLiteral("program"));
        QFile file(exe_dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
#ifdef Q_OS_UNIX
    // Mode 0300 leaves writing and searching: the table can still be opened by name, but opening
    // the folder itself gives EACCES. It is set after the table was written and applies to dir
    // itself, since exe_dir is unchanged in this row.
    if (folder == "write and search only")
        QCOMPARE(::chmod(QFile::encodeName(exe_dir).constData(), 0300), 0);
#endif
    FakeMessageBoxes boxes;
    // As in run_with_window, which can't be used here because it passes one folder for both
    // arguments.
    QObject guard;
    bool opened = false;
    QTimer::singleShot(0, &guard, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TranslationTool*>(widget)) {
                opened = true;
                window->on_close();
            }
        }
    });
    run_app(exe_dir, dir.path(), boxes);
#ifdef Q_OS_UNIX
    // Reading is given back before the checks, since a failed check returns at once and the
    // temporary folder could then not be listed for its removal.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
#endif
    QVERIFY(!opened);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Nepodařilo se zamknout složku programu:\n") + reason);
    QVERIFY(!boxes.shown.first().had_parent);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestRunApp::shouldNameInTheInstructionsOnlyWhatTheProgramHas() {
    // What the program shows and leaves beside itself, from runs that do what the instructions
    // speak of: edits, two resets, an export, a second start, a save that fails.
    QTemporaryDir dir;
    QFile table(dir.filePath("tarnhold_export_cz.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("Key,Source,Target\r\nBase/Languages/CZ/menu.xml::new,Neues Spiel,Nov\xc3\xa1 hra\r\n");
    table.close();
    QVERIFY(QDir(dir.path()).mkpath("Modules/Base/Languages/DE"));
    QFile language_file(dir.filePath("Modules/Base/Languages/DE/menu.xml"));
    QVERIFY(language_file.open(QIODevice::WriteOnly));
    language_file.write("<root><strings><string id=\"new\" text=\"Neues Spiel\"/></strings></root>");
    language_file.close();
    install_czech_translation();
    // The "&" marks the shortcut letter and is not seen on the button, so the instructions name
    // the button without it.
    QStringList widget_texts{QCoreApplication::translate("QPlatformTheme", "&Yes").remove(u'&'),
                             QCoreApplication::translate("QPlatformTheme", "&No").remove(u'&')};
    FakeMessageBoxes boxes;
    QVERIFY(run_with_window(dir.path(), boxes, [&] {
        TranslationTool& window = *open_window();
        // Buttons, labels and menu entries are collected from the live window, so renaming one
        // without changing the instructions makes this case fail.
        for (const QPushButton* button : window.findChildren<QPushButton*>())
            widget_texts << button->text();
        for (const QLabel* label : window.findChildren<QLabel*>())
            widget_texts << label->text();
        for (const QAction* action : window.findChild<QMenu*>(QStringLiteral("context_menu"))->actions())
            widget_texts << action->text();
        // Two rounds, so that a second backup is left as well, which the last check asks for. An
        // edit goes before each reset, and the Yes must be in place before the click, which is
        // handled before mouseClick returns.
        for (int reset = 0; reset < 2; ++reset) {
            copy_into_translation(window, 0);
            boxes.answers = {MessageBoxes::Answer::Yes};
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("reset_button")), Qt::LeftButton);
        }
        // A fresh edit after the last reset, so that the export and the close have a change to
        // work with.
        copy_into_translation(window, 0);
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("export_button")), Qt::LeftButton);
    }));
    // Listed after the close, so that what the export and the closing window wrote is included.
    const QStringList names = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    {
        LockHolder first_window;
        QCOMPARE(first_window.start(dir.path()), QStringLiteral("taken"));
        // Run for its box: the refusal is recorded in the same boxes as the texts of the first
        // run.
        QVERIFY(!run_with_window(dir.path(), boxes, [] {}));
    }
    QTemporaryDir unsaved;
    QVERIFY(QFile::copy(table.fileName(), unsaved.filePath("tarnhold_export_cz.csv")));
    // A folder at the overlay's name can't be written as a file, so the save fails. The Yes is set
    // last and is there for the close that follows.
    QVERIFY(QDir(unsaved.path()).mkpath("user_translations.dat"));
    QVERIFY(run_with_window(unsaved.path(), boxes, [&] {
        copy_into_translation(*open_window(), 0);
        boxes.answers = {MessageBoxes::Answer::Yes};
    }));
    // Gathered from all three runs, with blanks collapsed in the same way as the quoted texts
    // below.
    QStringList box_texts;
    for (const FakeMessageBoxes::Shown& shown : boxes.shown)
        box_texts << collapsed(shown.title) << collapsed(shown.text);

    QFile file(QStringLiteral(":/NAVOD.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Notepad's byte-order mark, which Qt may or may not drop.
    QString text = QString::fromUtf8(file.readAll());
    // Left in, the mark would count as a character of the first line and make it longer than the
    // line under it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Split at the Windows line end alone: a line ended by a bare "\n" would stay joined to the
    // next one.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Each heading's line of "=" or "-" is as long as the heading.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (QRegularExpression(QStringLiteral("^(=+|-+)$")).match(lines[i]).hasMatch())
            QVERIFY2(lines[i].size() == lines[i - 1].size(), qPrintable(lines[i - 1]));

    // Every text in straight quotes is one the program shows or names, or a name in its folder.
    const auto known = [&](const QString& quoted) {
        // Widget texts and file names must match as a whole, the language folder in any letter
        // case, while a box text may merely contain the quoted words.
        return widget_texts.contains(quoted) || names.contains(quoted) ||
               quoted.compare(TARGET_LANG_FOLDER, Qt::CaseInsensitive) == 0 ||
               std::any_of(box_texts.cbegin(), box_texts.cend(),
                           [&](const QString& shown) { return shown.contains(quoted); });
    };
    // Counted because a pattern that matched nothing, say after a change to curly quotes, would
    // let the loop pass without checking anything.
    int quoted_count = 0;
    for (const QRegularExpressionMatch& match :
         QRegularExpression(QStringLiteral("\"([^\"]+)\"")).globalMatch(text)) {
        ++quoted_count;
        QVERIFY2(known(collapsed(match.captured(1))), qPrintable(match.captured(1)));
    }
    QVERIFY(quoted_count > 20);
    // And every file name, quoted or not, is one the program leaves or the release carries.
    const QStringList released{QStringLiteral(LUMIVO_PROGRAM_NAME),
                               QStringLiteral(LUMIVO_PROGRAM_NAME ".exe"), QStringLiteral("LICENSE"),
                               QStringLiteral("THIRD-PARTY-NOTICES.txt")};
    // A name needs a dot followed by a letter, and may end in a number:
    // "user_translations.dat.bak.2" is taken whole, while a bare "1.2" is passed over.
    for (const QRegularExpressionMatch& match :
         QRegularExpression(QStringLiteral("[A-Za-z0-9_-]+(?:\\.[A-Za-z][A-Za-z0-9]*)+(?:\\.[0-9]+)?"))
             .globalMatch(text))
        QVERIFY2(names.contains(match.captured()) || released.contains(match.captured()),
                 qPrintable(match.captured()));
    // Confirms that the runs really left the second backup, so that the list of names is as full
    // as the instructions need.
    QVERIFY(names.contains("user_translations.dat.bak.2"));
}

QTEST_MAIN(TestRunApp)
#include "test_run_app.moc"
