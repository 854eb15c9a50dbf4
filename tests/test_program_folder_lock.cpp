#include "file_fixtures.h"
#include "lock_holder.h"
#include "unprivileged.h"

#include "data/program_folder_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace lumivo;

namespace {

using file_fixtures::write_file;

// Everything below folder, as relative paths.
QStringList listing(const QString& folder) {
    QStringList paths;
    const QDir base(folder);
    QList<QString> pending{folder};
    while (!pending.isEmpty()) {
        const QDir dir(pending.takeFirst());
        for (const QFileInfo& entry :
             dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            paths.append(base.relativeFilePath(entry.filePath()));
            if (entry.isDir() && !entry.isSymLink())
                pending.append(entry.filePath());
        }
    }
    paths.sort();
    return paths;
}

} // namespace

class TestProgramFolderLock : public QObject {
    Q_OBJECT

private slots:
    void shouldLetOneHolderAtATimeHoldTheFolder();
    void shouldTakeOverALockThatNoRunningProgramHolds_data();
    void shouldTakeOverALockThatNoRunningProgramHolds();
    void shouldTellWhenNoLockFileCanBeMade_data();
    void shouldTellWhenNoLockFileCanBeMade();
    void shouldRefuseTheDevExportWhileTheFolderIsHeld();
};

void TestProgramFolderLock::shouldLetOneHolderAtATimeHoldTheFolder() {
    QTemporaryDir dir;
    LockHolder first;
    QCOMPARE(first.start(dir.path()), QStringLiteral("taken"));
    QVERIFY(QFileInfo::exists(dir.filePath(PROGRAM_FOLDER_LOCK_NAME)));
    LockHolder second;
    QCOMPARE(second.start(dir.path()), QStringLiteral("held elsewhere"));
    {
        ProgramFolderLock here(dir.path());
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::HeldElsewhere);
    }
#ifndef Q_OS_WIN
    // A holder that has been holding for longer than any lock's age limit is still a holder.
    // (Windows lets nobody change the times of a held lock file.)
    QFile held(dir.filePath(PROGRAM_FOLDER_LOCK_NAME));
    QVERIFY(held.open(QIODevice::ReadOnly));
    QVERIFY(
        held.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    held.close();
    {
        ProgramFolderLock here(dir.path());
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::HeldElsewhere);
    }
#endif

    first.end();
    {
        ProgramFolderLock here(dir.path());
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::Taken);
        LockHolder third;
        QCOMPARE(third.start(dir.path()), QStringLiteral("held elsewhere"));
    }
    // Given back, the lock leaves nothing in the folder.
    QCOMPARE(listing(dir.path()), QStringList());
}

void TestProgramFolderLock::shouldTakeOverALockThatNoRunningProgramHolds_data() {
    QTest::addColumn<QString>("left_by");
    QTest::newRow("a killed holder") << QStringLiteral("kill");
    // The name reached the disk, the content did not.
    QTest::newRow("a power cut: empty file") << QStringLiteral("empty");
    QTest::newRow("a power cut: cut short") << QStringLiteral("cut short");
}

void TestProgramFolderLock::shouldTakeOverALockThatNoRunningProgramHolds() {
    QFETCH(QString, left_by);
    QTemporaryDir dir;
    const QString lock_path = dir.filePath(PROGRAM_FOLDER_LOCK_NAME);
    if (left_by == "kill") {
        LockHolder holder;
        QCOMPARE(holder.start(dir.path()), QStringLiteral("taken"));
        holder.kill();
        QVERIFY(QFileInfo::exists(lock_path));
    } else {
        write_file(lock_path, left_by == "empty" ? QByteArray() : QByteArray("12"));
        // The machine starts again a minute later.
        QFile file(lock_path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60),
                                 QFileDevice::FileModificationTime));
    }
    {
        ProgramFolderLock here(dir.path());
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::Taken);
        LockHolder other;
        QCOMPARE(other.start(dir.path()), QStringLiteral("held elsewhere"));
    }
    QCOMPARE(listing(dir.path()), QStringList());
}

void TestProgramFolderLock::shouldTellWhenNoLockFileCanBeMade_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing folder") << QStringLiteral("missing");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
    // Whatever sits in the folder's place, the lock is not taken through it.
    QTest::newRow("file in the folder's place") << QStringLiteral("file");
}

void TestProgramFolderLock::shouldTellWhenNoLockFileCanBeMade() {
    QFETCH(QString, folder);
#ifdef Q_OS_WIN
    if (folder == "read-only")
        QSKIP("a folder's read-only attribute does not stop writing into it on Windows");
#endif
    if (folder == "read-only")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("program"));
    if (folder == "read-only") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    } else if (folder == "file") {
        write_file(path, "x");
    }
    {
        ProgramFolderLock here(path);
        QCOMPARE(here.take(), ProgramFolderLock::Outcome::Unavailable);
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(listing(dir.path()),
             folder == "missing" ? QStringList() : QStringList{QStringLiteral("program")});
}

void TestProgramFolderLock::shouldRefuseTheDevExportWhileTheFolderIsHeld() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Modules/Base/Languages/DE")));
    write_file(dir.filePath(QStringLiteral("Modules/Base/Languages/DE/menu.xml")),
               "<root><strings><string id=\"new\" text=\"Neues Spiel\"/></strings></root>");
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("data")));
    write_file(dir.filePath(QStringLiteral("data/tarnhold_export_cz.csv")),
               "Key,Source,Target\r\nBase/Languages/CZ/menu.xml::new,Neues Spiel,Nová hra\r\n");
    const auto export_now = [&](QProcess& dev) {
        dev.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(LUMIVO_DEV)),
                  {QStringLiteral("export"), dir.path(), dir.filePath(QStringLiteral("data"))});
        QVERIFY(dev.waitForFinished(60000));
        QCOMPARE(dev.exitStatus(), QProcess::NormalExit);
    };

    LockHolder window;
    QCOMPARE(window.start(dir.path()), QStringLiteral("taken"));
    const QStringList before = listing(dir.path());
    QProcess refused;
    export_now(refused);
    QCOMPARE(refused.exitCode(), 1);
#ifdef Q_OS_WIN
    // The console's own line end.
    const QString line_end = QStringLiteral("\r\n");
#else
    const QString line_end = QStringLiteral("\n");
#endif
    QCOMPARE(QString::fromUtf8(refused.readAllStandardError()),
             QStringLiteral("V této složce už běží jiný export nebo okno Lumiva. Nic nebylo změněno.") +
                 line_end);
    QCOMPARE(refused.readAllStandardOutput(), QByteArray());
    QCOMPARE(listing(dir.path()), before);

    // The holder killed, its lock blocks no export.
    window.kill();
    QProcess exported;
    export_now(exported);
    QCOMPARE(exported.exitCode(), 0);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("Modules_new/Base/Languages/DE/menu.xml"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(PROGRAM_FOLDER_LOCK_NAME)));
}

QTEST_GUILESS_MAIN(TestProgramFolderLock)
#include "test_program_folder_lock.moc"
