#include "exclusive_file.h"
#include "file_fixtures.h"
#include "unprivileged.h"

#include "data/error.h"
#include "data/overlay.h"
#include "data/overlay_file.h"
#include "data/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace lumivo;
using namespace Qt::StringLiterals;

using Entries = QHash<QString, QString>;

namespace {

const TranslationRows edited_rows{{"CZ/a.xml::1", "Schwert", u"Meč"_s}, {"CZ/a.xml::2", "Schild", "  Štít "}};
const Entries edited_entries{{"CZ/a.xml::1", u"Meč"_s}, {"CZ/a.xml::2", u"Štít"_s}};

QString overlay_path(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("user_translations.dat"));
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Puts something at path that exists but can't be read as a file.
void make_unreadable(const QString& path, const QString& kind) {
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path + "/inner"));
        QVERIFY(QFile(path + "/inner/marker").open(QIODevice::WriteOnly));
    } else if (kind == "link to folder") {
        const QString target = QFileInfo(path).dir().filePath("elsewhere");
        QVERIFY(QDir().mkpath(target));
        // Where no symbolic link can be made, nothing is there; the test then skips.
        file_fixtures::make_link(target, path);
    } else {
        write_bytes(path, "unreadable content");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
}

// What sits at a path, told apart without reading it: a link by its target, a
// folder by its entries, a file by its size.
QString identity(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return "link to " + info.symLinkTarget();
    if (info.isDir())
        return "folder holding " + QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(',');
    if (info.exists())
        return QStringLiteral("file of %1 bytes").arg(info.size());
    return QStringLiteral("nothing");
}

std::optional<QString> write_error(OverlayFile& file, const TranslationRows& rows) {
    try {
        file.write(rows);
    } catch (const Error& error) {
        return error.description();
    }
    return std::nullopt;
}

void add_unreadable_kinds(bool with_folder) {
    QTest::addColumn<QString>("kind");
    if (with_folder)
        QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to folder") << QStringLiteral("link to folder");
    QTest::newRow("file without read permission") << QStringLiteral("file without read permission");
}

} // namespace

// Builds the fixture, or skips the test where it can't be built: root reads files
// without read permission anyway; Windows has no read permission, and symbolic links need
// a privilege there (Wine makes none).
#ifdef Q_OS_WIN
#define UNREADABLE_SKIP_REASON "Windows: files have no read permission"
#else
#define UNREADABLE_SKIP_REASON "Running as root: a file without read permission is still readable"
#endif
#define MAKE_UNREADABLE(path, kind)                                                                          \
    do {                                                                                                     \
        make_unreadable(path, kind);                                                                         \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))                                        \
            QSKIP(LUMIVO_NO_LINKS_REASON);                                                                   \
        if (QFile(path).open(QIODevice::ReadOnly))                                                           \
            QSKIP(UNREADABLE_SKIP_REASON);                                                                   \
    } while (false)

class TestOverlayFile : public QObject {
    Q_OBJECT

private slots:
    void shouldCreateFileOnFirstWrite();
    void shouldReplaceWholeContentOnWrite();
    void shouldDeleteReadableFileAfterSaveWithoutChanges_data();
    void shouldDeleteReadableFileAfterSaveWithoutChanges();
    void shouldKeepUnreadableFileAfterSaveWithoutChanges_data();
    void shouldKeepUnreadableFileAfterSaveWithoutChanges();
    void shouldKeepUnreadableFileAsBackupBeforeWriting_data();
    void shouldKeepUnreadableFileAsBackupBeforeWriting();
    void shouldNeverOverwriteAnEarlierBackup();
    void shouldNotOverwriteUnreadableFileWhenBackupFails();
    void shouldNameTheSystemReasonWhenWritingFails();
    void shouldKeepOldContentWhenWritingFails();
    void shouldKeepOldContentWhenFolderIsNotWritable();
    void shouldThrowWhenFileCannotBeCreated();
    void shouldDeleteEvenUnreadableFileOnRemove_data();
    void shouldDeleteEvenUnreadableFileOnRemove();
};

void TestOverlayFile::shouldCreateFileOnFirstWrite() {
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    QCOMPARE(file.read(), Entries{});
    file.remove_unless_unreadable();
    QVERIFY(!QFileInfo::exists(file.path()));

    file.write(edited_rows);
    QCOMPARE(read_bytes(file.path()), encode_overlay(edited_rows));
    QCOMPARE(OverlayFile(file.path()).read(), edited_entries);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
}

void TestOverlayFile::shouldReplaceWholeContentOnWrite() {
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    TranslationRows longer = edited_rows;
    longer.append({"CZ/b.xml::9", "Pferd", u"Kůň s dlouhým překladem"_s});
    file.write(longer);
    file.write(edited_rows);
    QCOMPARE(read_bytes(file.path()), encode_overlay(edited_rows));
    QCOMPARE(file.read(), edited_entries);
}

