#include "gui/translation_tool.h"

#include "data/overlay.h"
#include "data/text.h"
#include "export/export_command.h"
#include "export/export_folders.h"
#include "fs/error.h"
#include "gui/editor_dialog.h"
#include "gui/import_to_de.h"
#include "gui/message_boxes.h"
#include "gui/row_delegate.h"
#include "gui/row_table_model.h"
#include "gui/wait_cursor.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace lumivo {

namespace {

constexpr int column_width = 350;

// The window's size where the screen has room for it.
constexpr QSize window_size(900, 600);

// Characters of the search field when the bar has room, and at the least.
constexpr int search_characters = 30;
constexpr int fewest_search_characters = 8;

const QString overlay_save_failed_text =
    QStringLiteral("Nepodařilo se uložit tvoje úpravy do souboru user_translations.dat:");

const QString overlay_unusable_text =
    QStringLiteral("Nepodařilo se načíst tvoje úpravy ze souboru user_translations.dat:");

const QString overlay_damaged_text =
    QStringLiteral("Soubor user_translations.dat s tvými úpravami je poškozený, načetly se z něj jen úpravy, "
                   "které šlo přečíst:");

const QString help_text = QStringLiteral(
    "Tento nástroj slouží k jednoduché úpravě textového překladu hry Tarnhold.\n"
    "\n"
    "Jak pracovat s nástrojem:\n"
    "1) Do stejné složky jako tento program vlož adresář 'Modules' z hry.\n"
    "2) V levém sloupci 'Originál' vidíš původní německý text (nelze ho měnit, ale můžeš ho kopírovat).\n"
    "3) V pravém sloupci 'Překlad' můžeš text upravit podle sebe \u2013 dvojklik na řádek otevře editor.\n"
    "4) Pravým tlačítkem myši můžeš originál zkopírovat do schránky nebo rovnou do pole překladu.\n"
    "5) Vyhledávání funguje přes pole 'Hledat' \u2013 tlačítka Najít / Další.\n"
    "\n"
    "Export překladu:\n"
    "- Kliknutím na 'Export překladu' se tvoje úpravy aplikují do XML souborů ve složce 'Modules_new'.\n"
    "- Hotovou složku 'Modules_new' musíš PŘESUNOUT do jiné složky, přejmenovat na 'Modules' a poté vložit "
    "do hry "
    "místo původní složky.\n"
    "- Tím se nahradí originální soubory lokalizace tvou vlastní upravenou verzí.\n"
    "\n"
    "Obnovení původního překladu:\n"
    "- Tlačítko 'Obnovit původní' vrátí původní AI překlad a smaže všechny tvoje úpravy.\n"
    "\n"
    "Každý si může překlad libovolně upravit a doladit podle sebe \u2013 autor tohoto AI překladu už nic "
    "opravovat "
    "nehodlá. :)");

// The table binds no keys of its own beyond navigation: typing does not jump to rows.
class RowTreeView final : public QTreeView {
public:
    using QTreeView::QTreeView;
    void keyboardSearch(const QString&) override {}
};

// The search field asks for its 30 characters, and gives up width down to a few when the window
// is narrower than the command bar, so that the window fits a screen 800 pixels wide.
class SearchEntry final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    [[nodiscard]] QSize sizeHint() const override {
        return {width_for(search_characters), QLineEdit::sizeHint().height()};
    }
    [[nodiscard]] QSize minimumSizeHint() const override {
        return {width_for(fewest_search_characters), QLineEdit::minimumSizeHint().height()};
    }

private:
    // QLineEdit's own size hint is 17 "x" wide plus its frame and margins.
    [[nodiscard]] int width_for(int characters) const {
        const QFontMetrics metrics = fontMetrics();
        const int frame = QLineEdit::sizeHint().width() - metrics.horizontalAdvance(QLatin1Char('x')) * 17;
        return metrics.horizontalAdvance(QLatin1Char('0')) * characters + frame;
    }
};

// Caps Lock is part of the native modifier state where the platform reports it.
bool caps_lock_on(const QKeyEvent* event) {
#ifdef Q_OS_WIN
    constexpr quint32 caps_lock_mask = 0x100;
    return event->nativeModifiers() & caps_lock_mask;
#else
    constexpr quint32 x11_lock_mask = 0x2;
    // Native modifier bits have another meaning on each platform, so the X11 bit is tested only
    // when Qt runs on xcb. On other platforms of this branch, Caps Lock counts as off.
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           (event->nativeModifiers() & x11_lock_mask);
#endif
}

