#include "file_fixtures.h"
#include "lock_holder.h"
#include "unprivileged.h"

#include "fs/program_folder_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <sys/stat.h>
#endif

using namespace lumivo;
using file_fixtures::make_link;
using file_fixtures::set_mode;

namespace {

// The name of the lock file that earlier versions kept beside the program.
const QString old_lock_name = QStringLiteral("lumivo.lock");

using file_fixtures::write_file;

// Everything below folder: each entry's relative path with its kind, a link's target and a
// file's content, so that any entry made, removed or changed shows.
QStringList listing(const QString& folder) {
    QStringList entries;
    const QDir base(folder);
    QList<QString> pending{folder};
    while (!pending.isEmpty()) {
        const QDir dir(pending.takeFirst());
        for (const QFileInfo& entry :
             dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            QString line = base.relativeFilePath(entry.filePath()) + QLatin1Char(' ');
            if (entry.isSymLink()) {
                line += QStringLiteral("link to ") + entry.symLinkTarget();
            } else if (entry.isDir()) {
                line += QStringLiteral("folder");
                pending.append(entry.filePath());
            } else if (entry.isFile()) {
                QFile file(entry.filePath());
                line += file.open(QIODevice::ReadOnly)
                            ? QStringLiteral("file ") + QString::fromUtf8(file.readAll())
                            : QStringLiteral("unreadable file");
            } else {
                line += QStringLiteral("other");
            }
            entries.append(line);
        }
    }
    entries.sort();
    return entries;
}

// Puts an entry of the given kind at path; whether it was made.
bool make_entry(const QString& kind, const QString& path, const QString& scratch) {
    if (kind.isEmpty())
        return true;
    QFile file(path);
    if (kind == "old lock file") {
        // What a window of an earlier version left when it was killed: a process id that runs
        // no program now, the program's and the host's name.
        const QByteArray content("999999\nlumivo\nhost\n");
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    if (kind == "empty file")
        return file.open(QIODevice::WriteOnly);
    if (kind == "folder")
        return QDir().mkpath(path);
    if (kind == "dangling link")
        return make_link(QDir(scratch).filePath(QStringLiteral("missing")), path);
#ifdef Q_OS_UNIX
    const QString fifo = kind == "fifo" ? path : QDir(scratch).filePath(QStringLiteral("fifo"));
    if (kind == "fifo")
        return ::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0;
    if (kind == "link to a fifo")
        return ::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0 && make_link(fifo, path);
    if (kind == "link to /dev/zero")
        return make_link(QStringLiteral("/dev/zero"), path);
#else
    Q_UNUSED(scratch);
#endif
    return false;
}

// Gives a folder its owner's full rights back when the case ends, so that it can be removed.
struct WritableAtEnd {
    QString path;
    ~WritableAtEnd() { set_mode(path, 0755); }
};

// Removes every entry of folder, as a cleanup tool might while a window runs.
void empty_folder(const QString& folder) {
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            QVERIFY(QDir(entry.filePath()).removeRecursively());
        else
            QVERIFY(QFile::remove(entry.filePath()));
    }
}

void write_modules(const QString& folder) {
    QVERIFY(QDir(folder).mkpath(QStringLiteral("Modules/Base/Languages/DE")));
    write_file(QDir(folder).filePath(QStringLiteral("Modules/Base/Languages/DE/menu.xml")),
               "<root><strings><string id=\"new\" text=\"Neues Spiel\"/></strings></root>");
    QVERIFY(QDir(folder).mkpath(QStringLiteral("data")));
    write_file(QDir(folder).filePath(QStringLiteral("data/tarnhold_export_cz.csv")),
               "Key,Source,Target\r\nBase/Languages/CZ/menu.xml::new,Neues Spiel,Nová hra\r\n");
}

// Runs lumivo-dev export on folder, its table in folder/data.
void export_now(QProcess& dev, const QString& folder) {
    dev.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(LUMIVO_DEV)),
              {QStringLiteral("export"), folder, QDir(folder).filePath(QStringLiteral("data"))});
    QVERIFY(dev.waitForFinished(60000));
    QCOMPARE(dev.exitStatus(), QProcess::NormalExit);
}

