#include "lock_holder.h"

#include "fs/error.h"
#include "export/export_command.h"
#include "file_fixtures.h"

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
    // When not empty, the import fails with it.
    QString import_failure;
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
    void import(Folder target, const QString& game_root, const QString& note) override {
        log.append(QStringLiteral("import into %1, game %2")
                       .arg(target.is_open() ? target.path() : QStringLiteral("nothing"), game_root));
        if (!note.isEmpty())
            log.append(QStringLiteral("note: ") + note);
        if (!import_failure.isEmpty())
            throw Error(import_failure);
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
    // a link to Modules), "link loop" (a link inside Modules to Modules), "fifo"; "held" adds
    // another process that holds the program folder's lock.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<ExportLock>("lock");
    QTest::addColumn<bool>("reuse");
    QTest::addColumn<QString>("import_failure");
    // What the caller is asked, in order; {dir} stands for the program folder, and an entry
    // ending in "…" for any text that begins so.
    QTest::addColumn<QStringList>("log");
    // Whether a language file is found under Modules_new afterwards (through the link too).
    QTest::addColumn<bool>("copy_made");

    const QString missing = QStringLiteral("failure Chyba: Nebyl nalezen adresář 'Modules'. Ujistěte se, že "
                                           "je ve stejné složce jako tento nástroj.");
    const QString question = QStringLiteral("question Pozor: Složka 'Modules_new' už existuje. Chceš ji "
                                            "použít pro import (nebude znovu kopírovat)?");
    const QStringList copied{"copy starts", "copy ends", "import into {dir}/Modules_new, game {dir}/Modules"};
    const auto taken = ExportLock::TakenByExport;
    const auto held = ExportLock::HeldByCaller;

    QTest::newRow("no Modules") << QStringList{} << held << true << "" << QStringList{missing} << false;
    QTest::newRow("a file named Modules")
        << QStringList{"modules file"} << held << true << "" << QStringList{missing} << false;
    QTest::newRow("first export") << QStringList{"modules"} << held << false << "" << copied << true;
    QTest::newRow("copy there, answered no")
        << QStringList{"modules and copy"} << held << false << "" << QStringList{question} << true;
    QTest::newRow("copy there, answered yes")
        << QStringList{"modules and copy"} << held << true << ""
        << QStringList{question, "import into {dir}/Modules_new, game {dir}/Modules"} << true;
    QTest::newRow("a file named Modules_new, answered yes")
        << QStringList{"modules", "copy file"} << held << true << ""
        << QStringList{question, "import into nothing, game {dir}/Modules"} << false;
    QTest::newRow("import fails")
        << QStringList{"modules"} << held << false << "Zápis selhal."
        << (copied + QStringList{"failure Chyba: Během importu do XML došlo k chybě:\nZápis selhal."})
        << true;
    QTest::newRow("copy fails") << QStringList{"modules", "link loop"} << held << false << ""
                                << QStringList{"copy starts", "copy ends",
                                               "failure Chyba: Nepodařilo se vytvořit kopii Modules_new: …"}
                                << false;
    QTest::newRow("copy leaves a fifo out")
        << QStringList{"modules", "fifo"} << held << false << ""
        << (copied + QStringList{"note: Vynecháno položek (nejsou soubor ani složka): 1\npipe"}) << true;
    QTest::newRow("Modules_new is Modules")
        << QStringList{"modules", "copy link"} << held << true << ""
        << QStringList{"failure Chyba: Složka '{dir}/Modules_new' je složka '{dir}/Modules' sama, nebo ji "
                       "obsahuje. Soubory hry se nikdy nepřepisují."}
        << true;
    QTest::newRow("lock free, taken by the export")
        << QStringList{"modules"} << taken << false << "" << copied << true;
    QTest::newRow("lock held elsewhere, taken by the export")
        << QStringList{"modules", "held"} << taken << false << ""
        << QStringList{"failure Chyba: V této složce už běží jiný export nebo okno Lumiva. Nic nebylo "
                       "změněno."}
        << false;
    QTest::newRow("lock held by the caller")
        << QStringList{"modules", "held"} << held << false << "" << copied << true;
}

void TestExportCommand::shouldRunTheExportsStepsThroughTheCaller() {
    QFETCH(QStringList, setup);
    QFETCH(ExportLock, lock);
    QFETCH(bool, reuse);
    QFETCH(QString, import_failure);
    QFETCH(QStringList, log);
    QFETCH(bool, copy_made);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir dir(QFileInfo(temporary.path()).canonicalFilePath());
    const QString language_file = QStringLiteral("Base/Languages/DE/menu.xml");
    const QByteArray content = "<root><strings><string id=\"new\" text=\"Neues Spiel\"/></strings></root>";
    if (setup.contains("modules") || setup.contains("modules and copy"))
        write_file(dir.filePath("Modules/" + language_file), content);
    if (setup.contains("modules and copy"))
        write_file(dir.filePath("Modules_new/" + language_file), content);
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
    QCOMPARE(QFileInfo(dir.filePath("Modules_new/" + language_file)).isFile(), copy_made);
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
