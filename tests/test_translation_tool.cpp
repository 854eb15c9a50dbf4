/*
 * Drives the translation window with simulated clicks and keys, then checks its table, its message
 * boxes and the files it leaves in a temporary folder. A test opens the window with make_window(),
 * acts through helpers such as save_in_editor() and export_now(), and reads the result from the
 * model, from the recorded boxes or from disk. The folder, the overlay path, the box recorder and
 * the window pointer are shared by the tests, so init() resets them and cleanup() closes the
 * window and clears the files. Answers have to be queued in the recorder before the command that
 * asks. The window is expected to destroy itself when it closes, which the tests see as the
 * pointer turning null.
 */
#include "exclusive_file.h"
#include "fake_message_boxes.h"
#include "file_fixtures.h"
#include "file_system_shim.h"
#include "tree_snapshot.h"
#include "unprivileged.h"
#include "written_xml.h"

#include "data/overlay.h"
#include "gui/editor_dialog.h"
#include "gui/message_boxes.h"
#include "gui/row_table_model.h"
#include "gui/translation_tool.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace lumivo;

namespace {

using file_fixtures::read_file;
using file_fixtures::write_file;

// The tests address these rows by index, so their order and texts are fixed points: rows 0 and 1
// share "Spiel" for the search, row 4 holds a capital Č in its translation, and only row 0 matches
// a string in the files of make_modules(). A new row belongs at the end, and the row count of 5 is
// compared in several tests.
TranslationRows sample_rows() {
    return {
        {"Base/Languages/CZ/menu.xml::new", "Neues Spiel", "Nová hra"},
        {"Base/Languages/CZ/menu.xml::load", "Spiel laden", "Načíst hru"},
        {"Base/Languages/CZ/items.xml::sword", "Schwert", "Meč"},
        {"Base/Languages/CZ/items.xml::shield", "Schild", "Štít"},
        {"Base/Languages/CZ/quests.xml::mill", "Die Mühle am Fluss", "ČERVENÝ mlýn u řeky"},
    };
}

// Paints item-view panels its own way, as the native Windows styles do from the system
// theme: a selection and a hover fill of its own colours, and no item background.
class NativeLikeStyle final : public QProxyStyle {
public:
    // Unlike the #cde6ff the window gives its selection, so a single pixel of this blue in a
    // grabbed image shows that the style, not the window, painted the row.
    static inline const QColor selection{0x00, 0x78, 0xd7};
    // Far from both stripe colours, so a hover fill painted over a row shows in a pixel
    // comparison.
    static inline const QColor hover{0xe5, 0xf3, 0x0f};

    // Takes over the two panel elements of item views and hands the rest to the proxied style. A
    // row that is neither selected nor hovered gets no paint at all, so a background the model
    // supplies is lost unless the view fills it by other means.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // A tree view asks for the row panel behind the whole line and for the item panel behind
        // each cell. Handling just one of them would let the base style fill the other.
        if (element != PE_PanelItemViewItem && element != PE_PanelItemViewRow)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Selection is tested before hover, so a selected row under the pointer gets the selection
        // colour.
        if (option->state & State_Selected)
            painter->fillRect(option->rect, selection);
        else if (option->state & State_MouseOver)
            painter->fillRect(option->rect, hover);
    }
};

// The colours that occur inside rect of image.
QSet<QRgb> colours_in(const QImage& image, const QRect& rect) {
    // Collects into a set because the callers ask which colours occur, not how often. An empty
    // rect gives an empty set.
    QSet<QRgb> colours;
    // QRect's bottom() and right() name the last row and column inside the rectangle, hence the
    // inclusive bounds. The alpha bits are forced to opaque so that a pixel compares equal to
    // QColor::rgb(), which reports full alpha. The rect has to lie inside the image, since pixel()
    // takes no coordinates outside it.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            colours.insert(image.pixel(x, y) | 0xff000000);
    return colours;
}

// The colour of the text's fully covered pixels: the one farthest from the background.
// Glyph edges blend into the background, and where the platform corrects text for gamma
// (Windows), even full coverage stops a few steps short of the text colour itself.
QColor text_colour(const QSet<QRgb>& colours, const QColor& background) {
    // Sums the differences of the three channels, from 0 for equal colours to 765 between black
    // and white.
    const auto distance = [&](QRgb colour) {
        return qAbs(qRed(colour) - background.red()) + qAbs(qGreen(colour) - background.green()) +
               qAbs(qBlue(colour) - background.blue());
    };
    // Starting from the background, at distance 0, means that an empty set or a cell without text
    // gives the background itself. A check for contrast then fails with a ratio of 1 instead of
    // passing by accident.
    QRgb farthest = background.rgb();
    // The strict comparison keeps the first of two equally distant colours, and a QSet has no
    // fixed order. On white, #808080 is 381 away and #000000 is 765 away, so black wins over the
    // grey of a glyph's edge.
    for (const QRgb colour : colours)
        if (distance(colour) > distance(farthest))
            farthest = colour;
    return QColor(farthest);
}

// Compares channel by channel, so one channel that is too far off fails the pair even when the
// other two agree. The limit is inclusive: #31363b resembles #41464b, 16 off in each channel, but
// not #42464b, whose red is 17 off.
bool resembles(const QColor& a, const QColor& b) {
    constexpr int tolerance = 16;
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Contrast of two colours as WCAG 2 defines it, from their relative luminance.
double contrast(const QColor& a, const QColor& b) {
    // Weights the linear channels so that green counts most and blue least; the weights add up to
    // 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& colour) {
        // Takes the sRGB curve off a channel given as 0 to 1, since luminance adds up light and
        // not the stored values. Near black the curve is a straight line, above it a power.
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // runs from 1 to 21. Black and white give 1.05 / 0.05 = 21; white on #cde6ff, whose luminance
    // is about 0.77, gives about 1.05 / 0.82 = 1.3.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour scheme as the platform theme hands it to the application: text colours on the
// scheme's own backgrounds.
QPalette colour_scheme(const QColor& text, const QColor& selected_text, const QColor& background) {
    // Starts from the current application palette, so roles not set below, the highlight among
    // them, keep their colours. setColor() without a group sets the active, inactive and disabled
    // groups alike, so the scheme holds whether or not a window has the focus.
    QPalette palette = QApplication::palette();
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, text);
    palette.setColor(QPalette::HighlightedText, selected_text);
    for (const auto role : {QPalette::Base, QPalette::Window, QPalette::Button, QPalette::AlternateBase})
        palette.setColor(role, background);
    return palette;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to get the rows for the slot of the same name. The one object serves the whole run, so
// what a test changes in its fields or in the folder lasts until init() or cleanup() puts it back.
class TestTranslationTool : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and again before each of its data rows, so two rows of one
    // table don't share an overlay file or recorded boxes.
    void init();
    void cleanup();

    void shouldLayOutWindowAndCommandBar();
    void shouldFitTheScreen_data();
    void shouldFitTheScreen();
    void shouldShowEveryRowStripedInTwoColumns();
    void shouldPaintRowsAlikeInEveryStyle_data();
    void shouldPaintRowsAlikeInEveryStyle();
    void shouldKeepRowTextReadableUnderEveryColourScheme_data();
    void shouldKeepRowTextReadableUnderEveryColourScheme();
    void shouldLeaveTheSchemesColoursOnTheSchemesBackgrounds();
    void shouldPassTheModelTester();
    void shouldTellSelectedIndexIncludingZero();
    void shouldOpenEditorForSelectedRowOnDoubleClick();
    void shouldOpenNothingOnDoubleClickWithoutSelection();
    void shouldShowTheSourceBoxAsReadOnly();
    void shouldSaveTrimmedTranslationAsOneCellChange();
    void shouldLeaveRowUnchangedOnCancel();
    void shouldKeepEditorOpenOnReturnEscapeAndTab();
    void shouldGiveBackUntouchedTranslationExactly_data();
    void shouldGiveBackUntouchedTranslationExactly();
    void shouldKeepSelectionOnClickBesideTheRows();
    void shouldBindNoOtherKeysOrButtons();
    void shouldCopySourceToClipboardOnControlC();
    void shouldNotCopyWithShiftOrWithoutSelection();
    void shouldNotCopyWithCapsLock();
    void shouldSelectRowUnderPointerOnRightClick();
    void shouldCopySourceIntoTranslationFromMenu();
    void shouldFindRowsAndWrapAround();
    void shouldIgnoreBlankSearchAndEmptyTable();
    void shouldReportNothingFoundAndKeepSelection();
    void shouldRestartSearchWhenTextChanges();
    void shouldResetRowsOnlyWhenConfirmed();
    void shouldKeepTheFileAResetThrowsAwayAsABackup();
    void shouldShowHelpText();
    void shouldRestoreEditsAfterRestart();
    void shouldGiveBackRowsNeverTouchedAsTheTableHasThem();
    void shouldCreateNoOverlayWithoutChanges();
    void shouldDeleteOverlayWhenEditsAreUndone();
    void shouldAskBeforeClosingWhenOverlayCannotBeSaved();
    void shouldLeaveEveryChangeOnDiskBeforeTheCommandEnds_data();
    void shouldLeaveEveryChangeOnDiskBeforeTheCommandEnds();
    void shouldTellAFailedSaveOnceUntilASaveSucceeds();
    void shouldTellAResetThatCannotDeleteTheOverlay();
    void shouldRefuseToCloseUnderAnOpenBox_data();
    void shouldRefuseToCloseUnderAnOpenBox();
    void shouldEndTheEditorBeforeClosing_data();
    void shouldEndTheEditorBeforeClosing();
    void shouldKeepUnusableOverlay_data();
    void shouldKeepUnusableOverlay();
    void shouldRefuseToReplaceAReadOnlyOverlay_data();
    void shouldRefuseToReplaceAReadOnlyOverlay();
    void shouldKeepTheOverlaysPermissionBits_data();
    void shouldKeepTheOverlaysPermissionBits();
    void shouldNeverSaveTheOverlayIntoTheGamesFolders_data();
    void shouldNeverSaveTheOverlayIntoTheGamesFolders();
    void shouldReportMissingModulesAfterSavingEdits();
    void shouldCopyModulesAndImportOnFirstExport();
    void shouldAskBeforeReusingModulesNew();
    void shouldPutAReusedCopyRightFromTheGamesFolder();
    void shouldWarnWhenNothingToImport();
    void shouldReportFailedCopyEntries();
    void shouldNameLeftOutEntriesAfterTheSummary();
    void shouldReportFailedImport();
    void shouldRefuseAnExportThatLinksMakeTheGamesFolder();
    void shouldCopyAfreshOverACopyThatNeverEnded();
    void shouldWriteOnlyTheFolderItChecked();
    void shouldNameTheFilesItCouldNotRead();
    void shouldTellEveryFailedCallOfTheExport();

private:
    // Opens a new window and stores it in the window field. It does not end a previous one: a test
    // that needs a second window first closes or deletes the first, or nothing would hold the old
    // one any longer. The overlay file found at overlay_path at this moment is what the window
    // starts from.
    TranslationTool* make_window(const TranslationRows& rows = sample_rows());
    // Looks the view up by object name on each call, so it follows a window that was replaced
    // during the test. The window has to exist, as the pointer is not checked; the same holds for
    // the lookups below.
    QTreeView* tree() const { return window->findChild<QTreeView*>(QStringLiteral("tree")); }
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QLatin1String(name));
    }
    void select_row(int row);
    void double_click_row(int row);
    // Gives null while no editor belongs to the window. Since a dialog stays findable until it is
    // destroyed, waiting for null waits for its end and not just for it to be hidden.
    EditorDialog* editor() const { return window->findChild<EditorDialog*>(QStringLiteral("editor")); }
    void search(const QString& text, const char* button_name);
    void make_modules();
    void save_in_editor(int row, const QString& text);
    void copy_original_into_translation(int row);
    // The tests read the recorded boxes right after this call, so the export has to run to its end
    // inside the click, its questions included.
    void export_now() { QTest::mouseClick(button("export_button"), Qt::LeftButton); }

    // Plays the folder the program lives in: the overlay, the game's Modules and the exported
    // Modules_new sit side by side here. It is made once, for the whole run, and removed with the
    // test object.
    QTemporaryDir dir;
    // Some tests point this below a plain file so that saves fail. They set it back themselves,
    // since cleanup() deletes by this path.
    QString overlay_path;
    // Records the boxes the window would show and answers its questions from a list. The window
    // keeps using this same object, as answers queued after its construction take effect, so the
    // window has to go before the recorder does.
    FakeMessageBoxes boxes;
    // A guarded pointer: it becomes null when the window is destroyed, which is how the tests tell
    // a close that went through from one that was refused.
    QPointer<TranslationTool> window;
};

// Lays out a small game folder that fits sample_rows(). The German menu.xml has the strings "new"
// and "quit", the rows have "new" and "load", so just "new" meets a row and a plain export reports
// one file and one string. The English file is there to show that files outside the German folder
// are copied too. A failed check here leaves this helper only, and the calling test goes on.
void TestTranslationTool::make_modules() {
    QDir base(dir.path());
    QVERIFY(base.mkpath("Modules/Base/Languages/DE"));
    QVERIFY(base.mkpath("Modules/Base/Languages/EN"));
    write_file(base.filePath("Modules/Base/Languages/DE/menu.xml"),
               "<?xml version=\"1.0\"?>\n<root>\n  <strings>\n    <string id=\"new\" text=\"Neues Spiel\"/>\n"
               "    <string id=\"quit\" text=\"Beenden\"/>\n  </strings>\n</root>\n");
    write_file(base.filePath("Modules/Base/Languages/EN/menu.xml"),
               "<root><strings><string id=\"new\" text=\"New game\"/></strings></root>");
}

