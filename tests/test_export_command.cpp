#include "lock_holder.h"

#include "export/export_command.h"
#include "export/language_import.h"
#include "file_fixtures.h"
#include "fs/error.h"

#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace lumivo;
using file_fixtures::write_file;

namespace {

// Answers the export as a test says and writes down, in order, what the export asked of it.
class RecordingCaller final : public ExportCaller {
public:
    bool reuse = false;
    // When not empty, the import fails with it, before it ends (it never names the copy).
    QString import_failure;
    // When not empty, the real import writes these rows, and names the copy at its end.
    TranslationRows rows;
    QStringList log;

    bool reuse_copy(const QString& title, const QString& question) override {
        log.append(QStringLiteral("question %1: %2").arg(title, question));
        return reuse;
    }
    void tell_failure(const QString& title, const QString& text) override {
        log.append(QStringLiteral("failure %1: %2").arg(title, text));
    }
    void copy_starts() override { log.append(QStringLiteral("copy starts")); }
    void copy_ends() override { log.append(QStringLiteral("copy ends")); }
    void import(ImportTarget target, const QString& note) override {
        // Whether the folder written already carries the name it is shown by.
        const QString state = !target.root.is_open()                  ? QString()
                              : QFileInfo(target.root.path()).isDir() ? QStringLiteral(" (named)")
                                                                      : QStringLiteral(" (not yet named)");
        log.append(QStringLiteral("import into %1%2, game %3")
                       .arg(target.root.is_open() ? target.root.path() : QStringLiteral("nothing"), state,
                            target.game_root));
        if (!import_failure.isEmpty())
            throw Error(import_failure);
        if (rows.isEmpty()) {
            if (!note.isEmpty())
                log.append(QStringLiteral("note: ") + note);
            return;
        }
        if (target.after_writing) {
            target.after_writing = [this, name = std::move(target.after_writing)] {
                log.append(QStringLiteral("copy takes its name"));
                name();
            };
        }
        const std::optional<ImportCounts> counts = import_translations(std::move(target), rows);
        log.append(QStringLiteral("summary: ") +
                   (counts ? import_summary_text(*counts) : NOTHING_TO_IMPORT_TEXT));
    }
};

} // namespace

class TestExportCommand : public QObject {
    Q_OBJECT

private slots:
    void shouldRunTheExportsStepsThroughTheCaller_data();
    void shouldRunTheExportsStepsThroughTheCaller();
};