// Matches Control with C whatever other modifiers are held, so Ctrl+Shift+C matches too.
// eventFilter relies on this wide match to keep such keys from the view, and narrows it itself
// before copying.
bool is_copy_key(const QKeyEvent* event) {
    return event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier);
}

QPushButton* make_button(const QString& text, const char* object_name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(object_name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

TranslationTool::TranslationTool(const TranslationRows& given_rows, const QString& user_overlay_path,
                                 const QString& modules_base, MessageBoxes& message_boxes, QWidget* parent)
    : QMainWindow(parent), modules_base(modules_base),
      overlay_file(user_overlay_path, guarded_folders(export_folders(modules_base))), base_rows(given_rows),
      rows(given_rows), message_boxes(message_boxes) {
    setWindowTitle(QStringLiteral("Lumivo"));
    setAttribute(Qt::WA_DeleteOnClose);
    // base_rows and rows start as one shared list: the first change of a working row copies it
    // (texts stay shared), so the two never affect each other.
    apply_user_overlay();
    _create_widgets();
    refresh_tree();
    fit_to_screen();
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TranslationTool::save_at_session_end);
}

TranslationTool::~TranslationTool() = default;

void TranslationTool::_create_widgets() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    auto* export_button = make_button(QStringLiteral("Export překladu"), "export_button", central);
    auto* help_button = make_button(QStringLiteral("Nápověda"), "help_button", central);
    auto* reset_button = make_button(QStringLiteral("Obnovit původní"), "reset_button", central);
    auto* search_label = new QLabel(QStringLiteral("Hledat:"), central);
    search_entry = new SearchEntry(central);
    search_entry->setObjectName(QStringLiteral("search_entry"));
    search_entry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    search_entry->setMaximumWidth(search_entry->sizeHint().width());
    auto* search_button = make_button(QStringLiteral("Najít"), "search_button", central);
    auto* next_button = make_button(QStringLiteral("Další"), "next_button", central);
    auto* close_button = make_button(QStringLiteral("Ukončit"), "close_button", central);

    connect(export_button, &QPushButton::clicked, this, &TranslationTool::on_export);
    connect(help_button, &QPushButton::clicked, this, &TranslationTool::show_help);
    connect(reset_button, &QPushButton::clicked, this, &TranslationTool::on_reset_original);
    connect(search_button, &QPushButton::clicked, this, &TranslationTool::on_search);
    connect(next_button, &QPushButton::clicked, this, &TranslationTool::on_search_next);
    connect(close_button, &QPushButton::clicked, this, &TranslationTool::on_close);

    auto* command_bar = new QHBoxLayout;
    command_bar->setContentsMargins(5, 5, 5, 5);
    command_bar->setSpacing(0);
    command_bar->addWidget(export_button);
    command_bar->addSpacing(5);
    command_bar->addWidget(help_button);
    command_bar->addSpacing(5);
    command_bar->addWidget(reset_button);
    command_bar->addSpacing(15);
    command_bar->addWidget(search_label);
    command_bar->addSpacing(2);
    command_bar->addWidget(search_entry);
    command_bar->addSpacing(2);
    command_bar->addWidget(search_button);
    command_bar->addSpacing(2);
    command_bar->addWidget(next_button);
    command_bar->addStretch(1);
    command_bar->addWidget(close_button);

    model = new RowTableModel(&rows, this);
    tree = new RowTreeView(central);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(model);
    tree->setItemDelegate(new RowDelegate(tree));
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setExpandsOnDoubleClick(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSortingEnabled(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setTextElideMode(Qt::ElideRight);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setContextMenuPolicy(Qt::PreventContextMenu);
    // Only a left click focuses the table (see eventFilter); a right click must leave the focus alone.
    tree->setFocusPolicy(Qt::TabFocus);
    QPalette palette = tree->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight, SELECTION_BACKGROUND);
    tree->setPalette(palette);

    QHeaderView* header = tree->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setDefaultSectionSize(column_width);
    header->setMinimumSectionSize(1);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Stretch);

    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);

    auto* table_area = new QVBoxLayout;
    table_area->setContentsMargins(5, 5, 5, 5);
    table_area->addWidget(tree);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(command_bar);
    layout->addLayout(table_area, 1);

    context_menu = new QMenu(this);
    context_menu->setObjectName(QStringLiteral("context_menu"));
    context_menu->setTearOffEnabled(false);
    context_menu->addAction(QStringLiteral("Kopírovat originál do schránky"), this,
                            &TranslationTool::copy_original_to_clipboard);
    context_menu->addAction(QStringLiteral("Zkopírovat originál do překladu"), this,
                            &TranslationTool::copy_original_to_translation);
}