void TestTranslationTool::init() {
    QVERIFY(dir.isValid());
    overlay_path = dir.filePath(QStringLiteral("user_translations.dat"));
    // A failed removal is no matter here: in the usual case there is no file.
    QFile::remove(overlay_path);
    // A fresh recorder drops the boxes shown, the answers still queued and the callback set by the
    // test before.
    boxes = FakeMessageBoxes();
}

// Runs after each test and data row, also when a check failed halfway, so it has to cope with a
// window still open, with files made read-only, and with folders, files or links under the same
// name. Each removal may find nothing to do.
void TestTranslationTool::cleanup() {
    // Comes before the removal because Windows refuses to delete a read-only file. Where the file
    // does not exist the call just fails.
    QFile::setPermissions(dir.filePath("Modules/Base/Languages/DE/menu.xml"),
                          QFile::ReadOwner | QFile::WriteOwner);
    QDir(dir.filePath("Modules")).removeRecursively();
    QDir(dir.filePath("Modules_new")).removeRecursively();
    // Some tests put a plain file or a link under this name, which the recursive removal of a
    // folder does not take away. Modules is gone by now, so a link to it leads nowhere and just
    // the link is removed.
    QFile::remove(dir.filePath("Modules_new"));
    // After a passing test that ended with a close the pointer is null and this is skipped.
    // Otherwise the queued Yes answers the question a close asks when the edits can't be saved;
    // without it the close could be refused.
    if (window) {
        boxes.answers = {MessageBoxes::Answer::Yes};
        window->close();
    }
    // Ends a window that refused the close, or whose destruction is still waiting in the event
    // loop, so that none reaches the next test. Deleting null does nothing.
    delete window.data();
    QFile::setPermissions(overlay_path, QFile::ReadOwner | QFile::WriteOwner);
    // The overlay's place may hold a folder, which one test puts there on purpose, or a file. The
    // recursive removal takes the first, the plain removal below the second.
    QDir(overlay_path).removeRecursively();
    QFile::remove(overlay_path);
    QFile::remove(overlay_path + ".bak");
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                         [](QWidget* w) { return w->isVisible(); }));
}

TranslationTool* TestTranslationTool::make_window(const TranslationRows& rows) {
    // The temporary folder is passed as the place to look for Modules, and the recorder stands in
    // for real boxes, so no command blocks on a dialog that waits for a person.
    window = new TranslationTool(rows, overlay_path, dir.path(), boxes);
    window->show();
    // Clicks and grabs need a window that is on the screen. A window that is not exposed in time
    // is just warned about, and the checks that follow then show whether it mattered.
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    return window;
}

// Selects with a real click, so the window's own handling of the mouse runs as it does for a user.
// The row has to be in the visible part of the table, since the click goes to the middle of its
// rectangle.
void TestTranslationTool::select_row(int row) {
    const QRect rect = tree()->visualRect(tree()->model()->index(row, 0));
    // visualRect() counts from the viewport's corner, so the click goes to the viewport and not to
    // the tree, whose header would shift it.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, rect.center());
}

void TestTranslationTool::double_click_row(int row) {
    // A real double click: the first press and release, then the double-click event.
    const QRect rect = tree()->visualRect(tree()->model()->index(row, 1));
    // This first click also selects the row, so a test need not call select_row() before. The
    // editor may appear a moment later: callers wait for it with QTRY_VERIFY.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, rect.center());
}

// Takes an edit the whole way a user does: select, double click, replace the text, press the save
// button, wait until the dialog is destroyed. The window trims the text, so what ends up in the
// row can differ from the argument. A failed wait leaves this helper but not the calling test.
void TestTranslationTool::save_in_editor(int row, const QString& text) {
    select_row(row);
    double_click_row(row);
    QTRY_VERIFY(editor());
    editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText(text);
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
}

// The shortest way to a real edit: it triggers the second action of the context menu without
// opening the menu, and no dialog is involved. The row's translation becomes its source text, and
// the window tries to save the overlay before the trigger returns.
void TestTranslationTool::copy_original_into_translation(int row) {
    select_row(row);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
}

// The two buttons differ in where they start: search_button begins at the first row, next_button
// goes on behind the row found last unless the text has changed. The entry gets its text in either
// case, so a repeated call with the same text continues a search.
void TestTranslationTool::search(const QString& text, const char* button_name) {
    auto* entry = window->findChild<QLineEdit*>(QStringLiteral("search_entry"));
    entry->setText(text);
    QTest::mouseClick(button(button_name), Qt::LeftButton);
}

void TestTranslationTool::shouldLayOutWindowAndCommandBar() {
    make_window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Lumivo"));
    // The offscreen platform's own screen is 800 by 800: the window takes its width, frame included.
    const QSize frame = window->frameGeometry().size() - window->size();
    // With no frame, a screen of 800 by 800 cuts the wanted 900 by 600 to 800 by 600. Subtracting
    // the frame first keeps the borders on the screen as well.
    QCOMPARE(window->size(), QSize(900, 600).boundedTo(window->screen()->availableGeometry().size() - frame));

    const QList<QPair<const char*, QString>> buttons = {
        {"export_button", "Export překladu"},
        {"help_button", "Nápověda"},
        {"reset_button", "Obnovit původní"},
        {"search_button", "Najít"},
        {"next_button", "Další"},
        {"close_button", "Ukončit"},
    };
    // Starts left of the first possible pixel, so the first button may sit at 0 or beyond. Each
    // button must begin behind the end of the one before, which checks both the order and that
    // none overlap.
    int previous_right = -1;
    for (const auto& [name, text] : buttons) {
        QPushButton* b = button(name);
        QVERIFY2(b, name);
        QCOMPARE(b->text(), text);
        QVERIFY2(b->geometry().left() > previous_right, name);
        // A text with an ampersand would give the button a shortcut; the window is meant to have
        // none.
        QVERIFY(b->shortcut().isEmpty());
        previous_right = b->geometry().right();
    }
    auto* entry = window->findChild<QLineEdit*>(QStringLiteral("search_entry"));
    QVERIFY(entry->text().isEmpty());
    QVERIFY(entry->geometry().left() > button("reset_button")->geometry().right());
    QVERIFY(entry->geometry().right() < button("search_button")->geometry().left());
    QCOMPARE(button("export_button")->geometry().left(), 5);
    // The point at x = width lies one pixel behind the button, so comparing it with the window's
    // width minus 5 asks for a gap of exactly 5 pixels: in a window 800 wide the button ends
    // before x = 795.
    QCOMPARE(button("close_button")->mapTo(window, QPoint(button("close_button")->width(), 0)).x(),
             window->width() - 5);
    QVERIFY(!window->findChild<QMenuBar*>());

    QHeaderView* header = tree()->header();
    QCOMPARE(tree()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Originál"));
    QCOMPARE(tree()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Překlad"));
    QCOMPARE(header->sectionSize(0), header->sectionSize(1));
    QVERIFY(header->sectionSize(0) >= 350);
    // A heading that can't be clicked can't sort either, so the rows stay in the table's order and
    // a row's index stays valid as its number.
    QVERIFY(!header->sectionsClickable());
    QVERIFY(!tree()->isSortingEnabled());
    QCOMPARE(tree()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(tree()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestTranslationTool::shouldFitTheScreen_data() {
    // The sizes are the screen's pixels before scaling. At 200 % the 1600 by 1000 screen leaves
    // 800 by 500 for the window, less than its wanted 900 by 600 in both directions.
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << "1";
    QTest::newRow("1600x1000 at 200 %") << QSize(1600, 1000) << "2";
    QTest::newRow("1920x1080 at 200 %") << QSize(1920, 1080) << "2";
    QTest::newRow("1366x768 at 150 %") << QSize(1366, 768) << "1.5";
    QTest::newRow("1280x720 at 125 %") << QSize(1280, 720) << "1.25";
    // Exactly the window's wanted size, so any frame around it has to come off the window.
    QTest::newRow("900x600") << QSize(900, 600) << "1";
    QTest::newRow("800x600") << QSize(800, 600) << "1";
    QTest::newRow("1024x768") << QSize(1024, 768) << "1";
    QTest::newRow("800x480") << QSize(800, 480) << "1";
}

// Starts a helper program on a made-up screen and reads back where its window and controls landed.
// A separate process is needed because Qt reads the platform and the scale factor when the
// application object is made, too early to change them here.
void TestTranslationTool::shouldFitTheScreen() {
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    // The offscreen platform takes its screens from a file, named relative to the working folder
    // since the platform's arguments are separated by colons.
    QTemporaryDir folder;
    write_file(folder.filePath("screen.json"),
               QStringLiteral("{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": %1, "
                              "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(screen.width())
                   .arg(screen.height())
                   .toUtf8());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The relative name is found because the process is started with the temporary folder as its
    // working folder.
    environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    environment.insert("QT_SCALE_FACTOR", scale);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.start(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(LUMIVO_WINDOW_ON_SCREEN)));
    // Also false when the program could not be started, in which case the error string names the
    // reason. The long limit leaves room for slow machines.
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QCOMPARE(process.exitCode(), 0);
    // Holds the printed rectangles by name. A line of five fields is a name with x, y, width and
    // height; "window 2 2 900 600" becomes the rectangle at (2, 2) of that size. Other lines are
    // skipped here but still remembered as the last one.
    QHash<QString, QRect> at;
    QString last;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput())
                                   .split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ');
        last = fields.first();
        if (fields.size() == 5)
            at.insert(fields[0],
                      QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt()));
    }
    // The closing word comes last, so a program that stopped halfway through its output does not
    // count as a success.
    QCOMPARE(last, QStringLiteral("closed"));

    const QRect available = at.value("available");
    // The printed size is in scaled units, rounded to whole ones: 1366 by 768 at 1.5 gives 911 by
    // 512. It also shows that nothing such as a task bar takes part of the screen, which the next
    // comparison relies on.
    QCOMPARE(available.size(), (QSizeF(screen) / scale.toDouble()).toSize());
    const QSize frame = at.value("frame").size() - at.value("window").size();
    QCOMPARE(at.value("window").size(), QSize(900, 600).boundedTo(available.size() - frame));
    // The same rules are checked twice: for the window as it opens, with names that carry no
    // prefix, and for the window at its smallest width.
    for (const QString& prefix : {QString(), QStringLiteral("narrowest_")}) {
        const QRect window = at.value(prefix + "window");
        // A name the program did not print gives a null rectangle, which contains() refuses, so a
        // missing line fails here and in the checks below instead of slipping through.
        QVERIFY2(available.contains(at.value(prefix + "frame")), qPrintable(prefix));
        // Every command and the scroll bar in the window, in order, none over another.
        int previous_right = window.left();
        for (const char* name : {"export_button", "help_button", "reset_button", "search_entry",
                                 "search_button", "next_button", "close_button"}) {
            const QRect part = at.value(prefix + name);
            QVERIFY2(window.contains(part) && part.left() > previous_right, qPrintable(prefix + name));
            previous_right = part.right();
        }
        // right() is the last pixel inside a rectangle. In a window covering x = 0 to 799 the
        // button ends at 794 and leaves the 5 pixels 795 to 799 free.
        QCOMPARE(at.value(prefix + "close_button").right(), window.right() - 5);
        QVERIFY2(window.contains(at.value(prefix + "scroll_bar")), qPrintable(prefix));
    }
    // Narrowed as far as it goes, the window with its frame fits 800 pixels.
    QVERIFY(at.value("narrowest_frame").width() <= 800);
    // The search entry gives way when the window is narrowed, so the buttons can keep their
    // widths.
    QVERIFY(at.value("narrowest_search_entry").width() < at.value("search_entry").width());
}

void TestTranslationTool::shouldShowEveryRowStripedInTwoColumns() {
    make_window();
    QAbstractItemModel* model = tree()->model();
    QCOMPARE(model->rowCount(), 5);
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("Schwert"));
    QCOMPARE(model->index(2, 1).data().toString(), QStringLiteral("Meč"));
    // The stripe begins with the first row: even rows are grey, odd rows white, in both columns.
    QCOMPARE(model->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor("#f1f1f1"));
    QCOMPARE(model->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor("#ffffff"));
    QCOMPARE(model->index(2, 1).data(Qt::BackgroundRole).value<QColor>(), QColor("#f1f1f1"));
    QCOMPARE(tree()->visualRect(model->index(0, 0)).height(), 22);
    QCOMPARE(tree()->visualRect(model->index(4, 1)).height(), 22);
    QVERIFY(tree()->uniformRowHeights());
    QVERIFY(!tree()->rootIsDecorated());
    QCOMPARE(tree()->selectionMode(), QAbstractItemView::SingleSelection);
    // The selection has the same colour in the active and the inactive group, so the row stays
    // marked alike while the focus is in the search entry or in another window.
    QCOMPARE(tree()->palette().color(QPalette::Active, QPalette::Highlight), QColor("#cde6ff"));
    QCOMPARE(tree()->palette().color(QPalette::Inactive, QPalette::Highlight), QColor("#cde6ff"));
    QVERIFY(!window->get_selected_index().has_value());
}

void TestTranslationTool::shouldPaintRowsAlikeInEveryStyle_data() {
    // The text colour expected on the selected row follows from its contrast with #cde6ff. White
    // reaches about 1.3 and is replaced by the normal text colour; navy, with a luminance of about
    // 0.016, reaches about 12 and stays.
    QTest::addColumn<bool>("native_like");
    QTest::addColumn<QColor>("theme_selected_text");
    QTest::addColumn<QColor>("expected_selected_text");
    // White on #cde6ff reads badly (about 1.3 : 1): the normal text colour stands in.
    QTest::newRow("application style, white selected text")
        << false << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("native-like style, white selected text") << true << QColor(Qt::white) << QColor(Qt::black);
    // Navy on #cde6ff reads well: the theme's colour stays.
    QTest::newRow("native-like style, navy selected text")
        << true << QColor(0, 0, 0x80) << QColor(0, 0, 0x80);
}

void TestTranslationTool::shouldPaintRowsAlikeInEveryStyle() {
    QFETCH(bool, native_like);
    QFETCH(QColor, theme_selected_text);
    QFETCH(QColor, expected_selected_text);
    make_window();
    if (native_like) {
        // setStyle() does not take over the style, so the window is made its parent and deletes
        // it.
        auto* style = new NativeLikeStyle;
        style->setParent(window);
        tree()->setStyle(style);
        // The native styles turn hover tracking on for item views.
        tree()->viewport()->setAttribute(Qt::WA_Hover);
    }
    // The palette is changed after the window was built, so the choice of the selected row's text
    // colour has to follow a later change and can't be made once in the constructor.
    QPalette palette = tree()->palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::HighlightedText, theme_selected_text);
    tree()->setPalette(palette);
    select_row(1);
    // Row 3 is white and not selected, so a hover fill from the style would change its background
    // in the image.
    const QRect hovered = tree()->visualRect(tree()->model()->index(3, 0));
    // The first move enters the row, the second hovers over it.
    QTest::mouseMove(tree()->viewport(), hovered.center() - QPoint(0, 3));
    QTest::mouseMove(tree()->viewport(), hovered.center());
    // Lets the queued hover events and the repaint run before the picture is taken.
    QTest::qWait(20);

    // The style's focus frame (a tint in some styles) is the style's to draw: away with it.
    window->findChild<QLineEdit*>(QStringLiteral("search_entry"))->setFocus();
    QVERIFY(!tree()->hasFocus());
    const QImage image = tree()->viewport()->grab().toImage();
    // One colour for each row: 0, 2 and 4 carry the stripe, 1 is selected, and 3 is white although
    // the pointer is on it.
    const QList<QColor> expected_backgrounds{QColor("#f1f1f1"), QColor("#cde6ff"), QColor("#f1f1f1"),
                                             QColor("#ffffff"), QColor("#f1f1f1")};
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 2; ++column) {
            // Both ends of each cell, away from its short text.
            const QRect cell = tree()->visualRect(tree()->model()->index(row, column));
            // A fill that covers just the text or just one end of the cell would pass with a
            // single sample, so both ends are looked at. The right one keeps 12 pixels away from
            // the edge.
            for (const int x : {cell.left() + 1, cell.right() - 12})
                QCOMPARE(QColor(image.pixel(x, cell.center().y())), expected_backgrounds[row]);
        }
    }
    const QRect selected = tree()->visualRect(tree()->model()->index(1, 0));
    // One pixel is cut off on each side, so lines drawn along the cell's edge don't count as text
    // colours.
    const QSet<QRgb> text_colours = colours_in(image, selected.adjusted(1, 1, -1, -1));
    const QColor painted = text_colour(text_colours, QColor("#cde6ff"));
    QVERIFY2(resembles(painted, expected_selected_text), qPrintable(painted.name()));
    QVERIFY(!text_colours.contains(NativeLikeStyle::selection.rgb()));
}