void TestExportCommand::shouldRunTheExportsStepsThroughTheCaller_data() {
    // The folder beside the program as the case sets it up: "modules" (a Modules folder with a
    // language file), "modules file", "modules and copy", "copy file", "copy link" (Modules_new
    // a link to Modules), "link loop" (a link inside Modules to Modules), "fifo", "read-only
    // file" (the game's language file read-only, so that writing it fails), "partial left" (what
    // an export killed while it wrote a fresh copy leaves: the copy under its unfinished name,
    // with a temporary file of ours in it), "leftover in copy" (a temporary file of ours in the
    // German folder of Modules_new, as an import killed there leaves it); "held" adds another
    // process that holds the program folder's lock.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<ExportLock>("lock");
    QTest::addColumn<bool>("reuse");
    QTest::addColumn<QString>("import_failure");
    // Whether the caller runs the real import (and so names a fresh copy at its end).
    QTest::addColumn<bool>("real_import");
    // What the caller is asked, in order; {dir} stands for the program folder, and an entry
    // ending in "…" for any text that begins so.
    QTest::addColumn<QStringList>("log");
    // Whether a language file is found under Modules_new afterwards (through the link too).
    QTest::addColumn<bool>("copy_made");
    // Whether that file holds the translation; otherwise it is the game's, byte for byte.
    QTest::addColumn<bool>("translated");

    const QString missing = QStringLiteral("failure Chyba: Nebyl nalezen adresář 'Modules'. Ujistěte se, že "
                                           "je ve stejné složce jako tento nástroj.");
    const QString question = QStringLiteral("question Pozor: Složka 'Modules_new' už existuje. Chceš ji "
                                            "použít pro import (nebude znovu kopírovat)?");
    // A fresh copy is written while it has the name of an unfinished one.
    const QStringList copied{"copy starts", "copy ends",
                             "import into {dir}/Modules_new (not yet named), game {dir}/Modules"};
    const QStringList written{"copy takes its name",
                              "summary: Upraveno souborů: 1\nCelkem přepsáno řetězců: 1"};
    const QString reused = QStringLiteral("import into {dir}/Modules_new (named), game {dir}/Modules");
    const auto taken = ExportLock::TakenByExport;
    const auto held = ExportLock::HeldByCaller;

    QTest::newRow("no Modules") << QStringList{} << held << true << "" << false << QStringList{missing}
                                << false << false;
    QTest::newRow("a file named Modules") << QStringList{"modules file"} << held << true << "" << false
                                          << QStringList{missing} << false << false;
    QTest::newRow("first export") << QStringList{"modules"} << held << false << "" << false << copied << true
                                  << false;
    QTest::newRow("first export, the copy named after the import")
        << QStringList{"modules"} << held << false << "" << true << (copied + written) << true << true;
    QTest::newRow("copy there, answered no") << QStringList{"modules and copy"} << held << false << ""
                                             << false << QStringList{question} << true << false;
    QTest::newRow("copy there, answered yes") << QStringList{"modules and copy"} << held << true << ""
                                              << false << QStringList{question, reused} << true << false;
    QTest::newRow("copy there, answered yes, imported")
        << QStringList{"modules and copy"} << held << true << "" << true
        << QStringList{question, reused, written.last()} << true << true;
    QTest::newRow("a file named Modules_new, answered yes")
        << QStringList{"modules", "copy file"} << held << true << "" << false
        << QStringList{question, "import into nothing, game {dir}/Modules"} << false << false;
    QTest::newRow("import fails")
        << QStringList{"modules"} << held << false << "Zápis selhal." << false
        << (copied + QStringList{"failure Chyba: Během importu do XML došlo k chybě:\nZápis selhal."}) << true
        << false;
    // The copy still takes its name, whole: each file the game's or the import's.
    QTest::newRow("import fails writing a file of a fresh copy")
        << QStringList{"modules", "read-only file"} << held << false << "" << true
        << (copied + QStringList{"copy takes its name",
                                 "failure Chyba: Během importu do XML došlo k chybě:\nSoubor …"})
        << true << false;
    QTest::newRow("copy fails") << QStringList{"modules", "link loop"} << held << false << "" << true
                                << QStringList{"copy starts", "copy ends",
                                               "failure Chyba: Nepodařilo se vytvořit kopii Modules_new: …"}
                                << false << false;
    QTest::newRow("copy leaves a fifo out")
        << QStringList{"modules", "fifo"} << held << false << "" << false
        << (copied + QStringList{"note: Vynecháno položek (nejsou soubor ani složka): 1\npipe"}) << true
        << false;
    QTest::newRow("a killed export's unfinished copy")
        << QStringList{"modules", "partial left"} << held << false << "" << true << (copied + written) << true
        << true;
    QTest::newRow("a killed import's temporary file in the copy, answered yes")
        << QStringList{"modules and copy", "leftover in copy"} << held << true << "" << true
        << QStringList{question, reused, written.last()} << true << true;
    QTest::newRow("Modules_new is Modules")
        << QStringList{"modules", "copy link"} << held << true << "" << false
        << QStringList{"failure Chyba: Složka '{dir}/Modules_new' je složka '{dir}/Modules' sama, nebo ji "
                       "obsahuje. Soubory hry se nikdy nepřepisují."}
        << true << false;
    QTest::newRow("lock free, taken by the export")
        << QStringList{"modules"} << taken << false << "" << false << copied << true << false;
    QTest::newRow("lock held elsewhere, taken by the export")
        << QStringList{"modules", "held"} << taken << false << "" << false
        << QStringList{"failure Chyba: V této složce už běží jiný export nebo okno Lumiva. Nic nebylo "
                       "změněno."}
        << false << false;
    QTest::newRow("lock held by the caller")
        << QStringList{"modules", "held"} << held << false << "" << false << copied << true << false;
}