// A line the developer tool writes to its standard error, with the console's own line end.
QString error_line(const QString& text) {
#ifdef Q_OS_WIN
    return text + QStringLiteral("\r\n");
#else
    return text + QLatin1Char('\n');
#endif
}

} // namespace

class TestProgramFolderLock : public QObject {
    Q_OBJECT

private slots:
    void shouldHoldTheFolderWhateverHappensInIt_data();
    void shouldHoldTheFolderWhateverHappensInIt();
    void shouldHoldTheFolderByAnyPathToIt_data();
    void shouldHoldTheFolderByAnyPathToIt();
    void shouldLeaveNothingWhenKilledWhileTaking();
    void shouldSayWhyTheLockCantBeHad_data();
    void shouldSayWhyTheLockCantBeHad();
    void shouldRefuseTheDevExportWhileTheFolderIsHeld_data();
    void shouldRefuseTheDevExportWhileTheFolderIsHeld();
    void shouldRefuseTheDevExportWhereTheFolderCantBeLocked();
};

void TestProgramFolderLock::shouldHoldTheFolderWhateverHappensInIt_data() {
    // What stands at the old lock file's name before the first holder starts ("": nothing).
    QTest::addColumn<QString>("at_old_name");
    // "read-only folder", or "file size limit": no file can grow, as on a full disk.
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("emptied_while_held");
    QTest::addColumn<bool>("holder_killed");
    QTest::newRow("nothing at the old name") << QString() << QString() << false << false;
    QTest::newRow("every entry deleted while held") << QString() << QString() << true << false;
    QTest::newRow("the holder killed") << QString() << QString() << false << true;
    QTest::newRow("no file can grow") << QString() << QStringLiteral("file size limit") << false << false;
    QTest::newRow("read-only folder") << QString() << QStringLiteral("read-only folder") << false << false;
    QTest::newRow("an earlier version's lock file")
        << QStringLiteral("old lock file") << QString() << false << false;
    QTest::newRow("an empty file") << QStringLiteral("empty file") << QString() << false << false;
    QTest::newRow("a folder") << QStringLiteral("folder") << QString() << false << false;
    QTest::newRow("a dangling link") << QStringLiteral("dangling link") << QString() << false << false;
    QTest::newRow("a fifo") << QStringLiteral("fifo") << QString() << false << false;
    QTest::newRow("a link to a fifo") << QStringLiteral("link to a fifo") << QString() << false << false;
    QTest::newRow("a link to /dev/zero")
        << QStringLiteral("link to /dev/zero") << QString() << false << false;
}

void TestProgramFolderLock::shouldHoldTheFolderWhateverHappensInIt() {
    QFETCH(QString, at_old_name);
    QFETCH(QString, condition);
    QFETCH(bool, emptied_while_held);
    QFETCH(bool, holder_killed);
#ifdef Q_OS_WIN
    if (condition == "file size limit")
        QSKIP("a file size limit is a POSIX system's");
    if (condition == "read-only folder")
        QSKIP("a folder's read-only attribute does not stop writing into it on Windows");
#endif
    if (condition == "read-only folder")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
#ifndef Q_OS_UNIX
    if (at_old_name.contains(QLatin1String("fifo")) || at_old_name.contains(QLatin1String("/dev/")))
        QSKIP("fifos and devices are entries of POSIX systems");
#endif
    if (at_old_name.contains(QLatin1String("link")) &&
        !make_link(scratch.filePath(QStringLiteral("probe")), scratch.filePath(QStringLiteral("probe link"))))
        QSKIP("no symbolic links can be made here");
    QFile::remove(scratch.filePath(QStringLiteral("probe link")));
    QVERIFY(make_entry(at_old_name, QDir(folder).filePath(old_lock_name), scratch.path()));
    // A user's file, which the cleanup of a row deletes too.
    write_file(QDir(folder).filePath(QStringLiteral("user_translations.dat")), "edits");
    const WritableAtEnd writable{folder};
    if (condition == "read-only folder")
        QVERIFY(set_mode(folder, 0555));
    const bool limited = condition == "file size limit";
    const QStringList before = listing(folder);

    LockHolder first;
    QCOMPARE(first.start(folder, limited), QStringLiteral("taken"));
    if (emptied_while_held)
        empty_folder(folder);
    const QStringList expected = emptied_while_held ? QStringList() : before;
    {
        LockHolder second;
        QCOMPARE(second.start(folder, limited), QStringLiteral("held elsewhere"));
        ProgramFolderLock here(folder);
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::HeldElsewhere);
    }
    if (holder_killed)
        first.kill();
    else
        first.end();
    // However the holder ended, it left nothing behind.
    QCOMPARE(listing(folder), expected);

    // Given back at once, to the next holder and only to it.
    LockHolder next;
    QCOMPARE(next.start(folder, limited), QStringLiteral("taken"));
    {
        LockHolder after;
        QCOMPARE(after.start(folder, limited), QStringLiteral("held elsewhere"));
    }
    next.end();
    ProgramFolderLock here(folder);
    QCOMPARE(here.take(), ProgramFolderLock::Outcome::Taken);
    QCOMPARE(here.take(), ProgramFolderLock::Outcome::Taken);
    ProgramFolderLock second_here(folder);
    QCOMPARE(second_here.take(), ProgramFolderLock::Outcome::HeldElsewhere);
    // Held, the lock has written nothing into the folder, and the entry at the old name stands
    // as it was.
    QCOMPARE(listing(folder), expected);
}