// The expectations come from a limit of 4.5 : 1 between text and row. #dcdcdc on white reaches
// about 1.4, so the dark scheme's own colour can't stand in the rows. #767676 reaches about 4.5 on
// white but 4.0 on #f1f1f1 and 3.5 on #cde6ff, which is why it is expected on the white rows and
// nowhere else.
void TestTranslationTool::shouldKeepRowTextReadableUnderEveryColourScheme_data() {
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("selected_text");
    QTest::addColumn<QColor>("background");
    // The colour each kind of row shows its text in; an invalid colour stands for any colour
    // that reads well there, the scheme's not being one.
    QTest::addColumn<QColor>("on_white");
    QTest::addColumn<QColor>("on_stripe");
    QTest::addColumn<QColor>("on_selection");
    QTest::newRow("dark scheme") << QColor("#dcdcdc") << QColor("#dcdcdc") << QColor("#2a2e32") << QColor()
                                 << QColor() << QColor();
    QTest::newRow("dark scheme with white text")
        << QColor("#ffffff") << QColor("#ffffff") << QColor("#000000") << QColor() << QColor() << QColor();
    // White selected text fails on the selection; the scheme's normal text reads there.
    QTest::newRow("light scheme") << QColor("#31363b") << QColor("#ffffff") << QColor("#eff0f1")
                                  << QColor("#31363b") << QColor("#31363b") << QColor("#31363b");
    QTest::newRow("light scheme with navy selected text")
        << QColor("#202020") << QColor("#000080") << QColor("#ffffff") << QColor("#202020")
        << QColor("#202020") << QColor("#000080");
    // This grey reads on white (4.5 : 1) and on nothing darker.
    QTest::newRow("grey text") << QColor("#767676") << QColor("#767676") << QColor("#ffffff")
                               << QColor("#767676") << QColor() << QColor();
}

void TestTranslationTool::shouldKeepRowTextReadableUnderEveryColourScheme() {
    QFETCH(QColor, text);
    QFETCH(QColor, selected_text);
    QFETCH(QColor, background);
    QFETCH(QColor, on_white);
    QFETCH(QColor, on_stripe);
    QFETCH(QColor, on_selection);
    const QPalette original = QApplication::palette();
    const QFont original_font = QApplication::font();
    // Palette and font belong to the application and would leak into the tests that follow. The
    // guard restores them also when a failed check returns early.
    const auto restore = qScopeGuard([&] {
        QApplication::setPalette(original);
        QApplication::setFont(original_font);
    });
    // Set before the window is built, as a platform theme would have done by then.
    QApplication::setPalette(colour_scheme(text, selected_text, background));
    // Strokes wide enough to cover whole pixels in the text's own colour: thin ones, where
    // fonts are drawn without hinting (Windows), show only lighter blends of it.
    QFont large = original_font;
    large.setPixelSize(32);
    QApplication::setFont(large);
    make_window();
    select_row(1);
    // Takes the focus out of the table so that a style's focus frame does not mix its colour into
    // the cells.
    window->findChild<QLineEdit*>(QStringLiteral("search_entry"))->setFocus();
    QVERIFY(!tree()->hasFocus());

    const QImage image = tree()->viewport()->grab().toImage();
    // Row 1 selected, row 2 a stripe, row 3 white; both columns of each.
    const QList<std::pair<int, QColor>> rows{{3, on_white}, {2, on_stripe}, {1, on_selection}};
    for (const auto& [row, expected] : rows) {
        for (int column = 0; column < 2; ++column) {
            const QRect cell = tree()->visualRect(tree()->model()->index(row, column));
            // Sampled just inside the left edge, before the text begins. The background is read
            // from the image and not assumed, so the contrast below is that of the pixels a user
            // sees.
            const QColor painted_background(image.pixel(cell.left() + 1, cell.center().y()));
            const QColor painted =
                text_colour(colours_in(image, cell.adjusted(1, 1, -1, -1)), painted_background);
            const QByteArray where = QStringLiteral("row %1, column %2: %3 on %4")
                                         .arg(row)
                                         .arg(column)
                                         .arg(painted.name(), painted_background.name())
                                         .toUtf8();
            // This holds for each cell looked at, whatever the scheme. The exact colour is
            // compared just below, and only where the table of schemes names one.
            QVERIFY2(contrast(painted, painted_background) >= 4.5, where.constData());
            if (expected.isValid())
                QVERIFY2(resembles(painted, expected), where.constData());
        }
    }
}

// The header and the editor paint the scheme's own backgrounds: their text keeps the scheme's colour.
void TestTranslationTool::shouldLeaveTheSchemesColoursOnTheSchemesBackgrounds() {
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    const QColor text("#dcdcdc");
    const QColor background("#2a2e32");
    QApplication::setPalette(colour_scheme(text, text, background));
    make_window();

    QHeaderView* header = tree()->header();
    const QImage header_image = header->viewport()->grab().toImage();
    // The first heading in the viewport's coordinates. Two pixels are cut off on each side below,
    // to leave out the separator lines a style draws around it.
    const QRect heading(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
    const QColor header_text =
        text_colour(colours_in(header_image, heading.adjusted(2, 2, -2, -2)),
                    QColor(header_image.pixel(heading.right() - 4, heading.center().y())));
    QVERIFY2(resembles(header_text, text), qPrintable(header_text.name()));

    double_click_row(0);
    QTRY_VERIFY(editor());
    auto* source = editor()->findChild<QPlainTextEdit*>(QStringLiteral("source_box"));
    QTRY_VERIFY(source->isVisible());
    const QImage source_image = source->viewport()->grab().toImage();
    // The lower right corner lies away from the short text at the top left, so it shows the box's
    // plain background.
    const QColor source_background(source_image.pixel(source_image.width() - 4, source_image.height() - 4));
    // The scheme uses one colour for windows and text fields alike, so this holds whichever of the
    // two the source box takes.
    QCOMPARE(source_background, background);
    const QColor source_text = text_colour(colours_in(source_image, source_image.rect()), source_background);
    QVERIFY2(resembles(source_text, text), qPrintable(source_text.name()));
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("cancel_button")), Qt::LeftButton);
    // Waits for the dialog to be gone before the guard puts the old palette back.
    QTRY_VERIFY(!editor());
}

// Works on the model alone, without a window. The tester listens to the model's signals and checks
// after each of them that rows, columns and indexes agree.
void TestTranslationTool::shouldPassTheModelTester() {
    TranslationRows rows = sample_rows();
    // The model reads the rows through this pointer, so they have to outlive it, and a change to
    // them is visible at once, before any signal tells a view.
    RowTableModel model(&rows);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // After the number of rows has changed, reset_rows() has to follow before anything reads the
    // model again; it is what tells the views that their old indexes are void.
    rows.removeLast();
    model.reset_rows();
    rows.set_target(1, QStringLiteral("jiný"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Both corners of the reported range are the translation cell of row 1: the source column
    // can't change, so it is not repainted.
    model.translation_changed(1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), model.index(1, 1));
    QCOMPARE(changed.first().at(1).toModelIndex(), model.index(1, 1));
}

void TestTranslationTool::shouldTellSelectedIndexIncludingZero() {
    make_window();
    select_row(0);
    // Row 0 has to be told apart from no selection. The optional carries that difference, which a
    // test of the bare number for truth would lose.
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(0));
    QVERIFY(tree()->hasFocus());
    select_row(3);
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(3));
    QCOMPARE(tree()->selectionModel()->selectedRows().size(), 1);
}

void TestTranslationTool::shouldOpenEditorForSelectedRowOnDoubleClick() {
    make_window();
    double_click_row(2);
    QTRY_VERIFY(editor());
    EditorDialog* dialog = editor();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Upravit překlad"));
    // Application modal: while the editor is open the main window takes no mouse or keyboard
    // input, so its rows can't change underneath.
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->parentWidget(), window.data());
    QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("source_box"))->toPlainText(),
             QStringLiteral("Schwert"));
    QVERIFY(dialog->findChild<QPlainTextEdit*>(QStringLiteral("source_box"))->isReadOnly());
    auto* translation = dialog->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"));
    QCOMPARE(translation->toPlainText(), QStringLiteral("Meč"));
    QVERIFY(!translation->isReadOnly());
    // The box opens without the focus, so keys pressed right after the double click don't change
    // the translation.
    QVERIFY(!translation->hasFocus());
    QCOMPARE(translation->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel_button"));
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("save_button"));
    QCOMPARE(cancel->text(), QStringLiteral("Zrušit"));
    QCOMPARE(save->text(), QStringLiteral("Uložit"));
    QVERIFY(cancel->geometry().right() < save->geometry().left());

    // A double click on a heading opens the row that is selected at that moment.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!editor());
    select_row(4);
    // The double click carries no row of its own here; the selected one, row 4, decides what the
    // editor shows.
    QTest::mouseDClick(tree()->header()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTRY_VERIFY(editor());
    QCOMPARE(editor()->row_index(), 4);
}