void TestExportCommand::shouldRunTheExportsStepsThroughTheCaller() {
    QFETCH(QStringList, setup);
    QFETCH(ExportLock, lock);
    QFETCH(bool, reuse);
    QFETCH(QString, import_failure);
    QFETCH(bool, real_import);
    QFETCH(QStringList, log);
    QFETCH(bool, copy_made);
    QFETCH(bool, translated);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir dir(QFileInfo(temporary.path()).canonicalFilePath());
    const QString language_file = QStringLiteral("Base/Languages/DE/menu.xml");
    const QString leftover = QStringLiteral("Base/Languages/DE/.lumivo-0a1b2c3d.tmp");
    const QString partial = dir.filePath(QStringLiteral("Modules_new.lumivo-partial"));
    const QByteArray content = "<root><strings><string id=\"new\" text=\"Neues Spiel\"/></strings></root>";
    if (setup.contains("modules") || setup.contains("modules and copy"))
        write_file(dir.filePath("Modules/" + language_file), content);
    if (setup.contains("modules and copy"))
        write_file(dir.filePath("Modules_new/" + language_file), content);
    if (setup.contains("leftover in copy"))
        write_file(dir.filePath("Modules_new/" + leftover), "cut short");
    if (setup.contains("partial left")) {
        write_file(partial + "/" + language_file, "<root><strings><string id=\"new\" text=\"Neu");
        write_file(partial + "/" + leftover, "cut short");
        write_file(partial + "/Base/stale.txt", "not in the game");
    }
    if (setup.contains("read-only file"))
        QVERIFY(file_fixtures::set_mode(dir.filePath("Modules/" + language_file), 0444));
    if (setup.contains("modules file"))
        write_file(dir.filePath("Modules"), "not a folder");
    if (setup.contains("copy file"))
        write_file(dir.filePath("Modules_new"), "not a folder");
    if (setup.contains("copy link") && !file_fixtures::make_link("Modules", dir.filePath("Modules_new")))
        QSKIP("This system makes no symbolic links here");
    if (setup.contains("link loop") && !file_fixtures::make_link("..", dir.filePath("Modules/Base/up")))
        QSKIP("This system makes no symbolic links here");
    if (setup.contains("fifo")) {
#ifdef Q_OS_WIN
        QSKIP("Windows has no fifos to put into a folder");
#else
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("Modules/pipe")).constData(), 0644), 0);
#endif
    }
    LockHolder holder;
    if (setup.contains("held"))
        QCOMPARE(holder.start(dir.path()), QStringLiteral("taken"));

    RecordingCaller caller;
    caller.reuse = reuse;
    caller.import_failure = import_failure;
    if (real_import)
        caller.rows = {{QStringLiteral("Base/Languages/CZ/menu.xml::new"), {}, QStringLiteral("Nová hra")}};
    run_export(dir.path(), lock, caller);

    QCOMPARE(caller.log.size(), log.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        QString expected = log[i];
        expected.replace(QStringLiteral("{dir}"), dir.path());
        if (expected.endsWith(QStringLiteral("…")))
            QVERIFY2(caller.log[i].startsWith(expected.chopped(1)), qPrintable(caller.log[i]));
        else
            QCOMPARE(caller.log[i], expected);
    }
    const QString copied_file = dir.filePath("Modules_new/" + language_file);
    QCOMPARE(QFileInfo(copied_file).isFile(), copy_made);
    if (copy_made) {
        const QByteArray copied = file_fixtures::read_file(copied_file);
        QCOMPARE(copied.contains("text=\"Nová hra\""), translated);
        if (!translated)
            QCOMPARE(copied, content);
        // Nothing of an unfinished copy or a cut-short write carries the copy's name.
        QVERIFY(!QFileInfo::exists(dir.filePath("Modules_new/" + leftover)));
        QVERIFY(!QFileInfo::exists(dir.filePath("Modules_new/Base/stale.txt")));
    }
    // Only a copy that failed keeps the unfinished name; the next export removes it.
    QCOMPARE(QFileInfo::exists(partial), setup.contains("link loop"));
    // What is told names the copy by the name it has when the user reads it.
    for (const QString& entry : caller.log)
        QVERIFY2(!entry.contains(QStringLiteral("lumivo-partial")), qPrintable(entry));
    // The game's folder is only read.
    if (setup.contains("modules")) {
        QFile game(dir.filePath("Modules/" + language_file));
        QVERIFY(game.open(QIODevice::ReadOnly));
        QCOMPARE(game.readAll(), content);
    }
    // The export gives back the lock it took.
    if (lock == ExportLock::TakenByExport && !setup.contains("held"))
        QVERIFY(!QFileInfo::exists(dir.filePath("lumivo.lock")));
}

QTEST_GUILESS_MAIN(TestExportCommand)
#include "test_export_command.moc"
