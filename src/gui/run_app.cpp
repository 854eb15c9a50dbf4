/*
 * Prepares the application and runs its main window. The run_app without parameters sets language
 * and icon first, so that even an early error box has them, then hands the real folders and boxes
 * to the other overload. That one takes the folder lock, loads the base rows and only then creates
 * the window; if either step fails, it shows a box and returns without a window.
 */
#include "gui/run_app.h"

#include "data/base_table.h"
#include "fs/error.h"
#include "fs/program_folder_lock.h"
#include "gui/message_boxes.h"
#include "gui/png_icon_engine.h"
#include "gui/translation_tool.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QTranslator>

namespace lumivo {

namespace {

const QString qt_translation = QStringLiteral(":/translations/qtbase_cs.qm");

} // namespace

QString program_folder() {
    // canonicalPath() is empty when the executable's path no longer exists, for example after a
    // move while running; the fallback leaves links unresolved.
    const QString folder = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    return folder.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).absolutePath() : folder;
}

void install_czech_translation() {
    // Owned by qApp, because installTranslator() takes no ownership. If the load fails, Qt's texts
    // stay untranslated, but the Czech locale is still set.
    auto* translator = new QTranslator(qApp);
    if (translator->load(qt_translation))
        QCoreApplication::installTranslator(translator);
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
}

void install_window_icon() {
    QList<std::pair<int, QString>> files;
    for (const int size : {16, 24, 32, 48, 64, 256})
        files.append({size, QStringLiteral(":/icon/lumivo-%1.png").arg(size)});
    QApplication::setWindowIcon(QIcon(new PngIconEngine(std::move(files))));
}

void run_app() {
    install_czech_translation();
    install_window_icon();
    WidgetMessageBoxes message_boxes;
    run_app(program_folder(), carried_data_dir, message_boxes);
}

void run_app(const QString& exe_dir, const QString& data_dir, MessageBoxes& message_boxes) {
    // Held until the window is gone: a second window on the same files would overwrite this
    // one's edits at its close. No window runs without it.
    ProgramFolderLock lock(exe_dir);
    switch (lock.take()) {
    case ProgramFolderLock::Outcome::Taken:
        break;
    case ProgramFolderLock::Outcome::HeldElsewhere:
        message_boxes.error(nullptr, QStringLiteral("Chyba"),
                            QStringLiteral("Lumivo už z této složky běží. Zavři nejdřív otevřené okno."));
        return;
    case ProgramFolderLock::Outcome::Unavailable:
        message_boxes.error(nullptr, QStringLiteral("Chyba"),
                            QStringLiteral("Nepodařilo se zamknout složku programu:\n") + lock.error_text());
        return;
    }
    TranslationRows base_rows;
    try {
        base_rows = load_embedded_base_rows(data_dir);
    } catch (const Error& error) {
        message_boxes.error(nullptr, QStringLiteral("Chyba"),
                            QStringLiteral("Nepodařilo se načíst zabalené CSV:\n") + error.description());
        return;
    }
    const QString user_overlay_path = QDir(exe_dir).filePath(QStringLiteral("user_translations.dat"));
    // The window deletes itself when it closes; the guard covers an event loop ended otherwise.
    const QPointer<TranslationTool> window =
        new TranslationTool(base_rows, user_overlay_path, exe_dir, message_boxes);
    window->show();
    // Comes after show(), so that the box has a visible parent.
    window->warn_about_unusable_overlay();
    QApplication::exec();
    // Null if the window has already deleted itself, and then this does nothing; otherwise the
    // window is destroyed here, before lock goes out of scope.
    delete window.data();
}

} // namespace lumivo