void TestProgramFolderLock::shouldHoldTheFolderByAnyPathToIt_data() {
    QTest::addColumn<QString>("other_path");
    QTest::newRow("through a link") << QStringLiteral("link");
    QTest::newRow("through another folder and back") << QStringLiteral("round about");
#ifdef Q_OS_WIN
    QTest::newRow("in other letter case") << QStringLiteral("letter case");
#endif
}

void TestProgramFolderLock::shouldHoldTheFolderByAnyPathToIt() {
    QFETCH(QString, other_path);
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("elsewhere"))));
    QString path;
    if (other_path == "link") {
        path = scratch.filePath(QStringLiteral("shortcut"));
        if (!make_link(folder, path))
            QSKIP("no symbolic links can be made here");
    } else if (other_path == "round about") {
        path = scratch.filePath(QStringLiteral("elsewhere/../program"));
    } else {
        path = scratch.filePath(QStringLiteral("PROGRAM"));
    }
    LockHolder holder;
    QCOMPARE(holder.start(folder), QStringLiteral("taken"));
    LockHolder other;
    QCOMPARE(other.start(path), QStringLiteral("held elsewhere"));
    holder.end();
    LockHolder again;
    QCOMPARE(again.start(path), QStringLiteral("taken"));
    ProgramFolderLock here(folder);
    QCOMPARE(here.take(), ProgramFolderLock::Outcome::HeldElsewhere);
}

void TestProgramFolderLock::shouldLeaveNothingWhenKilledWhileTaking() {
    QTemporaryDir dir;
    // Kills at ever later moments of the start, the first ones before the lock is even tried.
    for (int round = 0; round < 20; ++round) {
        QProcess holder;
        holder.start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(LUMIVO_LOCK_HOLDER)),
            {dir.path()});
        QVERIFY(holder.waitForStarted(30000));
        QThread::usleep(static_cast<unsigned long>(round) * 500);
        holder.kill();
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(listing(dir.path()), QStringList());
    }
    LockHolder next;
    QCOMPARE(next.start(dir.path()), QStringLiteral("taken"));
}

void TestProgramFolderLock::shouldSayWhyTheLockCantBeHad_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
#ifdef Q_OS_WIN
    QTest::newRow("missing folder") << QStringLiteral("missing") << qt_error_string(ERROR_FILE_NOT_FOUND);
    // Whatever sits in the folder's place, the lock is not taken through it.
    QTest::newRow("file in the folder's place") << QStringLiteral("file") << qt_error_string(ERROR_DIRECTORY);