void TranslationTool::fit_to_screen() {
    const QScreen* const screen = this->screen();
    if (!screen) {
        resize(window_size);
        return;
    }
    // The frame is known once the window exists; until then the size leaves no room for it.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect available = screen->availableGeometry();
    resize(window_size.boundedTo(available.size().shrunkBy(frame)));
    const QSize outer = size().grownBy(frame);
    move(available.topLeft() + QPoint(std::max(0, (available.width() - outer.width()) / 2),
                                      std::max(0, (available.height() - outer.height()) / 2)));
}

void TranslationTool::refresh_tree() {
    model->reset_rows();
}

std::optional<qsizetype> TranslationTool::get_selected_index() const {
    const QModelIndexList selected = tree->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    // A view row can be used directly as an index into rows, because the model neither sorts nor
    // filters.
    return selected.first().row();
}

// The common path for changing a single translation. The model and the search index are told
// explicitly, and leaving out the model call would leave the old text on screen. Nothing is saved
// here: callers follow with save_after_change.
void TranslationTool::set_target(qsizetype idx, const QString& target) {
    rows.set_target(idx, target);
    search_index.update_target(idx, target);
    model->translation_changed(idx);
}

bool TranslationTool::has_changes() const {
    // Qualified, because the bare name would find this member, which takes no arguments, and hide
    // the free function.
    return lumivo::has_changes(rows, base_rows);
}

void TranslationTool::apply_user_overlay() {
    const QHash<QString, QString> entries = overlay_file.read();
    overlay_partly_read = !entries.isEmpty() && overlay_file.problem();
    apply_overlay_entries(rows, entries);
}

void TranslationTool::warn_about_unusable_overlay() {
    const std::optional<QString>& problem = overlay_file.problem();
    if (!problem)
        return;
    const std::optional<QString> backup_path = overlay_file.backup_path();
    // The backup is named as the user will find it: by name beside the overlay, else by its path.
    const auto shown = [&](const QString& path) {
        return QFileInfo(path).absolutePath() == QFileInfo(overlay_file.path()).absolutePath()
                   ? QFileInfo(path).fileName()
                   : QDir::toNativeSeparators(path);
    };
    const QString outcome =
        backup_path
            ? QStringLiteral("Soubor se neztratí: před příštím uložením úprav se uschová jako %1.")
                  .arg(shown(*backup_path))
            : QStringLiteral("Program ho ponechá beze změny a tvoje úpravy nepůjde uložit, dokud na jeho "
                             "místě nebude běžný soubor.");
    // A damaged file's readable edits are in the table: the user should look them over.
    const QString intro = overlay_partly_read ? overlay_damaged_text : overlay_unusable_text;
    message_boxes.warning(this, QStringLiteral("Upozornění"),
                          intro + QLatin1Char('\n') + *problem + QStringLiteral("\n\n") + outcome);
}

void TranslationTool::save_user_overlay() {
    // A reset that could not set the file aside does so first: the file it throws away is kept,
    // neither replaced nor deleted.
    if (reset_pending) {
        overlay_file.remove();
        reset_pending = false;
    }
    if (has_changes())
        overlay_file.write(rows);
    else
        overlay_file.remove_unless_unreadable();
    save_failure_told = false;
}

void TranslationTool::save_after_change() {
    try {
        save_user_overlay();
    } catch (const Error& error) {
        // The edit stays in the window; the close asks before it would be lost.
        tell_save_failure(error);
    }
}

void TranslationTool::tell_save_failure(const Error& failure) {
    if (save_failure_told)
        return;
    // Set before the box opens, because the box runs an event loop of its own and other code may
    // run before error() returns.
    save_failure_told = true;
    message_boxes.error(this, QStringLiteral("Chyba"),
                        overlay_save_failed_text + QLatin1Char('\n') + failure.description());
}

void TranslationTool::on_edit_translation() {
    const auto idx = get_selected_index();
    if (!idx)
        return;
    edit_translation_dialog(*idx, rows.at(*idx));
}

void TranslationTool::edit_translation_dialog(qsizetype idx, const TranslationRow& row) {
    editor = new EditorDialog(idx, row.Source, row.Target, this);
    editor->setObjectName(QStringLiteral("editor"));
    connect(editor, &EditorDialog::save_requested, this, &TranslationTool::save_and_close);
    // Returns at once, with the row still unchanged. The edited text comes back later through
    // save_requested, which leads to save_and_close.
    editor->show();
}

void TranslationTool::save_and_close() {
    if (!editor)
        return;
    // The row number comes from the editor, not from the selection, so the text goes to the row
    // the editor was opened for. Both values are read before the close, after which the guarded
    // pointer may be null.
    set_target(editor->row_index(), trim(editor->translation_text()));
    // Closed first, so that a box about a failed save is not opened under the editor.
    editor->close();
    save_after_change();
}

