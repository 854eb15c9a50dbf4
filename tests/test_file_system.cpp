/*
 * Checks, on real files in a temporary folder, how the folder and import code behaves at its
 * edges: a read above the size limit is refused with its reason, a failed write carries the
 * operating system's reason, and an open Folder goes on meaning the folder it opened. Each test
 * takes its rows from the _data function of the same name and compares the text of the error it
 * catches. A row that mounts or marks something notes it in a member, so that cleanup can undo it
 * before the folder is deleted, even when a check ended the row early.
 */
#include "export/language_import.h"
#include "file_fixtures.h"
#include "fs/error.h"
#include "fs/file_system.h"
#include "fs/system_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace lumivo;

namespace {

using file_fixtures::language_file;
using file_fixtures::read_file;
using file_fixtures::write_file;

// Runs a system tool; true when it succeeded.
bool run(const QString& program, const QStringList& arguments) {
    // A missing tool gives false, the same answer as a tool that failed, so a caller can skip on
    // either.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the tool takes longer than 60 seconds, crashes, or ends with a code other
    // than 0.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Asks for the effective user, the one that counts for the kernel's permission checks.
bool is_root() {
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() == 0;
#endif
}

} // namespace

class TestFileSystem : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldRefuseToReadFilesAboveTheLimit_data();
    void shouldRefuseToReadFilesAboveTheLimit();
    void shouldGiveTheSystemsReasonForAFileItMayNotWrite_data();
    void shouldGiveTheSystemsReasonForAFileItMayNotWrite();
    void shouldKeepWorkingInTheFolderItOpened_data();
    void shouldKeepWorkingInTheFolderItOpened();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // What a case set up that must be undone before its folder can be removed.
    QString m_mount;
    QString m_immutable;
};

void TestFileSystem::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Runs after each row, also a failed or skipped one. The order matters: a mount still in place or
// an immutable file would keep the temporary folder from being removed. std::exchange empties the
// member while it hands over the path, so the next row doesn't undo it again.
void TestFileSystem::cleanup() {
    if (!m_mount.isEmpty())
        run(QStringLiteral("umount"), {std::exchange(m_mount, QString())});
    if (!m_immutable.isEmpty())
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), std::exchange(m_immutable, QString())});
    m_dir.reset();
}

void TestFileSystem::shouldRefuseToReadFilesAboveTheLimit_data() {
    QTest::addColumn<qint64>("size");
    QTest::newRow("one byte above the limit") << MAX_READ_FILE_SIZE + 1;
    // 3 << 30 is 3,221,225,472, more than a signed 32-bit integer holds, so the shift is made in
    // qint64.
    QTest::newRow("3 GB") << (qint64(3) << 30);
}

void TestFileSystem::shouldRefuseToReadFilesAboveTheLimit() {
    QFETCH(qint64, size);
    // A sparse file: nothing of it is on disk, and a read that refuses it reads nothing.
    const QString path = m_dir->filePath(QStringLiteral("texts.xml"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("<a/>"), 4);
        QVERIFY(file.resize(size));
    }

    // Stays empty when the read goes through, which then fails the comparison below.
    QString reason;
    try {
        (void)Folder::open(m_dir->path()).read_file(native_name(QStringLiteral("texts.xml")));
    } catch (const FileSystemError& failure) {
        reason = failure.reason();
    }

    QCOMPARE(reason, QStringLiteral("soubor je větší než 256 MiB"));
}

void TestFileSystem::shouldGiveTheSystemsReasonForAFileItMayNotWrite_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("error");
    QTest::newRow("no owner-write bit") << "mode" << EACCES;
#ifndef Q_OS_WIN
    QTest::newRow("read-only file system") << "mount" << EROFS;
    QTest::newRow("immutable file") << "immutable" << EPERM;
#endif
}