void TestOverlayFile::shouldDeleteReadableFileAfterSaveWithoutChanges_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Entries>("entries");
    QTest::newRow("decodable") << encode_overlay(edited_rows) << edited_entries;
    QTest::newRow("undecodable") << QByteArray("abc") << Entries{};
    QTest::newRow("empty") << QByteArray() << Entries{};
}

void TestOverlayFile::shouldDeleteReadableFileAfterSaveWithoutChanges() {
    QFETCH(QByteArray, content);
    QFETCH(Entries, entries);
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    write_bytes(file.path(), content);
    QCOMPARE(file.read(), entries);
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), "nothing");
}

void TestOverlayFile::shouldKeepUnreadableFileAfterSaveWithoutChanges_data() {
    add_unreadable_kinds(false);
}

void TestOverlayFile::shouldKeepUnreadableFileAfterSaveWithoutChanges() {
    QFETCH(QString, kind);
    if (kind == "file without read permission")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    MAKE_UNREADABLE(file.path(), kind);
    const QString before = identity(file.path());
    QCOMPARE(file.read(), Entries{});
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), before);

    // Once the file can be read again, the next read forgets that it could not.
    QVERIFY(QFile::remove(file.path()));
    write_bytes(file.path(), encode_overlay(edited_rows));
    QCOMPARE(file.read(), edited_entries);
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), "nothing");
}

void TestOverlayFile::shouldKeepUnreadableFileAsBackupBeforeWriting_data() {
    add_unreadable_kinds(true);
}

void TestOverlayFile::shouldKeepUnreadableFileAsBackupBeforeWriting() {
    QFETCH(QString, kind);
    if (kind == "file without read permission")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    const QString backup_path = file.path() + ".bak";
    write_bytes(backup_path, "older backup");
    MAKE_UNREADABLE(file.path(), kind);
    const QString before = identity(file.path());
    QCOMPARE(file.read(), Entries{});

    file.write(edited_rows);
    QCOMPARE(read_bytes(backup_path), QByteArray("older backup"));
    QCOMPARE(identity(backup_path + ".2"), before);
    QCOMPARE(OverlayFile(file.path()).read(), edited_entries);

    // The kept file is out of the way: the next save without changes deletes the new one.
    file.remove_unless_unreadable();
    QCOMPARE(identity(file.path()), "nothing");
    QCOMPARE(identity(backup_path + ".2"), before);
}

void TestOverlayFile::shouldNeverOverwriteAnEarlierBackup() {
    // One unreadable overlay per run, three runs: each is kept under the first free name.
    QTemporaryDir dir;
    const QString path = overlay_path(dir);
    // A dangling link takes the name ".bak.3"; on Windows QFile::link makes a shortcut file.
    QVERIFY(QFile::link(dir.filePath("elsewhere"), path + ".bak.3"));
    const QString taken = identity(path + ".bak.3");
#ifdef Q_OS_WIN
    QVERIFY2(taken.startsWith("file of "), qPrintable(taken));
#else
    QCOMPARE(taken, "link to " + dir.filePath("elsewhere"));
#endif
    const QStringList contents{"first", "second", "third"};
    for (const QString& content : contents) {
        QVERIFY(QDir().mkpath(path + "/" + content));
        OverlayFile file(path);
        QCOMPARE(file.read(), Entries{});
        const std::optional<QString> error = write_error(file, edited_rows);
        QVERIFY2(!error, qPrintable(error.value_or("")));
        QVERIFY(QFile::remove(path));
    }
    QCOMPARE(identity(path + ".bak"), "folder holding first");
    QCOMPARE(identity(path + ".bak.2"), "folder holding second");
    QCOMPARE(identity(path + ".bak.3"), taken);
    QCOMPARE(identity(path + ".bak.4"), "folder holding third");
}

