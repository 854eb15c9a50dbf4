#pragma once

#include "data/overlay_file.h"
#include "data/search_index.h"
#include "data/translation_row.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>

class QLineEdit;
class QMenu;
class QMouseEvent;
class QSessionManager;
class QTreeView;

namespace lumivo {

class EditorDialog;
class Error;
class MessageBoxes;
class RowTableModel;

// The main window: owns the fixed and the working rows, the search state and
// every widget, and runs each user command as one of its methods.
class TranslationTool final : public QMainWindow {
    Q_OBJECT

public:
    TranslationTool(const TranslationRows& rows, const QString& user_overlay_path,
                    const QString& modules_base, MessageBoxes& message_boxes, QWidget* parent = nullptr);
    ~TranslationTool() override;

    // Refills the whole table from the working rows; no row stays selected.
    void refresh_tree();
    // Index of the selected row, or nothing when no row is selected.
    [[nodiscard]] std::optional<qsizetype> get_selected_index() const;

    // Whether any working translation differs from its base translation.
    [[nodiscard]] bool has_changes() const;
    void apply_user_overlay();
    // Tells the user, once the window is shown, why the overlay file found at start could not
    // be used, or was damaged and only partly read, and what becomes of it; shows nothing when
    // it was absent or read intact.
    void warn_about_unusable_overlay();
    // Writes the working rows to the overlay file, or deletes it when nothing changed.
    // Throws Error when the file can't be written or deleted.
    void save_user_overlay();

    void on_edit_translation();
    void edit_translation_dialog(qsizetype idx, const TranslationRow& row);
    void save_and_close();

    void copy_original_to_clipboard();
    void on_copy_original();
    void copy_original_to_translation();
    void on_right_click(QMouseEvent* event);

    void on_search();
    void on_search_next();
    void do_search(bool first);

    void on_reset_original();
    void show_help();
    void on_export();
    void on_close();

    [[nodiscard]] const TranslationRows& working_rows() const { return rows; }
    [[nodiscard]] const TranslationRows& fixed_rows() const { return base_rows; }
    [[nodiscard]] QString current_search_text() const { return search_text; }
    [[nodiscard]] qsizetype current_search_pos() const { return search_pos; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _create_widgets();
    // Sizes the window to 900 by 600 where the screen's free area holds that with the window's
    // frame, else to the largest size that fits, and centres it on that area.
    void fit_to_screen();
    void set_target(qsizetype idx, const QString& target);
    // Saves the overlay after a command changed the rows, so that no edit waits for the close.
    // A failure is told once: not again while saves keep failing, again after any save succeeded.
    void save_after_change();
    void tell_save_failure(const Error& failure);
    [[nodiscard]] bool save_before_close();
    // Asks whether to close although the overlay could not be saved.
    [[nodiscard]] bool close_despite(const Error& save_failure);
    void save_at_session_end(QSessionManager& manager);

    QString modules_base;
    // The user overlay file at user_overlay_path.
    OverlayFile overlay_file;
    TranslationRows base_rows;
    TranslationRows rows;
    QString search_text;
    qsizetype search_pos = 0;
    SearchIndex search_index;
    MessageBoxes& message_boxes;
    bool save_failure_told = false;
    // Whether a reset has yet to set the overlay file aside as a backup.
    bool reset_pending = false;
    // Whether the first show has fitted the window again, with its frame then known.
    bool fitted_with_frame = false;
    // Whether the overlay read at start was damaged but gave entries.
    bool overlay_partly_read = false;

    RowTableModel* model = nullptr;
    QLineEdit* search_entry = nullptr;
    QTreeView* tree = nullptr;
    QMenu* context_menu = nullptr;
    QPointer<EditorDialog> editor;
};

} // namespace lumivo