void TestFileSystem::shouldGiveTheSystemsReasonForAFileItMayNotWrite() {
    QFETCH(QString, cause);
    QFETCH(int, error);
    const QString written = m_dir->filePath(QStringLiteral("written"));
    write_file(written + QStringLiteral("/de/texts.xml"), language_file());
    QString root = written;
    if (cause == QLatin1String("mode")) {
        // This row isn't skipped for root, although the kernel would let root write such a file:
        // the import must refuse it then too.
        QVERIFY(file_fixtures::set_mode(written + QStringLiteral("/de/texts.xml"), 0444));
    } else if (cause == QLatin1String("mount")) {
        if (!is_root())
            QSKIP("only root mounts a folder read-only");
        root = m_dir->filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(root));
        if (!run(QStringLiteral("mount"), {QStringLiteral("--bind"), written, root}))
            QSKIP("this system lets no folder be mounted here");
        // Noted before the remount below, which may fail, so that cleanup unmounts the folder in
        // either case.
        m_mount = root;
        // The bind mount starts out with the options of its origin, so it takes a second call to
        // make this view read-only. The same files stay writable through their first path.
        QVERIFY(
            run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), root}));
    } else {
        if (!is_root())
            QSKIP("only root makes a file immutable");
        if (!run(QStringLiteral("chattr"), {QStringLiteral("+i"), written + QStringLiteral("/de/texts.xml")}))
            QSKIP("chattr is missing, or this file system keeps no immutable flag");
        m_immutable = written + QStringLiteral("/de/texts.xml");
    }
    // The row names the Czech file, but the file to be written is de/texts.xml, as the expected
    // message shows.
    const TranslationRows rows{
        {QStringLiteral("CZ/texts.xml::s"), QStringLiteral("Quelle"), QStringLiteral("Nový")}};

    QString description;
    try {
        (void)import_translations(open_modules_root(root), rows);
    } catch (const Error& failure) {
        description = failure.description();
    }

#ifdef Q_OS_WIN
    // Windows refuses a read-only file in its own words.
    Q_UNUSED(error);
    const QString reason = qt_error_string(ERROR_ACCESS_DENIED);
#else
    const QString reason = system_error_text(error);
#endif
    QCOMPARE(description, QStringLiteral("Soubor %1 nelze zapsat: %2")
                              .arg(QDir::toNativeSeparators(root + QStringLiteral("/de/texts.xml")), reason));
}

void TestFileSystem::shouldKeepWorkingInTheFolderItOpened_data() {
    QTest::addColumn<QString>("moved");
    QTest::newRow("the folder itself") << "base/Modules_new";
    QTest::newRow("the folder above it") << "base";
}

// Another folder put in the place of an open one, or of a folder above it, gets nothing
// from the work going on: on Unix the open folder is followed to its new name, on Windows
// neither it nor a folder above it can be renamed while it is open.
void TestFileSystem::shouldKeepWorkingInTheFolderItOpened() {
    QFETCH(QString, moved);
    const QString opened = m_dir->filePath(QStringLiteral("base/Modules_new"));
    write_file(opened + QStringLiteral("/texts.xml"), "checked");
    const QString moved_path = m_dir->filePath(moved);
    const QString moved_away = moved_path + QStringLiteral("_moved");
    const NativeName texts = native_name(QStringLiteral("texts.xml"));
    const NativeName written = native_name(QStringLiteral("written.xml"));

    bool renamed = false;
    QByteArray read;
    {
        const Folder folder = Folder::open(opened);
        renamed = QDir().rename(moved_path, moved_away);
        // The old path now holds a new folder with a file of the same name. A read that went by
        // the path would return this text instead of "checked".
        if (renamed)
            write_file(opened + QStringLiteral("/texts.xml"), "put in its place");
        read = folder.read_file(texts);
        // Both steps go through the open folder, so written.xml must turn up wherever that folder
        // is now.
        folder.rename(folder.write_temporary_file("new", folder.entry_info(texts, false).stamp), written);
    }

#ifdef Q_OS_WIN
    if (renamed && moved != QLatin1String("base/Modules_new") && file_fixtures::under_wine())
        QSKIP("Wine renames a folder above an open folder, which Windows refuses");
    QVERIFY(!renamed);
    // The same rename works once the folder is closed, which shows that the open folder was what
    // stopped it.
    QVERIFY(QDir().rename(moved_path, moved_away));
#else
    QVERIFY(renamed);
#endif
    QCOMPARE(read, QByteArray("checked"));
    // Where the opened folder is now: with "base" moved, base/Modules_new becomes
    // base_moved/Modules_new; with the folder itself moved, it becomes base/Modules_new_moved.
    const QString checked = QString(opened).replace(moved_path, moved_away);
    QVERIFY(QFileInfo::exists(checked + QStringLiteral("/written.xml")));
    QVERIFY(!QFileInfo::exists(opened + QStringLiteral("/written.xml")));
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "test_file_system.moc"