#else
    QTest::newRow("missing folder") << QStringLiteral("missing") << qt_error_string(ENOENT);
    QTest::newRow("file in the folder's place") << QStringLiteral("file") << qt_error_string(ENOTDIR);
    // Nothing is opened that could block.
    QTest::newRow("fifo in the folder's place") << QStringLiteral("fifo") << qt_error_string(ENOTDIR);
    // A folder that can be entered but not read can't be opened to hold the lock.
    QTest::newRow("folder without read permission")
        << QStringLiteral("write and search only") << qt_error_string(EACCES);
#endif
}

void TestProgramFolderLock::shouldSayWhyTheLockCantBeHad() {
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    if (folder == "write and search only")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("program"));
    if (folder == "file")
        write_file(path, "x");
#ifdef Q_OS_UNIX
    if (folder == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
#endif
    const WritableAtEnd writable{path};
    if (folder == "write and search only") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(set_mode(path, 0300));
    }
    {
        LockHolder holder;
        QCOMPARE(holder.start(path), QStringLiteral("unavailable: ") + reason);
        ProgramFolderLock here(path);
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::Unavailable);
        QCOMPARE(here.error_text(), reason);
    }
    if (folder == "write and search only") {
        QVERIFY(set_mode(path, 0755));
        QCOMPARE(listing(path), QStringList());
    }
    // Nothing was made in the folder's place or beside it.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        folder == "missing" ? QStringList() : QStringList{QStringLiteral("program")});
}

void TestProgramFolderLock::shouldRefuseTheDevExportWhileTheFolderIsHeld_data() {
    QTest::addColumn<bool>("cleaned_while_held");
    QTest::newRow("held") << false;
    // A cleanup removes every entry beside the game's folder and the table while the holder runs.
    QTest::newRow("held, the folder cleaned") << true;
}

void TestProgramFolderLock::shouldRefuseTheDevExportWhileTheFolderIsHeld() {
    QFETCH(bool, cleaned_while_held);
    QTemporaryDir dir;
    write_modules(dir.path());
    const QStringList game = listing(dir.path());

    LockHolder window;
    QCOMPARE(window.start(dir.path()), QStringLiteral("taken"));
    if (cleaned_while_held) {
        for (const QFileInfo& entry :
             QDir(dir.path())
                 .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (entry.fileName() != "Modules" && entry.fileName() != "data")
                QVERIFY(QFile::remove(entry.filePath()));
        }
    }
    QProcess refused;
    export_now(refused, dir.path());
    QCOMPARE(QString::fromUtf8(refused.readAllStandardError()),
             error_line(
                 QStringLiteral("V této složce už běží jiný export nebo okno Lumiva. Nic nebylo změněno.")));
    QCOMPARE(refused.exitCode(), 1);
    QCOMPARE(refused.readAllStandardOutput(), QByteArray());
    QCOMPARE(listing(dir.path()), game);

    // The holder killed, it leaves nothing that blocks the export.
    window.kill();
    QProcess exported;
    export_now(exported, dir.path());
    QCOMPARE(exported.exitCode(), 0);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("Modules_new/Base/Languages/DE/menu.xml"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(old_lock_name)));
}

void TestProgramFolderLock::shouldRefuseTheDevExportWhereTheFolderCantBeLocked() {
#ifdef Q_OS_WIN
    QSKIP("every folder that can be entered can be opened for its id on Windows");
#else
    LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    write_modules(dir.path());
    const QStringList game = listing(dir.path());
    // Files can be made in it and reached by name, but the folder itself can't be opened.
    const WritableAtEnd writable{dir.path()};
    QVERIFY(set_mode(dir.path(), 0300));
    QProcess refused;
    export_now(refused, dir.path());
    QVERIFY(set_mode(dir.path(), 0700));
    QCOMPARE(
        QString::fromUtf8(refused.readAllStandardError()),
        error_line(QStringLiteral("Nepodařilo se zamknout složku programu: ") + qt_error_string(EACCES)));
    QCOMPARE(refused.exitCode(), 1);
    QCOMPARE(refused.readAllStandardOutput(), QByteArray());
    QCOMPARE(listing(dir.path()), game);
#endif
}

// Starts a QCoreApplication without any GUI, which is enough for applicationDirPath() and
// QProcess.
QTEST_GUILESS_MAIN(TestProgramFolderLock)
#include "test_program_folder_lock.moc"