void TranslationTool::copy_original_to_clipboard() {
    const auto idx = get_selected_index();
    if (!idx)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(rows.at(*idx).Source);
}

void TranslationTool::on_copy_original() {
    copy_original_to_clipboard();
}

void TranslationTool::copy_original_to_translation() {
    const auto idx = get_selected_index();
    if (!idx)
        return;
    // Replaces the existing translation without asking, then saves exactly as an edit from the
    // dialog does.
    set_target(*idx, rows.at(*idx).Source);
    save_after_change();
}

void TranslationTool::on_right_click(QMouseEvent* event) {
    // Only the row under the pointer's vertical position counts; the selection
    // changes without scrolling, moving the current item or taking the focus.
    const QPoint in_viewport = tree->viewport()->mapFromGlobal(event->globalPosition().toPoint());
    // The press may come from the header's viewport, hence the detour through global coordinates.
    // A press 10 px above the rows maps to y = -10, lies outside the rectangle and gives no row.
    // Searching at the left edge makes the horizontal position irrelevant to which row is found.
    const QModelIndex index = tree->viewport()->rect().contains(in_viewport)
                                  ? tree->indexAt(QPoint(tree->viewport()->rect().left(), in_viewport.y()))
                                  : QModelIndex();
    // With no row under the pointer the selection stays, and the menu's commands then act on the
    // row selected earlier, or do nothing if there is none.
    if (index.isValid())
        tree->selectionModel()->select(index,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The same menu object is reused each time, so an entry highlighted at its last use is cleared
    // first.
    context_menu->setActiveAction(nullptr);
    context_menu->popup(event->globalPosition().toPoint());
}

void TranslationTool::on_search() {
    do_search(true);
}

void TranslationTool::on_search_next() {
    do_search(false);
}

// With first set, or when the text differs from the last search, the search starts at row 0.
// Otherwise it goes on from search_pos, the row after the last hit. Empty text leaves the earlier
// search state untouched.
void TranslationTool::do_search(bool first) {
    const QString text = trim(search_entry->text());
    if (text.isEmpty())
        return;
    if (first || text != search_text) {
        search_text = text;
        search_pos = 0;
    }
    const qsizetype count = rows.size();
    // Also keeps the remainders below from dividing by zero.
    if (count == 0)
        return;
    const auto found = search_index.find(rows, search_text, search_pos % count);
    if (!found) {
        // Each of the n failed tests moves the position on by one: back to the same row.
        search_pos %= count;
        message_boxes.information(this, QStringLiteral("Hledat"), QStringLiteral("Nic dalšího nenalezeno."));
        return;
    }
    const QModelIndex index = model->index(int(*found), RowTableModel::OriginalColumn);
    tree->scrollTo(index);
    // Moves the current item along with the selection, unlike on_right_click, so that the arrow
    // keys continue from the row found.
    tree->selectionModel()->setCurrentIndex(index,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Wraps at the end: with 5 rows and a hit in row 4 the next search starts at (4 + 1) % 5 = 0.
    search_pos = (*found + 1) % count;
}

void TranslationTool::on_reset_original() {
    const auto answer = message_boxes.question(
        this, QStringLiteral("Obnovit původní"),
        QStringLiteral("Opravdu chceš zahodit své uložené změny a vrátit se k původnímu AI překladu?"));
    if (answer != MessageBoxes::Answer::Yes)
        return;
    rows = base_rows;
    search_index.clear();
    refresh_tree();
    reset_pending = true;
    // The edits left on disk would come back at the next start: a failure is told as a failed
    // save is, and the next save tries again.
    save_after_change();
}

void TranslationTool::show_help() {
    message_boxes.information(this, QStringLiteral("Nápověda"), help_text);
}

namespace {

// The export's questions and failures in the window's boxes, and its import through the one
// that shows its own summary.
class WindowExport final : public ExportCaller {
public:
    WindowExport(QWidget* window, MessageBoxes& message_boxes, const TranslationRows& rows)
        : window(window), message_boxes(message_boxes), rows(rows) {}

    bool reuse_copy(const QString& title, const QString& question) override {
        return message_boxes.question(window, title, question) == MessageBoxes::Answer::Yes;
    }
    void tell_failure(const QString& title, const QString& text) override {
        message_boxes.error(window, title, text);
    }
    void copy_starts() override { wait.emplace(); }
    void copy_ends() override { wait.reset(); }
    void import(ImportTarget target, const QString& note) override {
        import_to_de_from_rows(std::move(target), rows, message_boxes, window, note);
    }

private:
    QWidget* window;
    MessageBoxes& message_boxes;
    const TranslationRows& rows;
    std::optional<WaitCursor> wait;
};

} // namespace

void TranslationTool::on_export() {
    try {
        save_user_overlay();
    } catch (const Error&) {
        // The export goes on; the edits stay in memory and the next close tries again.
    }
    // The window holds the program folder's lock from its start to its close.
    WindowExport caller(this, message_boxes, rows);
    run_export(modules_base, ExportLock::HeldByCaller, caller);
}

void TranslationTool::on_close() {
    close();
}

bool TranslationTool::close_despite(const Error& save_failure) {
    // Closing would lose every edit of this run: the user decides, and No is the default.
    const auto answer =
        message_boxes.question(this, QStringLiteral("Chyba"),
                               overlay_save_failed_text + QLatin1Char('\n') + save_failure.description() +
                                   QStringLiteral("\n\nZavřít i přesto? Neuložené úpravy se ztratí."),
                               MessageBoxes::Answer::No);
    return answer == MessageBoxes::Answer::Yes;
}

// Returns true when the window may close: either the save succeeded or the user accepted losing
// the edits.
bool TranslationTool::save_before_close() {
    try {
        save_user_overlay();
        return true;
    } catch (const Error& error) {
        return close_despite(error);
    }
}

void TranslationTool::save_at_session_end(QSessionManager& manager) {
    try {
        save_user_overlay();
    } catch (const Error& error) {
        // During session end a box may be shown only if the session manager grants interaction.
        if (manager.allowsInteraction()) {
            const bool close = close_despite(error);
            // Gives the right to interact back once the question is answered. After that, a No
            // cancels the session's end.
            manager.release();
            if (!close)
                manager.cancel();
        }
    }
}

void TranslationTool::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Once more with the frame, which the platform tells only once the window exists.
    if (!fitted_with_frame && !event->spontaneous()) {
        fitted_with_frame = true;
        fit_to_screen();
    }
}

void TranslationTool::closeEvent(QCloseEvent* event) {
    // A message box runs an event loop of its own: a window closed under it would be destroyed
    // inside that loop, under the box and the command that opened it. The close is refused until
    // the box is answered. The editor runs no loop of its own: it is ended, as "Zrušit" does.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != editor) {
        modal->raise();
        modal->activateWindow();
        event->ignore();
        return;
    }
    // Text still in the editor is not taken over: the save below covers what save_and_close has
    // already put into rows.
    if (editor)
        editor->close();
    if (save_before_close())
        event->accept();
    else
        event->ignore();
}