void TestTranslationTool::shouldShowTheSourceBoxAsReadOnly() {
    make_window();
    double_click_row(0);
    QTRY_VERIFY(editor());
    auto* source = editor()->findChild<QPlainTextEdit*>(QStringLiteral("source_box"));
    auto* translation = editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"));
    QTRY_VERIFY(source->isVisible());
    const QPalette dialog = editor()->palette();
    // The comparison below can tell the two boxes apart only if these two colours differ.
    QVERIFY(dialog.color(QPalette::Window) != dialog.color(QPalette::Base));

    // The empty end of each box shows its background: the window's for the source, the
    // editable text's for the translation.
    const QImage source_image = source->viewport()->grab().toImage();
    const QImage translation_image = translation->viewport()->grab().toImage();
    QCOMPARE(QColor(source_image.pixel(source_image.width() - 4, source_image.height() - 4)),
             dialog.color(QPalette::Window));
    QCOMPARE(QColor(translation_image.pixel(translation_image.width() - 4, translation_image.height() - 4)),
             dialog.color(QPalette::Base));

    // Only the look changes: same width and place as the translation box, three lines high, read-only,
    // its text selectable.
    QCOMPARE(source->height(), source->sizeHint().height());
    QCOMPARE(source->x(), translation->x());
    QCOMPARE(source->width(), translation->width());
    QVERIFY(source->isReadOnly());
    QVERIFY(source->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(source->palette().color(QPalette::Text), dialog.color(QPalette::Text));
}

void TestTranslationTool::shouldOpenNothingOnDoubleClickWithoutSelection() {
    make_window();
    QTest::mouseDClick(tree()->header()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    // The editor may open from the event loop and not inside the click, so its absence means
    // something only after some events have run.
    QTest::qWait(20);
    QVERIFY(!editor());
    QVERIFY(!window->get_selected_index());
}

void TestTranslationTool::shouldSaveTrimmedTranslationAsOneCellChange() {
    make_window();
    select_row(1);
    double_click_row(1);
    QTRY_VERIFY(editor());
    auto* translation = editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"));
    // Blanks, tabs and line breaks at both ends go, while the break between the two words stays:
    // the text is trimmed and not joined into one line.
    translation->setPlainText(QStringLiteral("  \nNačíst\nuloženou hru \t\n"));
    // The spies start after the editor is open, so they count the save alone. One changed cell and
    // no reset means that the view keeps its selection and its scroll position.
    QSignalSpy changed(tree()->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(tree()->model(), &QAbstractItemModel::modelReset);
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
    QCOMPARE(window->working_rows().at(1).Target, QStringLiteral("Načíst\nuloženou hru"));
    // The fixed rows keep the text the program came with. They are what has_changes() and a reset
    // compare with, so an edit must not reach them.
    QCOMPARE(window->fixed_rows().at(1).Target, QStringLiteral("Načíst hru"));
    QCOMPARE(tree()->model()->index(1, 1).data().toString(), QStringLiteral("Načíst\nuloženou hru"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), tree()->model()->index(1, 1));
    QCOMPARE(reset.size(), 0);
    QVERIFY(window->has_changes());

    // Only blanks: the translation becomes empty.
    double_click_row(1);
    QTRY_VERIFY(editor());
    // Nothing is left after trimming, and an empty translation is a valid edit: it is stored and
    // not taken as a cancel.
    editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText(" \n ");
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
    QCOMPARE(window->working_rows().at(1).Target, QString());
    QCOMPARE(tree()->model()->index(1, 1).data().toString(), QString());
}

void TestTranslationTool::shouldLeaveRowUnchangedOnCancel() {
    make_window();
    select_row(0);
    double_click_row(0);
    QTRY_VERIFY(editor());
    // A guarded pointer, since the cancel destroys the dialog and a plain one would be left
    // pointing at freed memory.
    QPointer<EditorDialog> dialog = editor();
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText("jiný text");
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel_button")), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QCOMPARE(window->working_rows().at(0).Target, QStringLiteral("Nová hra"));
    QVERIFY(!window->has_changes());

    // The title bar's close control cancels too.
    double_click_row(0);
    QTRY_VERIFY(editor());
    dialog = editor();
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText("jiný text");
    dialog->close();
    QTRY_VERIFY(!dialog);
    QVERIFY(!window->has_changes());
}

void TestTranslationTool::shouldKeepEditorOpenOnReturnEscapeAndTab() {
    make_window();
    select_row(3);
    double_click_row(3);
    QTRY_VERIFY(editor());
    QPointer<EditorDialog> dialog = editor();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // A QDialog by itself rejects on Escape and presses its default button on Return. The editor
    // turns both off, so a key meant for the text can't close it and lose or save the work.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::keyClick(dialog, Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Enter);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());

    auto* translation = dialog->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"));
    // The box has to be clicked first, as the editor opens without the focus in it.
    QTest::mouseClick(translation->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    translation->moveCursor(QTextCursor::End);
    QTest::keyClick(translation, Qt::Key_Return);
    QTest::keyClick(translation, Qt::Key_Tab);
    QTest::keyClicks(translation, "x");
    QTest::keyClick(translation, Qt::Key_Escape);
    QVERIFY(dialog && dialog->isVisible());
    // The Return became a line break and the Tab a tab character instead of moving the focus on;
    // the Escape left no trace. The tab survives the save because the x behind it keeps it off the
    // end of the text.
    QCOMPARE(translation->toPlainText(), QStringLiteral("Štít\n\tx"));
    QVERIFY(translation->hasFocus());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QCOMPARE(window->working_rows().at(3).Target, QStringLiteral("Štít\n\tx"));
}

void TestTranslationTool::shouldGiveBackUntouchedTranslationExactly_data() {
    // A QPlainTextEdit does not give back what it was given: it reads no-break spaces as plain
    // ones and turns CR LF and U+2028 into a line feed. Saving without typing must still keep the
    // row's own characters, except for the blanks trimmed from its ends.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no-break space") << QString::fromUtf8("v\u00A0Praze") << QString::fromUtf8("v\u00A0Praze");
    QTest::newRow("CR LF") << "a\r\nb"
                           << "a\r\nb";
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << QString::fromUtf8("a\u2028b");
    QTest::newRow("blank ends trimmed") << " \nMeč\t"
                                        << "Meč";
}

void TestTranslationTool::shouldGiveBackUntouchedTranslationExactly() {
    QFETCH(QString, target);
    QFETCH(QString, saved);
    TranslationRows rows = sample_rows();
    rows.set_target(0, target);
    make_window(rows);
    double_click_row(0);
    QTRY_VERIFY(editor());
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
    QCOMPARE(window->working_rows().at(0).Target, saved);

    // Typed text keeps no-break spaces too, and Shift+Return breaks the line like Return.
    double_click_row(0);
    QTRY_VERIFY(editor());
    auto* translation = editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"));
    translation->setFocus();
    translation->moveCursor(QTextCursor::End);
    // Shift+Return puts a U+2028 into the box. It is expected to reach the row as an ordinary line
    // feed.
    QTest::keyClick(translation, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(translation, QString::fromUtf8("k\u00A0x"));
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
    QVERIFY(window->working_rows().at(0).Target.endsWith(QString::fromUtf8("\nk\u00A0x")));
}

void TestTranslationTool::shouldKeepSelectionOnClickBesideTheRows() {
    make_window();
    select_row(2);
    // The point lies 30 pixels below the last row, inside the viewport but on no item.
    const QPoint below(10, tree()->visualRect(tree()->model()->index(4, 0)).bottom() + 30);
    // A real double click below the rows: press and release, then the double-click event.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(2));
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, below);
    QTRY_VERIFY(editor());
    QCOMPARE(editor()->row_index(), 2);
}

void TestTranslationTool::shouldBindNoOtherKeysOrButtons() {
    make_window();
    select_row(1);
    // An item view normally jumps to the row that starts with the typed letters, which would be
    // row 2 or 3 here. The selection on row 1 has to stay.
    QTest::keyClicks(tree(), "sch");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(1));
    const QRect rect = tree()->visualRect(tree()->model()->index(3, 0));
    // The middle button on another row must not select it.
    QTest::mouseClick(tree()->viewport(), Qt::MiddleButton, {}, rect.center());
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(1));
    // Keyboard navigation still moves the selection.
    QTest::keyClick(tree(), Qt::Key_Down);
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(2));
}

void TestTranslationTool::shouldCopySourceToClipboardOnControlC() {
    make_window();
    select_row(2);
    // A known text goes in first, so a key press that copies nothing can't pass on what an earlier
    // test left in the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("předtím"));
    QTest::keyClick(tree(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Schwert"));
}

void TestTranslationTool::shouldNotCopyWithShiftOrWithoutSelection() {
    make_window();
    QApplication::clipboard()->setText(QStringLiteral("předtím"));
    QTest::keyClick(tree(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("předtím"));
    select_row(2);
    QTest::keyClick(tree(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("předtím"));
    auto* menu = window->findChild<QMenu*>(QStringLiteral("context_menu"));
    select_row(2);
    tree()->selectionModel()->clearSelection();
    // Both actions can still be triggered when no row is selected, so they have to check for a
    // selection themselves: the first must leave the clipboard alone, the second the rows.
    menu->actions().at(0)->trigger();
    menu->actions().at(1)->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("předtím"));
    QVERIFY(!window->has_changes());
}

void TestTranslationTool::shouldNotCopyWithCapsLock() {
    // Qt reports Caps Lock only in the platform's native modifier state: Windows' keyboard
    // state flags, or X11's lock mask. Other platforms have no such state to read.
#ifdef Q_OS_WIN
    constexpr quint32 caps_lock = 0x100;
#else
    // The bit that X11 sets in a key event's state while Caps Lock is on.
    constexpr quint32 caps_lock = 0x2;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Caps Lock is read from the native modifiers of Windows and X11 only");
#endif
    make_window();
    select_row(2);
    QApplication::clipboard()->setText(QStringLiteral("předtím"));
    // Builds the event by hand, since QTest::keyClick() has no way to set the native modifiers.
    // The text is the control character that Ctrl+C produces.
    const auto press_control_c = [&](quint32 native_modifiers) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, 0, 'C', native_modifiers,
                        QStringLiteral("\x03"));
        QApplication::sendEvent(tree(), &press);
    };
    press_control_c(caps_lock);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("předtím"));
    // The same event without the lock bit copies, which shows that the first one was refused for
    // that bit and not for how it was built.
    press_control_c(0);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Schwert"));
}

void TestTranslationTool::shouldSelectRowUnderPointerOnRightClick() {
    make_window();
    select_row(0);
    auto* search_entry = window->findChild<QLineEdit*>(QStringLiteral("search_entry"));
    search_entry->setFocus();
    QTRY_VERIFY(search_entry->hasFocus());
    // The right click moves the selection but not the current index, so the arrow keys still go on
    // from the row clicked last with the left button.
    const QModelIndex current = tree()->currentIndex();
    const QRect rect = tree()->visualRect(tree()->model()->index(3, 0));
    QTest::mouseClick(tree()->viewport(), Qt::RightButton, {}, rect.center());
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(3));
    QCOMPARE(tree()->currentIndex(), current);
    QVERIFY(!tree()->hasFocus());
    auto* menu = window->findChild<QMenu*>(QStringLiteral("context_menu"));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Kopírovat originál do schránky"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Zkopírovat originál do překladu"));
    // No entry is highlighted when the menu opens, so a stray Return triggers nothing.
    QVERIFY(!menu->activeAction());
    QVERIFY(menu->actions().at(0)->isEnabled() && menu->actions().at(1)->isEnabled());
    // One pixel of difference is allowed between the pointer and the menu's corner.
    QVERIFY((menu->pos() - tree()->viewport()->mapToGlobal(rect.center())).manhattanLength() <= 1);
    menu->actions().at(0)->trigger();
    menu->hide();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Schild"));
    // The menu takes the keyboard while it is open; once hidden it has to leave the focus where it
    // was, in the search entry.
    QTRY_VERIFY(search_entry->hasFocus());

    // Below the last row: the selection stays and the menu still opens.
    const QPoint below(10, tree()->visualRect(tree()->model()->index(4, 0)).bottom() + 30);
    QTest::mouseClick(tree()->viewport(), Qt::RightButton, {}, below);
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(3));
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
}

void TestTranslationTool::shouldCopySourceIntoTranslationFromMenu() {
    make_window();
    select_row(4);
    auto* menu = window->findChild<QMenu*>(QStringLiteral("context_menu"));
    // One signal is expected, for the one translation cell, as with a save from the editor.
    QSignalSpy changed(tree()->model(), &QAbstractItemModel::dataChanged);
    menu->actions().at(1)->trigger();
    QCOMPARE(window->working_rows().at(4).Target, QStringLiteral("Die Mühle am Fluss"));
    QCOMPARE(tree()->model()->index(4, 1).data().toString(), QStringLiteral("Die Mühle am Fluss"));
    QCOMPARE(changed.size(), 1);
    QVERIFY(window->has_changes());
}