void TestOverlayFile::shouldNotOverwriteUnreadableFileWhenBackupFails() {
#ifdef Q_OS_WIN
    // A file that another program holds open can neither be read nor renamed.
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    write_bytes(file.path(), "held content");
    std::optional<ExclusiveFile> holder(std::in_place, file.path());
    QVERIFY(holder->is_open());
    QCOMPARE(file.read(), Entries{});

    const std::optional<QString> error = write_error(file, edited_rows);
    holder.reset();
    QVERIFY(error.has_value());
    QVERIFY2(error->contains("user_translations.dat.bak: "), qPrintable(*error));
    QCOMPARE(read_bytes(file.path()), QByteArray("held content"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
#else
    // A name at the file system's limit leaves no room for ".bak", so keeping the
    // backup fails even for root.
    QTemporaryDir dir;
    const QString name = QString(255, u'n');
    OverlayFile file(dir.filePath(name));
    MAKE_UNREADABLE(file.path(), "link to folder");
    const QString before = identity(file.path());
    QCOMPARE(file.read(), Entries{});

    const std::optional<QString> error = write_error(file, edited_rows);
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(name + ".bak: " + system_error_text(ENAMETOOLONG)), qPrintable(*error));
    QCOMPARE(identity(file.path()), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             (QStringList{"elsewhere", name}));
#endif
}

void TestOverlayFile::shouldNameTheSystemReasonWhenWritingFails() {
#ifdef Q_OS_UNIX
    // A file size limit below the new content's size: the write fails with "File too large".
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    const QByteArray old_content = read_bytes(file.path());
    TranslationRows longer = edited_rows;
    longer.append({"CZ/b.xml::1", "Lang", QString(64 * 1024, u'x')});

    rlimit old_limit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::optional<QString> error;
    {
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &old_limit);
            std::signal(SIGXFSZ, old_handler);
        });
        error = write_error(file, longer);
    }

    QVERIFY(error.has_value());
    QVERIFY2(error->contains(system_error_text(EFBIG)), qPrintable(*error));
    QVERIFY2(!error->contains(system_error_text(0)) && !error->contains("Unknown error"), qPrintable(*error));
    QCOMPARE(read_bytes(file.path()), old_content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{"user_translations.dat"});
#else
    QSKIP("The file size limit is a POSIX resource limit");
#endif
}

void TestOverlayFile::shouldKeepOldContentWhenWritingFails() {
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    // Windows writes even a new file under a longer temporary name, so a name at the limit
    // can't be written at all; what no user may replace is a file another program holds open.
    OverlayFile file(overlay_path(dir));
#else
    // A name at the file system's limit leaves no room for the temporary file's
    // longer name, so the replacement fails even for root.
    OverlayFile file(dir.filePath(QString(255, u'n')));
#endif
    file.write(edited_rows);
    const QByteArray old_content = read_bytes(file.path());

#ifdef Q_OS_WIN
    std::optional<ExclusiveFile> holder(std::in_place, file.path());
    QVERIFY(holder->is_open());
#endif
    const std::optional<QString> error = write_error(file, {{"CZ/x.xml::1", "Neu", u"Nový"_s}});
#ifdef Q_OS_WIN
    holder.reset();
#endif
    QVERIFY(error.has_value());
    QCOMPARE(read_bytes(file.path()), old_content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
}

void TestOverlayFile::shouldKeepOldContentWhenFolderIsNotWritable() {
    LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    file.write(edited_rows);
    const QByteArray old_content = read_bytes(file.path());
    QFile folder(dir.path());
    const QFileDevice::Permissions permissions = folder.permissions();
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto restore = qScopeGuard([&] { folder.setPermissions(permissions); });
    if (QFile(dir.filePath("probe")).open(QIODevice::WriteOnly)) {
#ifdef Q_OS_WIN
        QSKIP("Windows: a folder's read-only attribute does not stop writing into it");
#else
        QSKIP("Running as root: a folder without write permission is still writable");
#endif
    }

    const std::optional<QString> error = write_error(file, {{"CZ/x.xml::1", "Neu", u"Nový"_s}});
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(system_error_text(EACCES)), qPrintable(*error));
    QCOMPARE(read_bytes(file.path()), old_content);
}

void TestOverlayFile::shouldThrowWhenFileCannotBeCreated() {
    QTemporaryDir dir;
    const QString parent = dir.filePath("program");
    write_bytes(parent, "a file, not a folder");
    OverlayFile file(parent + "/user_translations.dat");
    QCOMPARE(file.read(), Entries{});

    const std::optional<QString> error = write_error(file, edited_rows);
    QVERIFY(error.has_value());
    QVERIFY(!error->isEmpty());
    QCOMPARE(read_bytes(parent), QByteArray("a file, not a folder"));
}

void TestOverlayFile::shouldDeleteEvenUnreadableFileOnRemove_data() {
    add_unreadable_kinds(false);
}

void TestOverlayFile::shouldDeleteEvenUnreadableFileOnRemove() {
    QFETCH(QString, kind);
    if (kind == "file without read permission")
        LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir dir;
    OverlayFile file(overlay_path(dir));
    MAKE_UNREADABLE(file.path(), kind);
    QCOMPARE(file.read(), Entries{});

    file.remove();
    QCOMPARE(identity(file.path()), "nothing");
    // With the unreadable file gone there is nothing to keep as a backup.
    file.write(edited_rows);
    QCOMPARE(identity(file.path() + ".bak"), "nothing");
    QCOMPARE(file.read(), edited_entries);
}

QTEST_GUILESS_MAIN(TestOverlayFile)
#include "test_overlay_file.moc"