// Returning true keeps an event from the view. Of the mouse presses, only a left one on a row is
// passed on, and the view then selects that row itself. Double clicks in the table and its header
// are all handled here.
bool TranslationTool::eventFilter(QObject* watched, QEvent* event) {
    const bool in_table = watched == tree->viewport() || watched == tree->header()->viewport();
    if (in_table && event->type() == QEvent::MouseButtonDblClick) {
        // The second press of a double click: the first one has already selected the row.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt reports the second press of a quick pair as a double click, not as a press, so a fast
        // second right click has to open the menu from here. A left double click on the header
        // edits the selected row as well.
        if (mouse->button() == Qt::LeftButton)
            on_edit_translation();
        else if (mouse->button() == Qt::RightButton)
            on_right_click(mouse);
        return true;
    }
    if (in_table && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            on_right_click(mouse);
            return true;
        }
        if (mouse->button() != Qt::LeftButton)
            return true;
        // The focus policy accepts only the Tab key, so a click has to set the focus explicitly.
        // It comes before the test below so that clicks on the header and on empty space focus the
        // table too.
        tree->setFocus(Qt::MouseFocusReason);
        // A click beside the rows focuses the table but keeps the selection, so that a double
        // click there still edits the selected row.
        if (watched == tree->header()->viewport() || !tree->indexAt(mouse->position().toPoint()).isValid())
            return true;
    }
    if (watched == tree && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The view's own copy shortcut copies a cell; this table copies the row's source instead.
        if (is_copy_key(key) || key->matches(QKeySequence::Copy)) {
            // Copies only for Ctrl+C without Shift and with Caps Lock off. Other matches, such as
            // Ctrl+Shift+C or a further copy shortcut of the platform, are swallowed without
            // copying, so the view's own copy never runs for them.
            if (is_copy_key(key) && !(key->modifiers() & Qt::ShiftModifier) && !caps_lock_on(key))
                on_copy_original();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace lumivo