void TestTranslationTool::shouldFindRowsAndWrapAround() {
    make_window();
    // The text is trimmed and compared without regard to case, so "  SPIEL " finds "Neues Spiel"
    // in row 0. Pressing the search button again starts from the top and finds the same row.
    search(QStringLiteral("  SPIEL "), "search_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(0));
    QCOMPARE(tree()->currentIndex().row(), 0);
    search(QStringLiteral("  SPIEL "), "search_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(0));
    search(QStringLiteral("  SPIEL "), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(1));
    // Selecting a row by hand does not move where the search goes on.
    select_row(3);
    // The search goes on from its own position, behind row 1. Rows 2 to 4 have no match, so it
    // wraps around to row 0.
    search(QStringLiteral("  SPIEL "), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(0));
    // A small č finds a capital Č; the translation column is searched too.
    search(QStringLiteral("červený"), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(4));
    search(QStringLiteral("červený"), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(4));
    QVERIFY(boxes.shown.isEmpty());
    // Accents are not folded.
    search(QStringLiteral("cerveny"), "search_button");
    QCOMPARE(boxes.shown.size(), 1);
}

void TestTranslationTool::shouldIgnoreBlankSearchAndEmptyTable() {
    make_window();
    select_row(2);
    // A text of blanks counts as empty: neither button searches, no box appears, and the
    // remembered search text stays empty.
    search(QStringLiteral(" \t "), "search_button");
    search(QString(), "next_button");
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(2));
    QCOMPARE(window->current_search_text(), QString());

    delete window.data();
    // Without rows the search remembers its text but says nothing, and the double click and Ctrl+C
    // below have no row to act on.
    make_window({});
    search(QStringLiteral("x"), "search_button");
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(window->current_search_text(), QStringLiteral("x"));
    QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(tree(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!editor());
}

void TestTranslationTool::shouldReportNothingFoundAndKeepSelection() {
    make_window();
    search(QStringLiteral("schild"), "search_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(3));
    // The whole table is looked through before the box appears, and the row found earlier stays
    // selected.
    search(QStringLiteral("Drache"), "next_button");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("information"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Hledat"));
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Nic dalšího nenalezeno."));
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(3));
    // After a search without a result the position stands for the first row again, whether it is
    // stored as 0 or as the row count 5.
    QCOMPARE(window->current_search_pos() % 5, 0);
}

void TestTranslationTool::shouldRestartSearchWhenTextChanges() {
    make_window();
    search(QStringLiteral("spiel"), "search_button");
    search(QStringLiteral("spiel"), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(1));
    // Only the letter case changed: the search still starts again from the top.
    search(QStringLiteral("Spiel"), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(0));
    // An edited translation is found by its new text, and no longer by its old one.
    select_row(2);
    auto* menu = window->findChild<QMenu*>(QStringLiteral("context_menu"));
    // Puts "Schwert" in place of "Meč" in row 2. The search has to read the current rows, not a
    // copy taken when the window opened.
    menu->actions().at(1)->trigger();
    search(QStringLiteral("meč"), "search_button");
    QCOMPARE(boxes.shown.size(), 1);
    search(QStringLiteral("schwert"), "search_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(2));
}

void TestTranslationTool::shouldResetRowsOnlyWhenConfirmed() {
    make_window();
    select_row(1);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
    window->save_user_overlay();
    QVERIFY(QFile::exists(overlay_path));
    // Two steps leave the search standing on row 1, which is looked at again after the reset.
    search(QStringLiteral("spiel"), "search_button");
    search(QStringLiteral("spiel"), "next_button");

    // The refused reset comes first: edits, file and selection have to be as they were before the
    // question.
    boxes.answers = {MessageBoxes::Answer::No};
    QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    QCOMPARE(boxes.shown.last().kind, QStringLiteral("question"));
    QCOMPARE(boxes.shown.last().title, QStringLiteral("Obnovit původní"));
    QCOMPARE(boxes.shown.last().text,
             QStringLiteral("Opravdu chceš zahodit své uložené změny a vrátit se k původnímu AI překladu?"));
    QCOMPARE(boxes.shown.last().default_answer, MessageBoxes::Answer::Yes);
    QVERIFY(window->has_changes());
    QVERIFY(QFile::exists(overlay_path));
    QVERIFY(window->get_selected_index().has_value());

    boxes.answers = {MessageBoxes::Answer::Yes};
    QSignalSpy reset(tree()->model(), &QAbstractItemModel::modelReset);
    QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    QVERIFY(!window->has_changes());
    QVERIFY(!QFile::exists(overlay_path));
    // All rows change at once, so one model reset is expected. It also drops the selection, which
    // is checked two lines below.
    QCOMPARE(reset.size(), 1);
    QCOMPARE(tree()->model()->index(1, 1).data().toString(), QStringLiteral("Načíst hru"));
    QVERIFY(!window->get_selected_index());
    QCOMPARE(tree()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor("#f1f1f1"));
    // The search goes on after the row it found last.
    QCOMPARE(window->current_search_text(), QStringLiteral("spiel"));
    search(QStringLiteral("spiel"), "next_button");
    QCOMPARE(window->get_selected_index(), std::optional<qsizetype>(0));
}

void TestTranslationTool::shouldKeepTheFileAResetThrowsAwayAsABackup() {
    make_window();
    copy_original_into_translation(1);
    // Kept as raw bytes, so the backup can be compared with the very file the reset took away.
    const QByteArray first = read_file(overlay_path);
    QVERIFY(!first.isEmpty());
    boxes.answers = {MessageBoxes::Answer::No};
    QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    QCOMPARE(read_file(overlay_path), first);
    QVERIFY(!QFileInfo::exists(overlay_path + ".bak"));

    boxes.answers = {MessageBoxes::Answer::Yes};
    // The reset moves the overlay to .bak instead of deleting it, so a mistaken Yes can be taken
    // back.
    QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    QVERIFY(!QFileInfo::exists(overlay_path));
    QCOMPARE(read_file(overlay_path + ".bak"), first);

    // A second reset keeps its file beside the first one.
    copy_original_into_translation(2);
    const QByteArray second = read_file(overlay_path);
    QVERIFY(!second.isEmpty() && second != first);
    boxes.answers = {MessageBoxes::Answer::Yes};
    QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    QVERIFY(!QFileInfo::exists(overlay_path));
    QCOMPARE(read_file(overlay_path + ".bak"), first);
    // The name .bak is taken, so the second file gets .bak.2 and the older backup is not
    // overwritten.
    QCOMPARE(read_file(overlay_path + ".bak.2"), second);
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QVERIFY(!QFileInfo::exists(overlay_path));
    // Three questions, one for each press of the reset button; neither the edits nor the close
    // added a box.
    QCOMPARE(boxes.shown.size(), 3);

    // Renamed back while the program is closed, the backup brings the edits back.
    QVERIFY(QFile::rename(overlay_path + ".bak", overlay_path));
    make_window();
    QCOMPARE(window->working_rows().at(1).Target, QStringLiteral("Spiel laden"));
    QVERIFY(window->has_changes());
    // Removed here because cleanup() takes away .bak but not the numbered name.
    QFile::remove(overlay_path + ".bak.2");
}

void TestTranslationTool::shouldShowHelpText() {
    make_window();
    QTest::mouseClick(button("help_button"), Qt::LeftButton);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("information"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Nápověda"));
    const QString expected = QStringLiteral(
        "Tento nástroj slouží k jednoduché úpravě textového překladu hry Tarnhold.\n"
        "\n"
        "Jak pracovat s nástrojem:\n"
        "1) Do stejné složky jako tento program vlož adresář 'Modules' z hry.\n"
        "2) V levém sloupci 'Originál' vidíš původní německý text (nelze ho měnit, ale můžeš ho kopírovat).\n"
        "3) V pravém sloupci 'Překlad' můžeš text upravit podle sebe – dvojklik na řádek otevře editor.\n"
        "4) Pravým tlačítkem myši můžeš originál zkopírovat do schránky nebo rovnou do pole překladu.\n"
        "5) Vyhledávání funguje přes pole 'Hledat' – tlačítka Najít / Další.\n"
        "\n"
        "Export překladu:\n"
        "- Kliknutím na 'Export překladu' se tvoje úpravy aplikují do XML souborů ve složce 'Modules_new'.\n"
        "- Hotovou složku 'Modules_new' musíš PŘESUNOUT do jiné složky, přejmenovat na 'Modules' a poté "
        "vložit do "
        "hry místo původní složky.\n"
        "- Tím se nahradí originální soubory lokalizace tvou vlastní upravenou verzí.\n"
        "\n"
        "Obnovení původního překladu:\n"
        "- Tlačítko 'Obnovit původní' vrátí původní AI překlad a smaže všechny tvoje úpravy.\n"
        "\n"
        "Každý si může překlad libovolně upravit a doladit podle sebe – autor tohoto AI překladu už nic "
        "opravovat nehodlá. :)");
    QCOMPARE(boxes.shown.first().text, expected);
    // These two lines check the expected text itself. If its dashes turned into hyphens or a line
    // break got lost both here and in the program, the comparison above would still pass.
    QCOMPARE(expected.count(QChar(0x2013)), 3);
    QCOMPARE(expected.split('\n').size(), 18);
}

void TestTranslationTool::shouldRestoreEditsAfterRestart() {
    TranslationRows rows = sample_rows();
    // Row 3 has blanks at its start and a CR LF inside. It is not edited, so it shows whether
    // loading the overlay replaces untouched rows with what the file holds.
    rows.set_target(3, QStringLiteral(" Štít\r\n se znakem "));
    make_window(rows);
    select_row(0);
    double_click_row(0);
    QTRY_VERIFY(editor());
    // The two spaces inside the text have to survive the trip through the file.
    editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText("Nová  hra!");
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QVERIFY(QFile::exists(overlay_path));

    make_window(rows);
    QCOMPARE(window->working_rows().at(0).Target, QStringLiteral("Nová  hra!"));
    QCOMPARE(window->working_rows().at(1).Target, QStringLiteral("Načíst hru"));
    // An untouched row keeps its line break and its spaces, which the file can't hold.
    QCOMPARE(window->working_rows().at(3).Target, QStringLiteral(" Štít\r\n se znakem "));
    QCOMPARE(window->fixed_rows().at(0).Target, QStringLiteral("Nová hra"));
    QCOMPARE(tree()->model()->index(0, 1).data().toString(), QStringLiteral("Nová  hra!"));
}

void TestTranslationTool::shouldGiveBackRowsNeverTouchedAsTheTableHasThem() {
    TranslationRows rows = sample_rows();
    // Appended as row 5, so the indexes of the sample rows stay as they are. Its translation has a
    // CR LF inside and a blank at its end, two things an overlay does not bring back exactly.
    rows.append({QStringLiteral("Base/Languages/CZ/skills.xml::skl_8071_line_0"),
                 QStringLiteral("Schlag\r\nmit Wucht"), QStringLiteral("Úder\r\ns razantností ")});
    make_modules();
    write_file(dir.filePath("Modules/Base/Languages/DE/skills.xml"),
               "<root><strings><string id=\"skl_8071_line_0\" text=\"Schlag\"/></strings></root>");
    make_window(rows);
    save_in_editor(0, QStringLiteral("Nová hra!"));
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QTRY_VERIFY(!window);
    const QByteArray saved = read_file(overlay_path);
    QVERIFY(!saved.isEmpty());

    make_window(rows);
    QCOMPARE(window->working_rows().at(5).Target, QStringLiteral("Úder\r\ns razantností "));
    QCOMPARE(tree()->model()->index(5, 1).data().toString(), QStringLiteral("Úder\r\ns razantností "));
    QCOMPARE(window->working_rows().at(0).Target, QStringLiteral("Nová hra!"));
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    // The summary counts the edited "new" in menu.xml and the appended string in skills.xml: two
    // files, one string in each.
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Upraveno souborů: 2\nCelkem přepsáno řetězců: 2"));
    // The export trims the blank at the end and writes the line break as character references,
    // because an XML reader would turn a raw break inside an attribute into a space.
    QCOMPARE(read_file(dir.filePath("Modules_new/Base/Languages/DE/skills.xml")),
             written_xml("<root><strings><string id=\"skl_8071_line_0\" "
                         "text=\"Úder&#13;&#10;s razantností\"></string></strings></root>"));

    // With the one edit undone nothing differs: the file goes and no close writes it again.
    save_in_editor(0, QStringLiteral("Nová hra"));
    QVERIFY(!window->has_changes());
    QVERIFY(!QFile::exists(overlay_path));
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QVERIFY(!QFile::exists(overlay_path));

    // A file that repeats every row's own translation, as the save left it, changes no row.
    write_file(overlay_path, saved);
    make_window(rows);
    save_in_editor(0, QStringLiteral("Nová hra"));
    QCOMPARE(window->working_rows(), rows);
    QVERIFY(!QFile::exists(overlay_path));
}

void TestTranslationTool::shouldCreateNoOverlayWithoutChanges() {
    make_window();
    // The window's own close control behaves like "Ukončit".
    window->close();
    QTRY_VERIFY(!window);
    QVERIFY(!QFile::exists(overlay_path));
    QVERIFY(boxes.shown.isEmpty());
}

namespace {

// The ways a close reaches the window from outside while it can't take input.
void close_from_outside(QWidget* window, const QString& how) {
    // Both ways get past the modal grab that blocks ordinary mouse input while a dialog is open. A
    // failed check leaves just this helper, so callers look at the window afterwards.
    if (how == "accessibility press") {
        // A screen reader presses the button past the modal grab; the press clicks a moment later,
        // however long the machine takes: the close is tried only once the click has come.
        auto* close_button = window->findChild<QPushButton*>("close_button");
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(close_button);
        QVERIFY(button && button->actionInterface());
        // The spy has to exist before the press, or a click that comes quickly would be missed and
        // the wait would run out.
        QSignalSpy clicked(close_button, &QAbstractButton::clicked);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(clicked.wait());
    } else {
        window->close();
    }
}

} // namespace

void TestTranslationTool::shouldRefuseToCloseUnderAnOpenBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("how");
    // Two boxes times two ways to close give four rows.
    for (const char* box : {"help", "reset question"})
        for (const char* how : {"accessibility press", "close()"})
            QTest::addRow("%s, %s", box, how) << QString::fromLatin1(box) << QString::fromLatin1(how);
}

void TestTranslationTool::shouldRefuseToCloseUnderAnOpenBox() {
    QFETCH(QString, box);
    QFETCH(QString, how);
    // Real boxes: the fault lives in the box's own event loop.
    WidgetMessageBoxes real_boxes;
    window = new TranslationTool(sample_rows(), overlay_path, dir.path(), real_boxes);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    select_row(1);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();

    bool box_seen = false;
    bool alive_after_close = false;
    bool visible_after_close = false;
    // Queued before the click that opens the box. The click does not return until the box is
    // answered, so this runs inside the box's event loop, with the box as the active modal widget.
    QTimer::singleShot(0, window, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        box_seen = true;
        // The close might take the box down with the window, so the pointer has to notice that
        // before a key is sent to it.
        const QPointer<QMessageBox> guard = shown;
        close_from_outside(window, how);
        // The results go into variables and are checked after the box has ended: a failed check in
        // here would leave the lambda only and keep the box open.
        alive_after_close = !window.isNull();
        visible_after_close = alive_after_close && window->isVisible();
        // Escape dismisses the help box and answers the reset question with No. Without it the
        // click below would not return.
        if (guard)
            QTest::keyClick(guard, Qt::Key_Escape);
    });
    QTest::mouseClick(button(box == "help" ? "help_button" : "reset_button"), Qt::LeftButton);
    QVERIFY(box_seen);
    QVERIFY(alive_after_close);
    QVERIFY(visible_after_close);
    QVERIFY(!QApplication::activeModalWidget());
    // The box's answer stands: nothing was reset, and the edit's file is still there.
    QVERIFY(window->has_changes());
    QVERIFY(QFile::exists(overlay_path));

    // Answered, the box is gone: the same close now closes as "Ukončit" does.
    close_from_outside(window, how);
    QTRY_VERIFY(!window);
    QVERIFY(QFile::exists(overlay_path));
}

void TestTranslationTool::shouldEndTheEditorBeforeClosing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("accessibility press") << QStringLiteral("accessibility press");
    QTest::newRow("close()") << QStringLiteral("close()");
}

void TestTranslationTool::shouldEndTheEditorBeforeClosing() {
    QFETCH(QString, how);
    make_window();
    select_row(1);
    // An edit that is already saved, to show that the close keeps it while the text still open in
    // the editor is dropped.
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
    double_click_row(3);
    QTRY_VERIFY(editor());
    const QPointer<EditorDialog> dialog = editor();
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText("neuloženo");

    close_from_outside(window, how);
    // The editor ends as "Zrušit" ends it; the window saves the rows and closes.
    QTRY_VERIFY(!window);
    QVERIFY(!dialog);
    // The overlay holds the source text for row 1 and the unchanged translation for row 3, so
    // "neuloženo" reached neither the rows nor the file.
    QCOMPARE(OverlayFile(overlay_path).read().value(sample_rows().at(1).Key), sample_rows().at(1).Source);
    QCOMPARE(OverlayFile(overlay_path).read().value(sample_rows().at(3).Key), sample_rows().at(3).Target);
    QVERIFY(boxes.shown.isEmpty());
}

void TestTranslationTool::shouldDeleteOverlayWhenEditsAreUndone() {
    TranslationRows edited = sample_rows();
    edited.set_target(2, QStringLiteral("Dýka"));
    // A key the table does not have. It must not count as an edit, or the file could not go away
    // once row 2 has its old text back.
    edited.append({QStringLiteral("Gone/Languages/CZ/x.xml::y"), QString(), QStringLiteral("navíc")});
    write_file(overlay_path, encode_overlay(edited));
    make_window();
    QCOMPARE(window->working_rows().at(2).Target, QStringLiteral("Dýka"));
    QVERIFY(window->has_changes());

    select_row(2);
    double_click_row(2);
    QTRY_VERIFY(editor());
    editor()->findChild<QPlainTextEdit*>(QStringLiteral("translation_box"))->setPlainText("Meč");
    QTest::mouseClick(editor()->findChild<QPushButton*>(QStringLiteral("save_button")), Qt::LeftButton);
    QTRY_VERIFY(!editor());
    // The comparison is with the fixed rows and not with the overlay loaded at the start: "Meč" is
    // the fixed text of row 2, so nothing is left to save.
    QVERIFY(!window->has_changes());
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QVERIFY(!QFile::exists(overlay_path));
}

void TestTranslationTool::shouldAskBeforeClosingWhenOverlayCannotBeSaved() {
    // A file where the overlay's folder should be: no user, root included, can write there.
    write_file(dir.filePath(QStringLiteral("blocker")), "x");
    overlay_path = dir.filePath(QStringLiteral("blocker/user_translations.dat"));
    make_window();
    copy_original_into_translation(1);
    // The failed save of the edit was told; the close asks all the same.
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    // Cleared so that the close's own box can be counted from zero.
    boxes.shown.clear();

    boxes.answers = {MessageBoxes::Answer::No};
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("question"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    // No is the default, so a hasty Return keeps the window and the unsaved edits.
    QCOMPARE(boxes.shown.first().default_answer, MessageBoxes::Answer::No);
    // Just the start and the end are compared; between them stands the system's reason, which
    // differs with platform and language.
    QVERIFY(boxes.shown.first().text.startsWith(
        QStringLiteral("Nepodařilo se uložit tvoje úpravy do souboru user_translations.dat:\n")));
    QVERIFY(boxes.shown.first().text.endsWith(
        QStringLiteral("\n\nZavřít i přesto? Neuložené úpravy se ztratí.")));
    QVERIFY(window);
    QVERIFY(window->isVisible());

    boxes.answers = {MessageBoxes::Answer::Yes};
    // The same question is asked a second time and now answered with Yes: the window goes although
    // nothing was saved.
    window->close();
    QTRY_VERIFY(!window);
    QCOMPARE(boxes.shown.size(), 2);
    // Removes the blocking file and points the path back at the folder, so that cleanup() works on
    // the usual name again.
    QFile::remove(dir.filePath(QStringLiteral("blocker")));
    overlay_path = dir.filePath(QStringLiteral("user_translations.dat"));
}

void TestTranslationTool::shouldLeaveEveryChangeOnDiskBeforeTheCommandEnds_data() {
    // Chooses the branch in the test below. The words "reset yes" and "reset no" differ just in
    // the answer that is queued for the question.
    QTest::addColumn<QString>("command");
    // Whether the file at start holds an edit of row 2 ("Dýka" for "Meč").
    QTest::addColumn<bool>("edited_at_start");
    QTest::addColumn<bool>("file_after");
    // A file is expected afterwards exactly when some row still differs from its original text.
    // Saving the base text or confirming the reset leaves no difference, so no file remains.
    QTest::newRow("Uložit with a new text") << "save" << false << true;
    QTest::newRow("Uložit back to the base text") << "save base text" << true << false;
    QTest::newRow("Uložit beside an earlier edit") << "save" << true << true;
    QTest::newRow("original into the translation") << "copy" << false << true;
    QTest::newRow("reset, answered yes") << "reset yes" << true << false;
    QTest::newRow("reset, answered no") << "reset no" << true << true;
}

void TestTranslationTool::shouldLeaveEveryChangeOnDiskBeforeTheCommandEnds() {
    QFETCH(QString, command);
    QFETCH(bool, edited_at_start);
    QFETCH(bool, file_after);
    // Written before the window opens, so that it starts with an edit in row 2.
    if (edited_at_start) {
        TranslationRows edited = sample_rows();
        edited.set_target(2, QStringLiteral("Dýka"));
        write_file(overlay_path, encode_overlay(edited));
    }
    make_window();

    if (command == "save")
        save_in_editor(1, QStringLiteral(" Načíst uloženou hru "));
    else if (command == "save base text")
        save_in_editor(2, QStringLiteral("Meč"));
    else if (command == "copy")
        copy_original_into_translation(4);
    else {
        boxes.answers = {command == "reset yes" ? MessageBoxes::Answer::Yes : MessageBoxes::Answer::No};
        QTest::mouseClick(button("reset_button"), Qt::LeftButton);
        QCOMPARE(boxes.shown.size(), 1);
        // The reset's question was expected; dropping it lets the check below demand that no
        // command showed an error.
        boxes.shown.clear();
    }
    QVERIFY(boxes.shown.isEmpty());

    // What the save at close would leave, already there: the written rows, or no file at all.
    QCOMPARE(QFileInfo::exists(overlay_path), file_after);
    QCOMPARE(window->has_changes(), file_after);
    if (file_after) {
        QFile file(overlay_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes on disk equal an encoding of the rows in the window, so nothing is left for
        // the save at close to add.
        QCOMPARE(file.readAll(), encode_overlay(window->working_rows()));
    }

    // A crash: the window ends without its close, and the next start shows every edit.
    const TranslationRows before_crash = window->working_rows();
    // Deleting skips the close event and the save it makes, as a crash would. What the next window
    // shows can therefore come from the file alone.
    delete window.data();
    make_window();
    for (qsizetype i = 0; i < before_crash.size(); ++i)
        QCOMPARE(window->working_rows().at(i).Target, before_crash.at(i).Target);
}

void TestTranslationTool::shouldTellAResetThatCannotDeleteTheOverlay() {
#ifdef Q_OS_WIN
    QSKIP("an immutable folder is a Linux file-system flag");
#else
    // Setting the flag needs root. The flag is used because plain permission bits would not stop
    // root from deleting the file.
    if (::geteuid() != 0)
        QSKIP("only root makes a folder immutable");
    make_window();
    select_row(1);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
    QVERIFY(QFile::exists(overlay_path));
    QVERIFY(boxes.shown.isEmpty());

    // Nothing in an immutable folder can be deleted, by root either.
    const QString folder = QFileInfo(overlay_path).absolutePath();
    // A nonzero result covers both a missing program and a file system that refuses the flag; in
    // either case the test can't be set up.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
        QSKIP("chattr is missing, or this file system keeps no immutable flag");
    boxes.answers = {MessageBoxes::Answer::Yes};
    QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    // The flag comes off right after the reset, before the checks: a failing one would return and
    // leave a folder that cleanup() can't empty.
    QCOMPARE(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder}), 0);

    // The rows are reset; the edit left on disk would come back at the next start, so it is told.
    QVERIFY(!window->has_changes());
    QVERIFY(QFile::exists(overlay_path));
    // The first box is the reset's question, the second the error about the file that stayed.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.last().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.last().title, QStringLiteral("Chyba"));
    QVERIFY(boxes.shown.last().text.startsWith(
        QStringLiteral("Nepodařilo se uložit tvoje úpravy do souboru user_translations.dat:\n")));

    // Once the folder can be changed again, the next save sets the file aside, not deletes it.
    const QByteArray kept = read_file(overlay_path);
    // The window has no changes, yet the old file is still there. The save at close moves it to
    // .bak, so the next start does not bring the edits back.
    QTest::mouseClick(button("close_button"), Qt::LeftButton);
    QTRY_VERIFY(!window);
    QVERIFY(!QFileInfo::exists(overlay_path));
    QCOMPARE(read_file(overlay_path + ".bak"), kept);
#endif
}

void TestTranslationTool::shouldTellAFailedSaveOnceUntilASaveSucceeds() {
    // A file where the overlay's folder should be: no user, root included, can write there.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    write_file(blocker, "x");
    overlay_path = dir.filePath(QStringLiteral("blocker/user_translations.dat"));
    make_window();
    const QString told =
        QStringLiteral("Nepodařilo se uložit tvoje úpravy do souboru user_translations.dat:\n");

    // The first save that fails shows the box. It fails in the middle of an edit, and the edit
    // itself has to stand all the same.
    copy_original_into_translation(1);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QVERIFY(boxes.shown.first().had_parent);
    QVERIFY2(boxes.shown.first().text.startsWith(told), qPrintable(boxes.shown.first().text));
    // The system's reason follows.
    QVERIFY2(boxes.shown.first().text.size() > told.size() + 3, qPrintable(boxes.shown.first().text));
    // The edit stays in the window.
    QCOMPARE(window->working_rows().at(1).Target, QStringLiteral("Spiel laden"));
    QCOMPARE(tree()->model()->index(1, 1).data().toString(), QStringLiteral("Spiel laden"));

    // While the cause lasts, the next edits are not told again.
    save_in_editor(3, QStringLiteral("Štít se znakem"));
    copy_original_into_translation(4);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(window->working_rows().at(3).Target, QStringLiteral("Štít se znakem"));

    // Once a save succeeds, every edit so far is on disk, and a new failure is told again.
    QVERIFY(QFile::remove(blocker));
    // A folder in place of the blocking file lets the next save go through. That save writes the
    // edits made while saving failed as well, since it takes the rows as they are and not the last
    // change alone.
    QVERIFY(QDir().mkpath(blocker));
    save_in_editor(0, QStringLiteral("Hra od začátku"));
    QCOMPARE(boxes.shown.size(), 1);
    const QHash<QString, QString> saved = OverlayFile(overlay_path).read();
    QCOMPARE(saved.value(sample_rows().at(0).Key), QStringLiteral("Hra od začátku"));
    QCOMPARE(saved.value(sample_rows().at(1).Key), QStringLiteral("Spiel laden"));
    QCOMPARE(saved.value(sample_rows().at(3).Key), QStringLiteral("Štít se znakem"));
    // Breaks the place again. The success in between ended the silence, so this failure is told
    // and the count goes to 2.
    QVERIFY(QDir(blocker).removeRecursively());
    write_file(blocker, "x");
    copy_original_into_translation(2);
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.last().kind, QStringLiteral("error"));
    QVERIFY(boxes.shown.last().text.startsWith(told));

    // The close still asks before the unsaved edits would go.
    boxes.answers = {MessageBoxes::Answer::Yes};
    // The question at close does not fall under the silence: it comes although the failure was
    // already told, as the third box.
    window->close();
    QTRY_VERIFY(!window);
    QCOMPARE(boxes.shown.size(), 3);
    QCOMPARE(boxes.shown.last().kind, QStringLiteral("question"));
    QVERIFY(QFile::remove(blocker));
    overlay_path = dir.filePath(QStringLiteral("user_translations.dat"));
}

namespace {

#ifdef Q_OS_UNIX
// The permission bits of the entry at path, as the system holds them.
unsigned mode_of(const QString& path) {
    // The mask keeps the set-id and sticky bits beside the nine permission bits. A path that can't
    // be looked up gives 0, which matches none of the modes the tests expect.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0;
}
#endif

} // namespace

void TestTranslationTool::shouldRefuseToReplaceAReadOnlyOverlay_data() {
    // Runs the same steps as the running user and again without root's rights, since root could
    // write the file whatever its bits say.
    QTest::addColumn<bool>("unprivileged");
    // Root may write any file: the owner-write bit still keeps the overlay as it is.
    QTest::newRow("as the running user") << false;
    QTest::newRow("as an unprivileged user") << true;
}

void TestTranslationTool::shouldRefuseToReplaceAReadOnlyOverlay() {
#ifdef Q_OS_UNIX
    QFETCH(bool, unprivileged);
    if (unprivileged)
        LUMIVO_RUN_UNPRIVILEGED();
    TranslationRows edited = sample_rows();
    edited.set_target(0, QStringLiteral("Hra od začátku"));
    write_file(overlay_path, encode_overlay(edited));
    const QByteArray old_content = read_file(overlay_path);
    // Takes away the owner's right to write. The folder stays writable, so replacing the file by a
    // rename would still be possible, and the overlay has to be refused because of its own bits.
    QVERIFY(::chmod(QFile::encodeName(overlay_path).constData(), 0444) == 0);
    make_window();
    QCOMPARE(window->working_rows().at(0).Target, QStringLiteral("Hra od začátku"));

    copy_original_into_translation(1);
    save_in_editor(3, QStringLiteral("Štít se znakem"));

    // Told once, with the system's reason, as any failed save.
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QVERIFY2(boxes.shown.first().text.startsWith(
                 QStringLiteral("Nepodařilo se uložit tvoje úpravy do souboru user_translations.dat:\n")),
             qPrintable(boxes.shown.first().text));
    // The reason is the system's text for "permission denied", also for root, whom the system
    // itself would not have stopped.
    QVERIFY2(boxes.shown.first().text.endsWith(QString::fromLocal8Bit(std::strerror(EACCES))),
             qPrintable(boxes.shown.first().text));
    QCOMPARE(read_file(overlay_path), old_content);
    QCOMPARE(mode_of(overlay_path), 0444u);
    // The edits stay in the window.
    QCOMPARE(window->working_rows().at(1).Target, QStringLiteral("Spiel laden"));
    QCOMPARE(window->working_rows().at(3).Target, QStringLiteral("Štít se znakem"));
#else
    QSKIP("the read-only attribute is the file system tests' matter on Windows");
#endif
}

void TestTranslationTool::shouldKeepTheOverlaysPermissionBits_data() {
    // Octal modes, each with the owner's write bit, as a file without it is refused. The last two
    // add the set-group-id and the sticky bit, which a plain copy of the nine permission bits
    // would lose.
    QTest::addColumn<unsigned>("mode");
    QTest::newRow("owner only") << 0600u;
    QTest::newRow("group reads") << 0640u;
    QTest::newRow("others read, group not") << 0604u;
    QTest::newRow("group writes") << 0660u;
    QTest::newRow("executable") << 0750u;
    QTest::newRow("set-group-id") << 02640u;
    QTest::newRow("sticky") << 01600u;
}

void TestTranslationTool::shouldKeepTheOverlaysPermissionBits() {
#ifdef Q_OS_UNIX
    QFETCH(unsigned, mode);
    TranslationRows edited = sample_rows();
    edited.set_target(0, QStringLiteral("Hra od začátku"));
    write_file(overlay_path, encode_overlay(edited));
    // Set after the file is written, so that the process's umask has no part in it.
    QVERIFY(::chmod(QFile::encodeName(overlay_path).constData(), mode) == 0);
    make_window();

    copy_original_into_translation(1);

    QCOMPARE(boxes.shown.size(), 0);
    // The content has changed, so the save did write; without this the unchanged bits would prove
    // nothing.
    QVERIFY(read_file(overlay_path) != encode_overlay(edited));
    QCOMPARE(mode_of(overlay_path), mode);
#else
    QSKIP("permission bits are a Unix matter");
#endif
}

void TestTranslationTool::shouldNeverSaveTheOverlayIntoTheGamesFolders_data() {
    // The overlay's path is a symbolic link to this place, given relative to the temporary folder.
    // The commands cover the ways the overlay changes: written anew, deleted because nothing
    // differs, and set aside by a reset.
    QTest::addColumn<QString>("link_target");
    QTest::addColumn<QString>("command");
    QTest::newRow("a game file, saved") << "Modules/Base/Languages/DE/menu.xml"
                                        << "edit";
    QTest::newRow("a game file, reset") << "Modules/Base/Languages/DE/menu.xml"
                                        << "reset";
    QTest::newRow("a new file in the game's folder") << "Modules/Base/user_translations.dat"
                                                     << "edit";
    QTest::newRow("a new file in the copy") << "Modules_new/Base/user_translations.dat"
                                            << "edit";
    QTest::newRow("an overlay in the copy, saved without changes") << "Modules_new/Base/user_translations.dat"
                                                                   << "undo";
    QTest::newRow("an overlay in the copy, reset") << "Modules_new/Base/user_translations.dat"
                                                   << "reset";
}

void TestTranslationTool::shouldNeverSaveTheOverlayIntoTheGamesFolders() {
    QFETCH(QString, link_target);
    QFETCH(QString, command);
    make_modules();
    QVERIFY(QDir(dir.path()).mkpath("Modules_new/Base"));
    // These rows need a real overlay with an edit behind the link, or there would be nothing to
    // undo or reset. For a game file the link leads to the XML that make_modules() wrote, and for
    // the new files it leads nowhere yet.
    if (command == "undo" || (command == "reset" && link_target.startsWith("Modules_new"))) {
        TranslationRows edited = sample_rows();
        edited.set_target(0, QStringLiteral("Hra od začátku"));
        write_file(dir.filePath(link_target), encode_overlay(edited));
    }
    // The path has to be free before a link can be made there; a file that was not there is fine
    // too.
    QVERIFY(QFile::remove(overlay_path) || !QFileInfo::exists(overlay_path));
    if (!file_fixtures::make_link(dir.filePath(link_target), overlay_path))
        QSKIP("this system makes no symbolic link here");
    // Both trees are recorded before the window starts, so a write while it loads the overlay
    // would show as well.
    const QMap<QString, QByteArray> game = tree_snapshot(dir.filePath("Modules"));
    const QMap<QString, QByteArray> copy = tree_snapshot(dir.filePath("Modules_new"));
    make_window();
    // Whatever the window says while it loads through the link is counted apart from what the
    // command adds.
    const qsizetype told_at_start = boxes.shown.size();

    if (command == "edit") {
        copy_original_into_translation(1);
    } else if (command == "undo") {
        save_in_editor(0, sample_rows().at(0).Target);
    } else {
        boxes.answers = {MessageBoxes::Answer::Yes};
        QTest::mouseClick(button("reset_button"), Qt::LeftButton);
    }

    QCOMPARE(tree_snapshot(dir.filePath("Modules")), game);
    QCOMPARE(tree_snapshot(dir.filePath("Modules_new")), copy);
    // A reset asks its question and then shows the error, two boxes; an edit or an undo shows the
    // error alone.
    QCOMPARE(boxes.shown.size(), told_at_start + (command == "reset" ? 2 : 1));
    QCOMPARE(boxes.shown.last().kind, QStringLiteral("error"));
    QVERIFY2(boxes.shown.last().text.contains(QStringLiteral("nikdy nezapisuje")),
             qPrintable(boxes.shown.last().text));
    // The link itself must still be there to be removed. cleanup() could not be relied on for this
    // check, since it does not look at the result.
    QVERIFY(QFile::remove(overlay_path));
}

void TestTranslationTool::shouldKeepUnusableOverlay_data() {
    QTest::addColumn<bool>("regular");
    QTest::addColumn<QString>("save_failure");
    QTest::newRow("file that can't be decoded") << true << QString();
    // A folder in the overlay's place can't be read as a file, for root too.
    QTest::newRow("folder") << false << QStringLiteral("Není to běžný soubor");
}

void TestTranslationTool::shouldKeepUnusableOverlay() {
    QFETCH(bool, regular);
    QFETCH(QString, save_failure);
    TranslationRows edited = sample_rows();
    edited.set_target(2, QStringLiteral("Dýka"));
    // Cut short by two bytes, the whole file fails to decode: it gives no entry.
    const QByteArray damaged = encode_overlay(edited).chopped(2);
    if (regular)
        write_file(overlay_path, damaged);
    else
        QVERIFY(QDir().mkpath(overlay_path + "/inside"));

    // A close without changes leaves it where it is.
    make_window();
    QCOMPARE(window->working_rows(), sample_rows());
    // With no edit there is nothing to save, so the close has no reason to touch or move a file it
    // could not read.
    window->close();
    QTRY_VERIFY(!window);
    QCOMPARE(QFileInfo(overlay_path).isDir(), !regular);
    if (regular) {
        QFile file(overlay_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), damaged);
    }

    // A save keeps a damaged file as .bak before it writes; anything but a file stays as it is,
    // and the save fails, so the close asks.
    make_window();
    select_row(1);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
    // Needed just for the folder, where the close asks because the save fails. With the damaged
    // file no question comes and the answer stays unused.
    boxes.answers = {MessageBoxes::Answer::Yes};
    window->close();
    QTRY_VERIFY(!window);
    if (regular) {
        QVERIFY(boxes.shown.isEmpty());
        QFile backup(overlay_path + ".bak");
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QCOMPARE(backup.readAll(), damaged);
        // A fresh start reads the new file, so the damaged one was replaced by a good one and not
        // just copied aside.
        make_window();
        QCOMPARE(window->working_rows().at(1).Target, QStringLiteral("Spiel laden"));
    } else {
        // The edit's own save failed and said so once; the close then asks.
        const QString told =
            QStringLiteral("Nepodařilo se uložit tvoje úpravy do souboru user_translations.dat:\n") +
            save_failure;
        QCOMPARE(boxes.shown.size(), 2);
        QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
        QCOMPARE(boxes.shown.first().text, told);
        QCOMPARE(boxes.shown.last().kind, QStringLiteral("question"));
        QCOMPARE(boxes.shown.last().text,
                 told + QStringLiteral("\n\nZavřít i přesto? Neuložené úpravy se ztratí."));
        // The folder with its content is untouched, and it was not moved to a backup name either.
        QVERIFY(QFileInfo::exists(overlay_path + "/inside"));
        QVERIFY(!QFileInfo::exists(overlay_path + ".bak"));
    }
}

void TestTranslationTool::shouldReportMissingModulesAfterSavingEdits() {
    make_window();
    select_row(2);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
    // A file named Modules is not the folder either.
    write_file(dir.filePath("Modules"), "not a folder");
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QCOMPARE(boxes.shown.first().text,
             QStringLiteral(
                 "Nebyl nalezen adresář 'Modules'. Ujistěte se, že je ve stejné složce jako tento nástroj."));
    // The edit is on disk although the export ended with an error, so a missing game folder does
    // not cost the user any work.
    QVERIFY(QFile::exists(overlay_path));
    QVERIFY(!QFile::exists(dir.filePath("Modules_new")));
    // Removed here because cleanup() expects a folder under this name and would leave a plain file
    // behind for the next test.
    QFile::remove(dir.filePath("Modules"));
}

void TestTranslationTool::shouldCopyModulesAndImportOnFirstExport() {
    make_modules();
    const QByteArray original = [&] {
        QFile file(dir.filePath("Modules/Base/Languages/DE/menu.xml"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    make_window();
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("information"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Import dokončen"));
    // Of the two strings in the German menu.xml just "new" has a row; the row "load" has no
    // string, and the files of the other rows don't exist. That makes one file and one string.
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Upraveno souborů: 1\nCelkem přepsáno řetězců: 1"));
    QFile written(dir.filePath("Modules_new/Base/Languages/DE/menu.xml"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The string without a row keeps its text, and the line breaks and spaces between the elements
    // are kept as well. The element is written with an end tag where the game's file had the short
    // form.
    QCOMPARE(written.readAll(),
             written_xml("<root>\n  <strings>\n"
                         "    <string id=\"new\" text=\"Nová hra\"></string>\n"
                         "    <string id=\"quit\" text=\"Beenden\"></string>\n  </strings>\n</root>"));
    QVERIFY(QFile::exists(dir.filePath("Modules_new/Base/Languages/EN/menu.xml")));
    QFile source(dir.filePath("Modules/Base/Languages/DE/menu.xml"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The game's own file has to stay the same byte for byte: the export reads Modules and writes
    // the copy.
    QCOMPARE(source.readAll(), original);
    // The wait cursor is gone again. An override left behind would stay over the whole
    // application.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestTranslationTool::shouldAskBeforeReusingModulesNew() {
    make_modules();
    make_window();
    export_now();
    // With this file missing from the game's folder, a new copy would lack it, so the import on
    // Yes can succeed only in the copy made before.
    QFile::remove(dir.filePath("Modules/Base/Languages/DE/menu.xml"));
    select_row(0);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();

    boxes.shown.clear();
    boxes.answers = {MessageBoxes::Answer::No};
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("question"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Pozor"));
    QCOMPARE(boxes.shown.first().text,
             QStringLiteral(
                 "Složka 'Modules_new' už existuje. Chceš ji použít pro import (nebude znovu kopírovat)?"));
    // The overlay was saved before the question.
    QVERIFY(QFile::exists(overlay_path));
    QFile first(dir.filePath("Modules_new/Base/Languages/DE/menu.xml"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    // After the No the copy still holds the first export's text, although row 0 has been changed
    // since.
    QVERIFY(first.readAll().contains("text=\"Nová hra\""));
    // Closed so that the second export can replace the file and the next open reads its new
    // content from the start.
    first.close();

    boxes.shown.clear();
    boxes.answers = {MessageBoxes::Answer::Yes};
    export_now();
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.last().title, QStringLiteral("Import dokončen"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(first.readAll().contains("text=\"Neues Spiel\""));
    // Nothing was copied again.
    QVERIFY(!QFile::exists(dir.filePath("Modules/Base/Languages/DE/menu.xml")));
}

void TestTranslationTool::shouldPutAReusedCopyRightFromTheGamesFolder() {
#ifdef Q_OS_WIN
    QSKIP("a folder's read-only attribute does not stop writing into it on Windows: no import changes it");
#else
    make_modules();
    const QString german = QStringLiteral("Base/Languages/DE");
    // A game file named as the import's temporary files are, in a folder the game ships read-only.
    write_file(dir.filePath("Modules/" + german + "/.lumivo-abcdefgh.tmp"), "vom Spiel");
    // Comes after the file was written, since a folder with mode 0555 takes no new entries.
    QVERIFY(file_fixtures::set_mode(dir.filePath("Modules/" + german), 0555));
    // A folder that can't be written keeps its files from being deleted, so cleanup() needs both
    // trees writable again, also after a failed check.
    const auto writable_again = qScopeGuard([&] {
        for (const char* tree : {"Modules/", "Modules_new/"})
            file_fixtures::set_mode(dir.filePath(tree + german), 0755);
    });
    make_window();
    export_now();
    // What an import cut short leaves: the German folder writable.
    QVERIFY(file_fixtures::set_mode(dir.filePath("Modules_new/" + german), 0755));

    boxes.shown.clear();
    boxes.answers = {MessageBoxes::Answer::Yes};
    export_now();

    QCOMPARE(boxes.shown.last().title, QStringLiteral("Import dokončen"));
    // The import has to write into the folder, which needs it writable for a while; afterwards it
    // must carry the game's bits again, even when an earlier run left it open.
    QCOMPARE(QFileInfo(dir.filePath("Modules_new/" + german)).permissions(),
             QFileInfo(dir.filePath("Modules/" + german)).permissions());
    // A file of the game whose name looks like a temporary one has to come through the reuse with
    // its content, and not be swept away as a leftover.
    QFile game_file(dir.filePath("Modules_new/" + german + "/.lumivo-abcdefgh.tmp"));
    QVERIFY(game_file.open(QIODevice::ReadOnly));
    QCOMPARE(game_file.readAll(), QByteArray("vom Spiel"));
#endif
}

void TestTranslationTool::shouldWarnWhenNothingToImport() {
    make_modules();
    TranslationRows rows = sample_rows();
    // A single blank is trimmed to nothing, so these rows count as not filled in. The copy is
    // still made before the warning, as checked below.
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows.set_target(i, QStringLiteral(" "));
    make_window(rows);
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("warning"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Import"));
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Nejsou žádné vyplněné překlady, není co importovat."));
    QVERIFY(QFileInfo(dir.filePath("Modules_new/Base/Languages/DE/menu.xml")).isFile());

    // A file named Modules_new: the question is asked, and on yes nothing is found to write.
    QDir(dir.filePath("Modules_new")).removeRecursively();
    write_file(dir.filePath("Modules_new"), "x");
    delete window.data();
    make_window();
    boxes.shown.clear();
    boxes.answers = {MessageBoxes::Answer::Yes};
    export_now();
    // The question about the existing Modules_new comes first although it is no folder. On Yes
    // there is no German file below it, so the summary reports zeros instead of an error.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.last().text, QStringLiteral("Upraveno souborů: 0\nCelkem přepsáno řetězců: 0"));
}

void TestTranslationTool::shouldReportFailedCopyEntries() {
    make_modules();
#ifdef Q_OS_WIN
    // A file another program holds open without sharing can't be read.
    write_file(dir.filePath("Modules/Base/broken"), "x");
    const ExclusiveFile held(dir.filePath("Modules/Base/broken"));
    QVERIFY(held.is_open());
#else
    // A link to a name that does not exist can't be read, not even by root, so the copy fails on
    // every Unix user.
    QVERIFY(file_fixtures::make_link(dir.filePath("Modules/nowhere"), dir.filePath("Modules/Base/broken")));
#endif
    make_window();
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QVERIFY(
        boxes.shown.first().text.startsWith(QStringLiteral("Nepodařilo se vytvořit kopii Modules_new: ")));
    QVERIFY(boxes.shown.first().text.contains(QStringLiteral("broken")));
    // An incomplete copy never takes the name the player would put into the game.
    QVERIFY(!QFileInfo::exists(dir.filePath("Modules_new")));
    QVERIFY(QFile::exists(dir.filePath("Modules_new.lumivo-partial/Base/Languages/DE/menu.xml")));
}

void TestTranslationTool::shouldNameLeftOutEntriesAfterTheSummary() {
#ifdef Q_OS_WIN
    QSKIP("Windows has no fifos to put into a folder");
#else
    make_modules();
    // A fifo is neither file nor folder, and opening one to read would block until someone writes
    // to it. The export passes it over and still counts as done.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("Modules/Base/pipe")).constData(), 0644), 0);
    make_window();
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Import dokončen"));
    QCOMPARE(boxes.shown.first().text,
             QStringLiteral("Upraveno souborů: 1\nCelkem přepsáno řetězců: 1\n"
                            "Vynecháno položek (nejsou soubor ani složka): 1\nBase/pipe"));
    QVERIFY(QFile::exists(dir.filePath("Modules_new/Base/Languages/DE/menu.xml")));
#endif
}

void TestTranslationTool::shouldReportFailedImport() {
    make_modules();
    // The copy takes over the file's read-only bits, so the trouble shows when the import wants to
    // write menu.xml in Modules_new.
    QVERIFY(QFile::setPermissions(dir.filePath("Modules/Base/Languages/DE/menu.xml"),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    make_window();
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QVERIFY(boxes.shown.first().text.startsWith(QStringLiteral("Během importu do XML došlo k chybě:\n")));
    QVERIFY(boxes.shown.first().text.contains(QStringLiteral("menu.xml")));
    // Lets cleanup() delete the copied file on Windows, where a read-only one stays.
    QFile::setPermissions(dir.filePath("Modules_new/Base/Languages/DE/menu.xml"),
                          QFile::ReadOwner | QFile::WriteOwner);
}

void TestTranslationTool::shouldRefuseAnExportThatLinksMakeTheGamesFolder() {
    make_modules();
    const QString game_file = dir.filePath("Modules/Base/Languages/DE/menu.xml");
    const QByteArray original = [&] {
        QFile file(game_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    LUMIVO_MAKE_LINK(dir.filePath("Modules"), dir.filePath("Modules_new"));
    make_window();
    // A Yes is ready in case the question about the existing copy comes up. The single box
    // expected below is the error, so agreeing to reuse the folder can't get past the refusal.
    boxes.answers = {MessageBoxes::Answer::Yes};
    export_now();
    // Takes the link away before the checks, so that a failing one does not leave a second way
    // into the game's folder.
    QFile::remove(dir.filePath("Modules_new"));
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Chyba"));
    QVERIFY2(boxes.shown.first().text.endsWith(QStringLiteral("Soubory hry se nikdy nepřepisují.")),
             qPrintable(boxes.shown.first().text));
    QFile file(game_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), original);
}

void TestTranslationTool::shouldCopyAfreshOverACopyThatNeverEnded() {
    make_modules();
    const QString partial = dir.filePath("Modules_new.lumivo-partial");
    QVERIFY(QDir().mkpath(partial + "/Base/Languages/DE"));
    // An XML file cut off in the middle, as a copy that was stopped would leave. If it were
    // reused, the import could not read it and would not report one changed file.
    write_file(partial + "/Base/Languages/DE/menu.xml", "<root><str");
    make_window();
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Import dokončen"));
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Upraveno souborů: 1\nCelkem přepsáno řetězců: 1"));
    // The finished copy has taken its final name, and nothing is left under the partial one.
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(QFile::exists(dir.filePath("Modules_new/Base/Languages/EN/menu.xml")));
}

// While the question about the existing copy is open, the copy is moved aside and a link to the
// game's folder takes its name: the export still writes the folder it checked, never the game's.
void TestTranslationTool::shouldWriteOnlyTheFolderItChecked() {
    make_modules();
    const QString game_file = dir.filePath("Modules/Base/Languages/DE/menu.xml");
    const QByteArray original = read_file(game_file);
    make_window();
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    const QString checked = dir.filePath("Modules_checked");
    // Where the open folder can't be renamed (Windows), the swap fails at its first step.
    bool moved = false;
    bool linked = false;
    // The recorder runs this while the question is open, that is, after the export has looked at
    // the folder and before it writes. The answer Yes then applies to a name that has come to mean
    // another folder.
    boxes.while_asking = [&] {
        moved = QDir().rename(dir.filePath("Modules_new"), checked);
        linked = moved && file_fixtures::make_link(dir.filePath("Modules"), dir.filePath("Modules_new"));
    };
    // An edit, so that the copy's file is written again.
    select_row(0);
    window->findChild<QMenu*>(QStringLiteral("context_menu"))->actions().at(1)->trigger();
    boxes.shown.clear();
    boxes.answers = {MessageBoxes::Answer::Yes};
    export_now();
    // The callback holds references to locals of this function, so it must not stay in the shared
    // recorder after it returns.
    boxes.while_asking = nullptr;
    // The contents are read and the folders removed before the checks, so an early return leaves
    // no link to the game's folder behind.
    const QByteArray game_after = read_file(game_file);
    const QByteArray checked_after =
        read_file((moved ? checked : dir.filePath("Modules_new")) + "/Base/Languages/DE/menu.xml");
    // Removes the link. Where the swap did not happen the name is still a folder, which this call
    // leaves alone.
    QFile::remove(dir.filePath("Modules_new"));
    QDir(checked).removeRecursively();
    if (moved && !linked)
        QSKIP("this system can't make the link to the game's folder");
#ifdef Q_OS_WIN
    QVERIFY(!moved);
#else
    QVERIFY(moved);
#endif
    QCOMPARE(game_after, original);
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown.last().title, QStringLiteral("Import dokončen"));
    QCOMPARE(boxes.shown.last().text, QStringLiteral("Upraveno souborů: 1\nCelkem přepsáno řetězců: 1"));
    // The new text went into the folder that was moved away, so the export held on to the folder
    // itself and not to its name.
    QVERIFY(checked_after.contains("text=\"Neues Spiel\""));
}

// A German language file that can't be parsed is named in the summary, below its two lines.
void TestTranslationTool::shouldNameTheFilesItCouldNotRead() {
    make_modules();
    // The elements are never closed, so the parser rejects the file. The row added below refers to
    // it; the other language file is still imported and counted.
    write_file(dir.filePath("Modules/Base/Languages/DE/broken.xml"), "<root><strings>");
    TranslationRows rows = sample_rows();
    rows.append(
        {QStringLiteral("Base/Languages/CZ/broken.xml::x"), QStringLiteral("X"), QStringLiteral("Y")});
    make_window(rows);
    export_now();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.first().kind, QStringLiteral("information"));
    QCOMPARE(boxes.shown.first().title, QStringLiteral("Import dokončen"));
    QCOMPARE(boxes.shown.first().text, QStringLiteral("Upraveno souborů: 1\nCelkem přepsáno řetězců: 1\n"
                                                      "Přeskočeno souborů (nelze přečíst): 1\n") +
                                           QDir::toNativeSeparators("Base/Languages/DE/broken.xml"));
}

// Runs a good export once to count its file-system calls, then repeats it and lets the first call
// fail, then the second, and so on to the last. After each run the user must have been told
// something true: an error with the system's reason, a summary that names skipped files, or a
// summary of an export equal to the good one.
void TestTranslationTool::shouldTellEveryFailedCallOfTheExport() {
    make_modules();
    make_window();
    save_in_editor(0, QStringLiteral("Hra od začátku"));
    QCOMPARE(boxes.shown.size(), 0);
    file_system_shim::CallRecorder recorder;
    {
        // The shim stands in for the file system just inside this block, so the snapshots and
        // removals of the test itself are neither counted nor made to fail.
        const ScopedFileSystemShim shim(recorder);
        export_now();
    }
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown.last().title, QStringLiteral("Import dokončen"));
    // The tree a complete export leaves. Runs that claim full success are compared with it.
    const QMap<QString, QByteArray> exported = tree_snapshot(dir.filePath("Modules_new"));
    // Calls marked as written are left out of the count, which sets how many rounds the loop
    // makes.
    const int calls =
        int(std::count_if(recorder.calls.cbegin(), recorder.calls.cend(),
                          [](const file_system_shim::RecordedCall& call) { return !call.written; }));
    // Shows that the recorder saw the export at all. With a count of 0 the loop would not run and
    // the test would pass without checking anything.
    QVERIFY(calls > 20);
    const QString reason = QString::fromLocal8Bit(std::strerror(EIO));

    for (int n = 1; n <= calls; ++n) {
        const QByteArray step = "call " + QByteArray::number(n);
        // Each round has to start as the counted run did, with neither a finished nor a partial
        // copy. With a copy in place the export would ask a question and make other calls.
        QVERIFY(QDir(dir.filePath("Modules_new")).removeRecursively());
        QVERIFY(QDir(dir.filePath("Modules_new.lumivo-partial")).removeRecursively());
        boxes.shown.clear();
        file_system_shim::CallFailer failer(n, EIO);
        {
            const ScopedFileSystemShim shim(failer);
            export_now();
        }
        // Every outcome is told, and the window stays.
        QVERIFY2(window, step);
        QVERIFY2(!boxes.shown.isEmpty(), step);
        // A reference into the recorder's list, valid until the next round clears it.
        const FakeMessageBoxes::Shown& told = boxes.shown.last();
        if (told.kind == QStringLiteral("error")) {
            // The box has to give the reason that was injected, so an error with a general text is
            // not enough.
            QVERIFY2(told.text.contains(reason), qPrintable(step + ": " + told.text.toUtf8()));
        } else {
            // A box that is not an error must be the summary. When it names no skipped files, the
            // failed call can have been one the export does without, and the tree must equal the
            // good export's.
            QVERIFY2(told.title == QStringLiteral("Import dokončen"),
                     qPrintable(step + ": " + told.text.toUtf8()));
            // A summary that names nothing it passed over stands for the whole export.
            if (!told.text.contains(QStringLiteral("Přeskočeno")))
                QVERIFY2(tree_snapshot(dir.filePath("Modules_new")) == exported, step);
        }
    }
}

// Makes a main() that creates a QApplication, which widgets need, and runs the class. The
// generated file below is included because the class with Q_OBJECT stands in this source file and
// not in a header.
QTEST_MAIN(TestTranslationTool)
#include "test_translation_tool.moc"
