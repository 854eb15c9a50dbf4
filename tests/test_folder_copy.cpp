/*
 * Runs copy_tree on real trees in a temporary folder and checks the copy, the source and the texts
 * of failures. A copy grows under the name partial() and takes the name target() once it is
 * complete, so a failed one is looked for under the first name and must be absent under the
 * second. Trees come from build_tree or write_file; copy_failure turns a thrown error into text
 * that the tests compare. Changes in the middle of a copy are made by a progress hook, which
 * refers to the test's locals and is therefore cleared as soon as the copy ends.
 */
#include "exclusive_file.h"
#include "export/export_folders.h"
#include "export/folder_copy.h"
#include "file_fixtures.h"
#include "fs/error.h"
#include "fs/system_error.h"
#include "raw_paths.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace lumivo;

namespace {

using file_fixtures::read_file;
using file_fixtures::write_file;

// One entry of a fixture tree: a folder when it has no content. The empty path is the root.
struct Item {
    QString path;
    // Only nullopt means a folder; an empty QByteArray is an empty file, as for ".hidden" in the
    // sample tree.
    std::optional<QByteArray> content;
    // Permission bits; on Windows the read-only attribute stands for a missing owner-write bit.
    unsigned mode;
};

// The empty path gives the root itself without a slash at its end, so the root's own item can be
// made, stamped and described like the others.
QString at(const QString& root, const QString& relative) {
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

// Fills the bytes from a xorshift generator with a fixed start, so equal sizes give equal bytes on
// each run, and a failure can be repeated. The start must not be zero: shifts and XOR would keep
// it zero, and the content would be one long run of zeros.
QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// A module folder as the game ships it, with read-only parts, an empty file and folder,
// hidden and non-ASCII names, and a file larger than any single read buffer.
QList<Item> sample_tree() {
    // Each folder stands before its contents, because build_tree creates the items in this order
    // and finishes them in reverse. Quest/Languages/DE, for instance, is to be 0555 and would take
    // no file from an ordinary user once it has that mode. Data/big.bin ends 17 bytes after 3 MiB,
    // so its last piece doesn't fill a buffer of a round size.
    return {
        {"", std::nullopt, 0755},
        {"readme.txt", QByteArray("Hallo Welt\n"), 0644},
        {".hidden", QByteArray(), 0600},
        {"Quest", std::nullopt, 0755},
        {"Quest/run.sh", QByteArray("#!/bin/sh\nexit 0\n"), 0755},
        {"Quest/empty", std::nullopt, 0700},
        {"Quest/Languages", std::nullopt, 0750},
        {"Quest/Languages/DE", std::nullopt, 0555},
        {"Quest/Languages/DE/texts.xml",
         QByteArray("<root><strings><string id=\"a\" text=\"Guten Tag\"/></strings></root>"), 0444},
        {QString::fromUtf8("Quest/Languages/DE/Übersicht der Räume.xml"),
         QString::fromUtf8("<root><strings><string id=\"b\" text=\"Schlüssel\"/></strings></root>").toUtf8(),
         0640},
        {"Data", std::nullopt, 0711},
        {"Data/big.bin", noise(3 * 1024 * 1024 + 17), 0604},
    };
}

// Creates the items, then sets times and modes deepest first, so that read-only
// folders are finished after their contents.
void build_tree(const QString& root, const QList<Item>& items) {
    for (const Item& item : items) {
        const QString path = at(root, item.path);
        if (item.content) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
            QCOMPARE(file.write(*item.content), item.content->size());
        } else {
            QVERIFY2(QDir().mkpath(path), qPrintable(path));
        }
    }
    // Creating an entry changes the modification time of the folder above it, so no stamp is set
    // until everything exists. Each item is stamped with its own index, so that items mixed up by
    // the copy can be told apart.
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        QVERIFY2(file_fixtures::set_stamp(at(root, items[i].path), i, items[i].mode),
                 qPrintable(items[i].path));
}

// Gives one description for each item, keyed by its relative path, so that the table of the source
// and that of the copy can be compared as they are. Entries that aren't in items don't show here.
QHash<QString, QString> describe_items(const QString& root, const QList<Item>& items,
                                       file_fixtures::AccessTime access = file_fixtures::AccessTime::Shown) {
    QHash<QString, QString> described;
    for (const Item& item : items)
        described.insert(item.path, file_fixtures::describe(at(root, item.path), access));
    return described;
}

// The source paths that a copy failure lists, one entry per line after the lead sentence.
QStringList failed_paths(const QString& description) {
    // Each line has the form "path: reason" and is cut at the first colon followed by a space, so
    // a fixture's path must not hold that pair; a drive such as C:/ isn't cut. The list is sorted
    // because the order in which a copy meets its failures depends on the file system. With more
    // than ten failures, the closing line that counts the rest would be taken for a path too.
    QStringList lines = description.split(QLatin1Char('\n'));
    lines.removeFirst();
    QStringList paths;
    for (const QString& line : lines)
        paths.append(QDir::fromNativeSeparators(line.left(line.indexOf(QStringLiteral(": ")))));
    paths.sort();
    return paths;
}

// Returns the text of the failure, or an empty string when the copy went through. The CopyResult
// is dropped, so a test that wants the entries left out calls copy_tree itself.
QString copy_failure(const QString& source, const QString& target) {
    try {
        copy_tree(source, target);
    } catch (const Error& error) {
        return error.description();
    }
    return {};
}

// Gives every entry below root its owner's rights back, so that it can be deleted.
void make_removable(const QString& root) {
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        // The rights come before the listing, since a folder of mode 0 can't be read by an
        // ordinary user.
        file_fixtures::set_mode(folder, 0700);
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                QDir::Hidden | QDir::System)) {
            // A link is passed over: its target may lie outside root, or lead back up and keep
            // this loop from ending.
            if (info.isSymbolicLink())
                continue;
            if (info.isDir())
                folders.append(info.filePath());
            else
                file_fixtures::set_mode(info.filePath(), 0600);
        }
    }
}

} // namespace

class TestFolderCopy : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldCopyContentsTimesAndModes();
    void shouldLeaveSourceTreeUntouched();
    void shouldFollowLinksAndReportThoseThatCannotBeCopied_data();
    void shouldFollowLinksAndReportThoseThatCannotBeCopied();
    void shouldFailAtOnceAndCreateNothing_data();
    void shouldFailAtOnceAndCreateNothing();
    void shouldReportUnreadableEntriesAndCopyTheRest();
    void shouldCopyNamesThatAreNoText();
    void shouldCopyBelowAnyPathLength();
    void shouldFindItsWayBackFromADeepTreeBehindALink();
    void shouldRemoveALeftoverPartialCopyFirst();
    void shouldRefuseFoldersThatLinksMakeOne_data();
    void shouldRefuseFoldersThatLinksMakeOne();
    void shouldCopyAfreshAfterAnIncompleteCopy();
    void shouldNameAtMostTenFailedEntriesEachOnOneLine_data();
    void shouldNameAtMostTenFailedEntriesEachOnOneLine();
    void shouldLeaveOutEntriesThatAreNoFileOrFolder_data();
    void shouldLeaveOutEntriesThatAreNoFileOrFolder();
    void shouldFailAFileThatChangesWhileItIsCopied_data();
    void shouldFailAFileThatChangesWhileItIsCopied();
    void shouldFailAFolderThatChangesWhileItIsCopied_data();
    void shouldFailAFolderThatChangesWhileItIsCopied();
    void shouldFailWhenAFolderOfTheCopyIsReplaced_data();
    void shouldFailWhenAFolderOfTheCopyIsReplaced();
    void shouldKeepTheHolesOfASparseFile();
    void shouldSayFileTooLargeUnderAFileSizeLimit();

private:
    [[nodiscard]] QString source() const { return m_dir->filePath(QStringLiteral("Modules")); }
    [[nodiscard]] QString target() const { return m_dir->filePath(QStringLiteral("Modules_new")); }
    // The name is written out here as it must appear on disk, so a copy that used another name for
    // its unfinished folder would fail the tests that look here.
    [[nodiscard]] QString partial() const {
        return m_dir->filePath(QStringLiteral("Modules_new.lumivo-partial"));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderCopy::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Runs after failed rows too. A hook left by a test that ended early would refer to locals that
// are gone, so it is cleared before another copy can call it. The rights are given back before the
// reset, because closed or read-only folders would keep the temporary folder from being deleted.
void TestFolderCopy::cleanup() {
    set_copy_progress_hook({});
    make_removable(m_dir->path());
    m_dir.reset();
}

void TestFolderCopy::shouldCopyContentsTimesAndModes() {
    const QList<Item> items = sample_tree();
    build_tree(source(), items);
    // A check that fails inside build_tree returns from build_tree alone, so the test has to ask
    // for the failure and stop by itself.
    if (QTest::currentTestFailed())
        return;
    // What the file system kept of the times set: the copy must match it to the nanosecond
    // (to the 100 ns step on Windows).
    const QHash<QString, QString> expected = describe_items(source(), items);

    copy_tree(source(), target());

    QCOMPARE(describe_items(target(), items), expected);
    for (const Item& item : items) {
        if (item.content)
            QCOMPARE(read_file(at(target(), item.path)), *item.content);
    }
    // The table above covers the listed items alone; this comparison also catches an entry that
    // the copy has and the source doesn't.
    QCOMPARE(file_fixtures::entries_under(target()), file_fixtures::entries_under(source()));
}

void TestFolderCopy::shouldLeaveSourceTreeUntouched() {
    const QList<Item> items = sample_tree();
    build_tree(source(), items);
    if (QTest::currentTestFailed())
        return;
#ifdef Q_OS_WIN
    // Windows moves the access time of whatever is read or listed where its volume keeps
    // access times (Wine's host does), and no reader can stop that for CopyFileW.
    constexpr file_fixtures::AccessTime access = file_fixtures::AccessTime::Left;
#else
    constexpr file_fixtures::AccessTime access = file_fixtures::AccessTime::Shown;
#endif
    const QHash<QString, QString> before = describe_items(source(), items, access);

    copy_tree(source(), target());

    // Compared before the contents are read below, since the test's own reading could move an
    // access time.
    QCOMPARE(describe_items(source(), items, access), before);
    for (const Item& item : items) {
        if (item.content)
            QCOMPARE(read_file(at(source(), item.path)), *item.content);
    }
}

void TestFolderCopy::shouldFollowLinksAndReportThoseThatCannotBeCopied_data() {
    // Links are given as "path -> target"; ROOT stands for the source folder's absolute path.
    QTest::addColumn<QStringList>("links");
    // "failed" holds the paths the failure must name, and "copied_files" the files that must be
    // found in the copy where the source has them behind a link. Both are relative to the source
    // folder.
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QStringList>("copied_files");
    QTest::newRow("link to a file") << QStringList{"a/file_link -> ../c/file.txt"} << QStringList{}
                                    << QStringList{"a/file_link"};
    QTest::newRow("link to a folder")
        << QStringList{"a/folder_link -> ../c"} << QStringList{} << QStringList{"a/folder_link/file.txt"};
    QTest::newRow("absolute link to a sibling folder")
        << QStringList{"a/b/sibling -> ROOT/c"} << QStringList{} << QStringList{"a/b/sibling/file.txt"};
    QTest::newRow("broken link") << QStringList{"a/broken -> missing.txt"} << QStringList{"a/broken"}
                                 << QStringList{};
    // A link to a folder that is being copied at that moment would put the folder into itself
    // without end, so it counts as a failed entry. The rows that follow lead back in the same way
    // through a parent, the root, or the folder that holds both trees.
    QTest::newRow("link to its own folder")
        << QStringList{"a/b/self -> ."} << QStringList{"a/b/self"} << QStringList{};
    QTest::newRow("link to the parent folder")
        << QStringList{"a/b/up -> .."} << QStringList{"a/b/up"} << QStringList{};
    QTest::newRow("absolute link to the root")
        << QStringList{"a/b/root -> ROOT"} << QStringList{"a/b/root"} << QStringList{};
    // BASE stands for the folder that holds the source and receives the copy.
    QTest::newRow("link to the folder that receives the copy")
        << QStringList{"a/b/program -> BASE"} << QStringList{"a/b/program"} << QStringList{};
    // The link leads nowhere when it is made; its target comes into being with the copy itself.
    QTest::newRow("link to the copy being made")
        << QStringList{"a/partial -> BASE/Modules_new.lumivo-partial"} << QStringList{"a/partial"}
        << QStringList{};
    // Whether "c" is already in the copy when this link is met depends on the order of the
    // listing. The link must fail in both cases: as a broken one, or as one that leads into the
    // copy.
    QTest::newRow("link into the copy being made")
        << QStringList{"a/inside -> BASE/Modules_new.lumivo-partial/c"} << QStringList{"a/inside"}
        << QStringList{};
    QTest::newRow("link to the file system's root")
        << QStringList{"a/everything -> /"} << QStringList{"a/everything"} << QStringList{};
    // From a, a/b/to_c leads to c and is copied, but to_a inside it leads back to a, which is
    // still being copied, so a/b/to_c/to_a fails. From c it is the other way round: c/to_a is
    // copied, and c/to_a/b/to_c fails. Each link is thus followed once and refused one round
    // later.
    QTest::newRow("two links that lead into each other")
        << QStringList{"a/b/to_c -> ../../c", "c/to_a -> ../a"}
        << QStringList{"a/b/to_c/to_a", "c/to_a/b/to_c"}
        << QStringList{"a/b/to_c/file.txt", "c/to_a/b/deep.txt"};
}

void TestFolderCopy::shouldFollowLinksAndReportThoseThatCannotBeCopied() {
    QFETCH(QStringList, links);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, copied_files);
    const QStringList plain_files{"top.txt", "a/b/deep.txt", "c/file.txt"};
    for (const QString& file : plain_files)
        write_file(at(source(), file), file.toUtf8() + " Inhalt");
    if (QTest::currentTestFailed())
        return;
    for (const QString& link : links) {
        const QStringList parts = link.split(QStringLiteral(" -> "));
        const QString link_target = QString(parts[1])
                                        .replace(QStringLiteral("ROOT"), source())
                                        .replace(QStringLiteral("BASE"), m_dir->path());
        LUMIVO_MAKE_LINK(link_target, at(source(), parts[0]));
    }

    const QString failure = copy_failure(source(), target());

    // A copy that missed an entry stays under the partial folder's name.
    const QString copy = failed.isEmpty() ? target() : partial();
    if (failed.isEmpty()) {
        QCOMPARE(failure, QString());
    } else {
        QVERIFY(!failure.isEmpty());
        QVERIFY(!QFileInfo::exists(target()));
        QStringList expected;
        for (const QString& path : failed)
            expected.append(at(source(), path));
        expected.sort();
        QCOMPARE(failed_paths(failure), expected);
        for (const QString& path : failed)
            QVERIFY2(!QFileInfo::exists(at(copy, path)), qPrintable(path));
    }
    // The rest of the tree is copied in spite of a failure. Reading the source follows its links,
    // so a file behind a link is compared with the content the link leads to.
    for (const QString& file : plain_files + copied_files)
        QCOMPARE(read_file(at(copy, file)), read_file(at(source(), file)));
    // What was a link in the source must be a real file or folder here; a write through a link in
    // the copy would reach the link's target.
    for (const QString& path : file_fixtures::entries_under(copy))
        QVERIFY2(!QFileInfo(at(copy, path)).isSymbolicLink(), qPrintable(path));
}

void TestFolderCopy::shouldFailAtOnceAndCreateNothing_data() {
    QTest::addColumn<QString>("source_name");
    QTest::addColumn<QString>("target_name");
    QTest::addColumn<QString>("named_in_failure");
    QTest::newRow("source missing") << "Missing"
                                    << "Copy"
                                    << "Missing";
    QTest::newRow("source is a file") << "Modules/top.txt"
                                      << "Copy"
                                      << "Modules/top.txt";
    // The missing parent isn't created, and the message names the full target path, not the
    // parent.
    QTest::newRow("target's parent missing") << "Modules"
                                             << "None/Copy"
                                             << "None/Copy";
    // Even an empty folder of that name is refused and not filled.
    QTest::newRow("target exists") << "Modules"
                                   << "Existing"
                                   << "Existing";
}

void TestFolderCopy::shouldFailAtOnceAndCreateNothing() {
    QFETCH(QString, source_name);
    QFETCH(QString, target_name);
    QFETCH(QString, named_in_failure);
    write_file(at(source(), QStringLiteral("top.txt")), "oben");
    write_file(at(source(), QStringLiteral("sub/inner.txt")), "innen");
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("Existing"))));
    // Taken after the whole set-up, so that the comparison at the end also shows an unfinished
    // copy left behind.
    const QStringList before = file_fixtures::entries_under(m_dir->path());

    const QString failure = copy_failure(m_dir->filePath(source_name), m_dir->filePath(target_name));

    QVERIFY2(failure.contains(QDir::toNativeSeparators(m_dir->filePath(named_in_failure))),
             qPrintable(failure));
    // These failures come before any entry is copied, so the message is one line without a list of
    // entries.
    QVERIFY2(!failure.contains(QLatin1Char('\n')), qPrintable(failure));
    QCOMPARE(file_fixtures::entries_under(m_dir->path()), before);
}

void TestFolderCopy::shouldReportUnreadableEntriesAndCopyTheRest() {
    // Root can read files and enter folders of mode 0, so the closed entries below would be copied
    // and nothing would fail.
    LUMIVO_RUN_UNPRIVILEGED();
    write_file(at(source(), QStringLiteral("first.txt")), "eins");
    write_file(at(source(), QStringLiteral("locked.txt")), "geheim");
    write_file(at(source(), QStringLiteral("closed/inner.txt")), "innen");
    write_file(at(source(), QStringLiteral("open/last.txt")), "zwei");
#ifdef Q_OS_WIN
    // Windows has no read permission: a file is unreadable while another program holds it
    // open without sharing. No folder can be closed that way.
    const ExclusiveFile held(at(source(), QStringLiteral("locked.txt")));
    QVERIFY(held.is_open());
    const QStringList expected{at(source(), QStringLiteral("locked.txt"))};
    const QStringList copied{"closed", "closed/inner.txt", "first.txt", "open", "open/last.txt"};
#else
    QVERIFY(file_fixtures::set_mode(at(source(), QStringLiteral("locked.txt")), 0));
    QVERIFY(file_fixtures::set_mode(at(source(), QStringLiteral("closed")), 0));
    // The closed folder is named once, for itself. Its inner.txt can't be listed, so the failure
    // doesn't speak of it. The paths stand in sorted order, as failed_paths returns them.
    const QStringList expected{at(source(), QStringLiteral("closed")),
                               at(source(), QStringLiteral("locked.txt"))};
    const QStringList copied{"first.txt", "open", "open/last.txt"};
#endif

    const QString failure = copy_failure(source(), target());

    QCOMPARE(failed_paths(failure), expected);
    QVERIFY(!QFileInfo::exists(target()));
    // The copy goes on after a failed entry: what could be read is there, but under the unfinished
    // name, and neither locked.txt nor the closed folder has left anything.
    QCOMPARE(file_fixtures::entries_under(partial()), copied);
    QCOMPARE(read_file(at(partial(), QStringLiteral("first.txt"))), QByteArray("eins"));
    QCOMPARE(read_file(at(partial(), QStringLiteral("open/last.txt"))), QByteArray("zwei"));
}

void TestFolderCopy::shouldCopyNamesThatAreNoText() {
    QVERIFY(QDir().mkpath(source()));
    if (!raw_paths::keeps_names_that_are_no_text(source()))
        QSKIP("this file system keeps no name that is no text");
    // These names can't pass through a QString unchanged, so the test builds, reads and removes
    // the tree with native names and open folders instead of write_file and read_file.
    const NativeName folder_name = raw_paths::not_text("Gegenst", "nde");
    const NativeName file_name = raw_paths::not_text("K", "nig.xml");
    // The last argument lets chain create the folders. It is false for the copy further down, so
    // that a folder missing there makes the test fail instead of being created by it.
    const raw_paths::RawFolder folder = raw_paths::RawFolder::chain(source(), {folder_name}, true);
    QVERIFY(folder.is_open());
    QVERIFY(folder.write(file_name, "<a/>"));

    copy_tree(source(), target());

    const raw_paths::RawFolder copied = raw_paths::RawFolder::chain(target(), {folder_name}, false);
    QVERIFY(copied.is_open());
    QCOMPARE(copied.read(file_name), QByteArray("<a/>"));
    // Done here and not left to cleanup, which walks the tree by QString paths.
    raw_paths::remove_tree(m_dir->path());
}

void TestFolderCopy::shouldCopyBelowAnyPathLength() {
    QVERIFY(QDir().mkpath(source()));
    // The nested folders add up to a path longer than the system takes in one call. The file at
    // the end can be reached only from folder to folder, by the test as well as by the copy.
    const QList<NativeName> chain = raw_paths::long_chain(raw_paths::beyond_path_limit);
    const raw_paths::RawFolder folder = raw_paths::RawFolder::chain(source(), chain, true);
    QVERIFY(folder.is_open());
    QVERIFY(folder.write(native_name("deep.txt"), "unten"));
    // A short path beside the long chain shows that the copy also finishes what lies at the top.
    write_file(at(source(), "top.txt"), "oben");

    copy_tree(source(), target());

    const raw_paths::RawFolder copied = raw_paths::RawFolder::chain(target(), chain, false);
    QVERIFY(copied.is_open());
    QCOMPARE(copied.read(native_name("deep.txt")), QByteArray("unten"));
    QCOMPARE(read_file(at(target(), "top.txt")), QByteArray("oben"));
    raw_paths::remove_tree(m_dir->path());
}

void TestFolderCopy::shouldFindItsWayBackFromADeepTreeBehindALink() {
    // Far below the link, the folders above it are closed; going back up must not take ".." of
    // the link's target for the folder that holds the link.
    const QString holder = at(source(), "c1/c2/c3/c4/c5");
    // The order of a listing is the file system's, so ten files stand beside the link to make it
    // likely that some come after it. Those are copied once the copy has climbed back up from the
    // deep tree, and a wrong way back would lose them. Each holds its own letter, so files mixed
    // up would show too.
    QStringList siblings;
    for (char letter = 'a'; letter <= 'j'; ++letter) {
        siblings.append(QStringLiteral("%1.txt").arg(QLatin1Char(letter)));
        write_file(at(holder, siblings.last()), QByteArray(1, letter));
    }
    QVERIFY(QDir().mkpath(m_dir->filePath("Elsewhere")));
    const QList<NativeName> chain = raw_paths::long_chain(raw_paths::beyond_path_limit);
    const raw_paths::RawFolder folder =
        raw_paths::RawFolder::chain(m_dir->filePath("Elsewhere"), chain, true);
    QVERIFY(folder.is_open());
    QVERIFY(folder.write(native_name("deep.txt"), "unten"));
    LUMIVO_MAKE_LINK(m_dir->filePath("Elsewhere"), at(holder, "link"));

    copy_tree(source(), target());

    const QString copied_holder = at(target(), "c1/c2/c3/c4/c5");
    for (const QString& sibling : siblings)
        QCOMPARE(read_file(at(copied_holder, sibling)), read_file(at(holder, sibling)));
    // In the copy, "link" is an ordinary folder, so the way to deep.txt goes through c1 to c5,
    // then "link", then the whole long chain.
    QList<NativeName> copied_chain;
    for (const char* name : {"c1", "c2", "c3", "c4", "c5", "link"})
        copied_chain.append(native_name(QString::fromLatin1(name)));
    copied_chain += chain;
    const raw_paths::RawFolder copied = raw_paths::RawFolder::chain(target(), copied_chain, false);
    QVERIFY(copied.is_open());
    QCOMPARE(copied.read(native_name("deep.txt")), QByteArray("unten"));
    raw_paths::remove_tree(m_dir->path());
}

void TestFolderCopy::shouldRemoveALeftoverPartialCopyFirst() {
    const QList<Item> items = sample_tree();
    build_tree(source(), items);
    // What a killed copy leaves: a cut-off file, read-only folders, and a link that leads out.
    const QString partial = m_dir->filePath("Modules_new.lumivo-partial");
    // The source has a file at this path too, so a copy that kept what it found would end with the
    // cut-off text.
    write_file(at(partial, "Quest/Languages/DE/texts.xml"), "<root><str");
    write_file(m_dir->filePath("Elsewhere/keep.txt"), "bleibt");
    // Where the system makes no links, the case goes on without one.
    const bool linked = file_fixtures::make_link(m_dir->filePath("Elsewhere"), at(partial, "Quest/out"));
#ifndef Q_OS_WIN
    // Without the link, the last check of this test would prove nothing, so on Unix it is
    // required.
    QVERIFY(linked);
#else
    Q_UNUSED(linked);
#endif
    // Set last, because a 0555 folder takes no new entries from an ordinary user. For the same
    // reason its contents can't be deleted as it stands: the copy has to give itself the right to
    // write first.
    for (const char* folder : {"Quest/Languages/DE", "Quest/Languages", "Quest"})
        QVERIFY(file_fixtures::set_mode(at(partial, folder), 0555));
    if (QTest::currentTestFailed())
        return;

    copy_tree(source(), target());

    QVERIFY(!QFileInfo::exists(partial));
    QCOMPARE(file_fixtures::entries_under(target()), file_fixtures::entries_under(source()));
    QCOMPARE(read_file(at(target(), "Quest/Languages/DE/texts.xml")),
             read_file(at(source(), "Quest/Languages/DE/texts.xml")));
    // The removal must take away the link and not what it leads to; keep.txt lies outside the
    // unfinished copy.
    QCOMPARE(read_file(m_dir->filePath("Elsewhere/keep.txt")), QByteArray("bleibt"));
}

void TestFolderCopy::shouldRefuseFoldersThatLinksMakeOne_data() {
    // Links are given as "name -> target", relative to the folder beside the program.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("refused");
    QTest::newRow("copy not there yet") << QStringList{} << false;
    QTest::newRow("copy links to a folder of its own") << QStringList{"Modules_new -> Other"} << false;
    QTest::newRow("copy links to the game's folder") << QStringList{"Modules_new -> Modules"} << true;
    QTest::newRow("copy links into the game's folder") << QStringList{"Modules_new -> Modules/Quest"} << true;
    // The copy is then the program folder itself, which holds the game's folder, so the two
    // overlap although neither link names the other folder.
    QTest::newRow("copy links to the folder that holds the game's")
        << QStringList{"Modules_new -> ."} << true;
    // Modules is Other/Modules and Modules_new is Other: the game's folder lies inside the copy
    // once both links are followed, which the two plain names don't show.
    QTest::newRow("game's folder links to a folder inside the copy")
        << QStringList{"Modules -> Other/Modules", "Modules_new -> Other"} << true;
    // Modules_new doesn't exist in this row, yet its place is inside the program folder, which
    // Modules now leads to. The check must therefore work for a copy that isn't there.
    QTest::newRow("game's folder links to the program folder") << QStringList{"Modules -> ."} << true;
}

void TestFolderCopy::shouldRefuseFoldersThatLinksMakeOne() {
    QFETCH(QStringList, links);
    QFETCH(bool, refused);
    const QString base = m_dir->path();
    for (const char* folder : {"Other/Modules/Quest", "Real/Quest"})
        QVERIFY(QDir().mkpath(at(base, folder)));
    // Unless the row links Modules itself, it becomes a link to Real, so the accepted rows go
    // through a link as well. The space in "Modules " keeps a link named Modules_new from
    // matching.
    const bool game_linked = std::any_of(links.cbegin(), links.cend(),
                                         [](const QString& link) { return link.startsWith("Modules "); });
    if (!game_linked)
        LUMIVO_MAKE_LINK(at(base, "Real"), at(base, "Modules"));
    for (const QString& link : links) {
        const QStringList parts = link.split(QStringLiteral(" -> "));
        LUMIVO_MAKE_LINK(parts[1], at(base, parts[0]));
    }

    const ExportFolders folders = export_folders(base);
    QString description;
    try {
        (void)folders.check_apart();
    } catch (const Error& error) {
        description = error.description();
    }

    QCOMPARE(!description.isEmpty(), refused);
    // Only the ending is compared, since the folders named before it differ from row to row.
    if (refused)
        QVERIFY2(description.endsWith(QStringLiteral("Soubory hry se nikdy nepřepisují.")),
                 qPrintable(description));
}

void TestFolderCopy::shouldCopyAfreshAfterAnIncompleteCopy() {
    write_file(at(source(), "Quest/texts.xml"), "<a/>");
    LUMIVO_MAKE_LINK(QStringLiteral("missing"), at(source(), "Quest/broken"));

    QVERIFY(!copy_failure(source(), target()).isEmpty());
    QVERIFY(!QFileInfo::exists(target()));
    QVERIFY(QFileInfo::exists(at(partial(), "Quest/texts.xml")));

    // Between the two copies the source loses the link that failed and gains a file. The second
    // copy must show both changes and leave nothing under the unfinished name.
    QVERIFY(QFile::remove(at(source(), "Quest/broken")));
    write_file(at(source(), "Quest/later.xml"), "<b/>");
    const CopyResult result = copy_tree(source(), target());

    QVERIFY(result.left_out.isEmpty());
    QVERIFY(!QFileInfo::exists(partial()));
    QCOMPARE(file_fixtures::entries_under(target()), file_fixtures::entries_under(source()));
    QCOMPARE(read_file(at(target(), "Quest/later.xml")), QByteArray("<b/>"));
}

void TestFolderCopy::shouldNameAtMostTenFailedEntriesEachOnOneLine_data() {
    // Each name becomes a broken link in the source.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("shown_names");
    QTest::addColumn<QString>("last_line");
    // numbered(3) gives broken00, broken01 and broken02: the number is written in base 10, two
    // places wide and filled up with "0".
    const auto numbered = [](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("broken%1").arg(i, 2, 10, QLatin1Char('0')));
        return names;
    };
    QTest::newRow("one") << numbered(1) << numbered(1) << QString();
    QTest::newRow("ten") << numbered(10) << numbered(10) << QString();
    // Ten entries are named and 11 - 10 = 1 is counted. Which ten are named is left open, so
    // shown_names is empty and the number of lines is checked instead.
    QTest::newRow("eleven") << numbered(11) << QStringList() << QStringLiteral("… a další: 1");
    QTest::newRow("thirty") << numbered(30) << QStringList() << QStringLiteral("… a další: 20");
    // These characters change the order in which text is displayed, so a name could look like
    // another one or disturb the rest of its line. The message shows each as its code point in
    // angle brackets.
    QTest::newRow("names with bidirectional controls")
        << QStringList{QString::fromUtf8("fifo-rtl\u202Eexe.txt"), QString::fromUtf8("a\u2066b\u2069c"),
                       QString::fromUtf8("\u061Cd\u200Ee\u200F"),
                       QString::fromUtf8("f\u202Ag\u202Bh\u202Ci\u202Dj")}
        << QStringList{"fifo-rtl<U+202E>exe.txt", "a<U+2066>b<U+2069>c", "<U+061C>d<U+200E>e<U+200F>",
                       "f<U+202A>g<U+202B>h<U+202C>i<U+202D>j"}
        << QString();
#ifndef Q_OS_WIN
    // A raw line break in a name would split its entry over two lines. Control characters are
    // shown by their Unicode pictures, a line feed as U+240A for instance, and the line separator
    // U+2028 as the newline symbol U+2424. Windows allows no control characters in file names.
    QTest::newRow("names with line breaks and control characters")
        << QStringList{"two\nlines", "carriage\rreturn", "bell\a", QString::fromUtf8("next\u2028line")}
        << QStringList{QString::fromUtf8("two\u240Alines"), QString::fromUtf8("carriage\u240Dreturn"),
                       QString::fromUtf8("bell\u2407"), QString::fromUtf8("next\u2424line")}
        << QString();
#endif
}

void TestFolderCopy::shouldNameAtMostTenFailedEntriesEachOnOneLine() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, shown_names);
    QFETCH(QString, last_line);
    write_file(at(source(), "texts.xml"), "<a/>");
    for (const QString& name : names)
        LUMIVO_MAKE_LINK(QStringLiteral("missing"), at(source(), name));

    const QStringList lines = copy_failure(source(), target()).split(QLatin1Char('\n'));

    const qsizetype listed = std::min<qsizetype>(names.size(), 10);
    // The lead sentence, the named entries, and one more line when some are left over: 10 names
    // give 1 + 10 = 11 lines, 11 names give 1 + 10 + 1 = 12, and 30 names also give 12.
    QCOMPARE(lines.size(), 1 + listed + (last_line.isEmpty() ? 0 : 1));
    QCOMPARE(lines.first(), QStringLiteral("Tyto položky se nepodařilo zkopírovat:"));
    for (qsizetype i = 1; i <= listed; ++i)
        QVERIFY2(lines[i].startsWith(QDir::toNativeSeparators(source())), qPrintable(lines[i]));
    if (!last_line.isEmpty())
        QCOMPARE(lines.last(), last_line);
    for (const QString& shown : shown_names) {
        // With the colon and space after it, the text matches only where the shown name ends, so a
        // name with something added wouldn't pass.
        const QString line = QDir::toNativeSeparators(at(source(), shown)) + QStringLiteral(": ");
        QVERIFY2(lines.filter(line).size() == 1, qPrintable(shown));
    }
    QVERIFY(!QFileInfo::exists(target()));
}

void TestFolderCopy::shouldLeaveOutEntriesThatAreNoFileOrFolder_data() {
    // Entries are given as "fifo path", "socket path", "device path" or "link path -> target".
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("left_out");
    QTest::newRow("fifo") << QStringList{"fifo Quest/pipe"} << QStringList{"Quest/pipe"};
    QTest::newRow("socket") << QStringList{"socket sock"} << QStringList{"sock"};
    QTest::newRow("device") << QStringList{"device Quest/null"} << QStringList{"Quest/null"};
    // A link is judged by what it leads to, so the link and the fifo are both left out.
    // "Quest/to_pipe" comes first because the sorting puts capital letters before small ones.
    QTest::newRow("link to a fifo") << QStringList{"fifo pipe", "link Quest/to_pipe -> ../pipe"}
                                    << QStringList{"Quest/to_pipe", "pipe"};
    QTest::newRow("fifo with a line break in its name")
        << QStringList{"fifo Quest/two\nlines"} << QStringList{QString::fromUtf8("Quest/two\u240Alines")};
    // Two more than the text names: the result must list all twelve, while the text made from it
    // stops at ten.
    QStringList twelve_entries;
    QStringList twelve_left_out;
    for (int i = 0; i < 12; ++i) {
        twelve_left_out.append(QStringLiteral("Quest/pipe%1").arg(i, 2, 10, QLatin1Char('0')));
        twelve_entries.append(QStringLiteral("fifo ") + twelve_left_out.last());
    }
    QTest::newRow("twelve fifos") << twelve_entries << twelve_left_out;
}

void TestFolderCopy::shouldLeaveOutEntriesThatAreNoFileOrFolder() {
#ifdef Q_OS_WIN
    QSKIP("Windows has no fifos, sockets or devices to put into a folder");
#else
    QFETCH(QStringList, entries);
    QFETCH(QStringList, left_out);
    write_file(at(source(), "Quest/texts.xml"), "<a/>");
    std::vector<int> sockets;
    // Closes the sockets on each way out of the test, also when a check or a skip returns early.
    const auto close_sockets = qScopeGuard([&sockets] {
        for (const int socket : sockets)
            ::close(socket);
    });
    for (const QString& entry : entries) {
        // "link Quest/to_pipe -> ../pipe" gives the kind "link", the path Quest/to_pipe and, in
        // the last branch, the target ../pipe. The other kinds have no arrow, so the whole rest is
        // the path. Cutting at the first space alone keeps later spaces in the rest.
        const QString kind = entry.section(QLatin1Char(' '), 0, 0);
        const QString rest = entry.section(QLatin1Char(' '), 1);
        const QByteArray path = QFile::encodeName(at(source(), rest.section(QStringLiteral(" -> "), 0, 0)));
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        } else if (kind == QLatin1String("device")) {
            if (::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("only root makes devices");
        } else if (kind == QLatin1String("socket")) {
            sockets.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path is a short array of fixed length, and a temporary folder's path can be
            // long. The size must be strictly smaller, so that at least one of the zero bytes set
            // above stays behind the path and ends it.
            QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            // bind is what puts the socket's entry into the folder; the call to socket alone
            // leaves no trace there.
            QCOMPARE(::bind(sockets.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else {
            LUMIVO_MAKE_LINK(rest.section(QStringLiteral(" -> "), 1), QFile::decodeName(path));
        }
    }

    CopyResult result;
    // An entry left out must not make the copy fail. It is reported in the result, and the copy
    // still takes its final name.
    try {
        result = copy_tree(source(), target());
    } catch (const Error& error) {
        QFAIL(qPrintable(error.description()));
    }

    // The result holds the full list, however long, with line breaks in names already replaced by
    // visible signs.
    QStringList reported = result.left_out;
    reported.sort();
    QCOMPARE(reported, left_out);
    QCOMPARE(read_file(at(target(), "Quest/texts.xml")), QByteArray("<a/>"));
    QCOMPARE(file_fixtures::entries_under(target()), (QStringList{"Quest", "Quest/texts.xml"}));
    const QStringList lines = left_out_text(result).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(),
             QStringLiteral("Vynecháno položek (nejsou soubor ani složka): %1").arg(left_out.size()));
    const qsizetype listed = std::min<qsizetype>(left_out.size(), 10);
    // Twelve entries give 1 + 10 + 1 = 13 lines, and the last one counts 12 - 10 = 2 more; a
    // single entry gives 2 lines.
    QCOMPARE(lines.size(), 1 + listed + (left_out.size() > 10 ? 1 : 0));
    for (qsizetype i = 1; i <= listed; ++i)
        QVERIFY2(left_out.contains(lines[i]), qPrintable(lines[i]));
    if (left_out.size() > 10)
        QCOMPARE(lines.last(), QStringLiteral("… a další: %1").arg(left_out.size() - 10));
#endif
}

void TestFolderCopy::shouldFailAFileThatChangesWhileItIsCopied_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("grows") << "grows";
    QTest::newRow("is cut to nothing") << "is cut to nothing";
    QTest::newRow("is rewritten with the same size") << "is rewritten with the same size";
}

void TestFolderCopy::shouldFailAFileThatChangesWhileItIsCopied() {
    QFETCH(QString, change);
    const QString file = at(source(), "texts.xml");
    // The file must be large enough for the copy to report progress before it is done with it;
    // otherwise the hook below would have no chance to change it.
    const QByteArray content = noise(256 * 1024);
    write_file(file, content);
    // Long before the copy, so that a rewrite shows in the modification time.
    QVERIFY(file_fixtures::set_stamp(file, 0, 0644));
    bool changed = false;
    set_copy_progress_hook([&] {
        // The hook can be called several times, but the change is to be made once. "changed" is
        // set to true first and then to whether the change worked, so an attempt that failed is
        // repeated at the next call.
        if (std::exchange(changed, true))
            return;
        QFile writer(file);
        if (change == QLatin1String("grows")) {
            changed = writer.open(QIODevice::Append) && writer.write("mehr") == 4;
        } else if (change == QLatin1String("is cut to nothing")) {
            changed = writer.open(QIODevice::WriteOnly | QIODevice::Truncate);
        } else {
            QByteArray rewritten = content;
            // One byte differs and the size stays the same, so comparing sizes wouldn't reveal the
            // change; the modification time does.
            rewritten[0] = char(~rewritten[0]);
            changed = writer.open(QIODevice::ReadWrite) && writer.write(rewritten) == rewritten.size();
        }
    });

    const QString failure = copy_failure(source(), target());
    set_copy_progress_hook({});

#ifdef Q_OS_WIN
    if (!changed)
        QSKIP("Windows's copy holds the file against writers here");
#endif
    QVERIFY(changed);
    QCOMPARE(failure,
             QStringLiteral("Tyto položky se nepodařilo zkopírovat:\n%1: soubor se během kopírování změnil")
                 .arg(QDir::toNativeSeparators(file)));
    QVERIFY(!QFileInfo::exists(target()));
    // The changed file was the only entry, and no half-written copy of it may stay, not even in
    // the unfinished folder.
    QCOMPARE(file_fixtures::entries_under(partial()), QStringList());
}

void TestFolderCopy::shouldFailAFolderThatChangesWhileItIsCopied_data() {
    // "first" is the folder the copy enters first, "second" the one it lists after it.
    QTest::addColumn<QString>("change");
    // The file is in the source at all times. Yet a copy that listed "first" before the move and
    // lists "second" after it would find the file in neither, and would miss it without any read
    // failing.
    QTest::newRow("a file moves from the folder not yet listed into the one listed")
        << "second/from_second.txt -> first/from_second.txt";
    QTest::newRow("a file is added to the folder being copied") << "+ first/added.txt";
    QTest::newRow("a file is added to the root") << "+ added.txt";
}

void TestFolderCopy::shouldFailAFolderThatChangesWhileItIsCopied() {
    QFETCH(QString, change);
    // Each folder gets a file large enough for the hook to run while the copy is still inside it,
    // and a small file that can be moved to the other folder.
    for (const char* folder : {"P", "Q"}) {
        write_file(at(source(), QStringLiteral("%1/content.bin").arg(folder)), noise(256 * 1024));
        write_file(at(source(), QStringLiteral("%1/from_%1.txt").arg(folder)), "unterwegs");
    }
    // Long before the copy, so that any change shows in the folders' modification times.
    for (const char* folder : {"P", "Q", ""})
        QVERIFY(file_fixtures::set_stamp(at(source(), folder), 0, 0755));
    bool changed = false;
    QString first;
    set_copy_progress_hook([&] {
        // "first" also records that the hook has run, so the change is made once.
        if (!first.isEmpty())
            return;
        // The copy is inside the first folder it entered; the other one is not listed yet.
        first = QFileInfo::exists(at(partial(), "P")) ? QStringLiteral("P") : QStringLiteral("Q");
        const QString second = first == QLatin1String("P") ? QStringLiteral("Q") : QStringLiteral("P");
        // If the copy entered P first, "second/from_second.txt" becomes Q/from_Q.txt below the
        // source, and "first/from_second.txt" becomes P/from_Q.txt. One row thus fits whichever
        // order the file system lists.
        const auto resolved = [&](QString path) {
            return at(source(),
                      path.replace(QStringLiteral("first"), first).replace(QStringLiteral("second"), second));
        };
        if (change.startsWith(QLatin1String("+ "))) {
            QFile added(resolved(change.mid(2)));
            changed = added.open(QIODevice::WriteOnly) && added.write("neu") == 3;
        } else {
            const QStringList paths = change.split(QStringLiteral(" -> "));
            // The file exists all the time, under one name or the other.
            changed = QFile::rename(resolved(paths[0]), resolved(paths[1]));
        }
    });

    const QString failure = copy_failure(source(), target());
    set_copy_progress_hook({});

#ifdef Q_OS_WIN
    if (first.isEmpty())
        QSKIP("this system's copy reported no progress between the pieces of a file (Wine's reports none)");
#endif
    QVERIFY(changed);
    QVERIFY2(!QFileInfo::exists(target()), qPrintable(file_fixtures::entries_under(target()).join(' ')));
    QVERIFY2(failure.startsWith(QStringLiteral("Tyto položky se nepodařilo zkopírovat:\n")),
             qPrintable(failure));
    // Only the beginning and the end of the text are fixed: the folder named depends on the order
    // of the listing, and a move changes two folders.
    QVERIFY2(failure.endsWith(QStringLiteral(": složka se během kopírování změnila")), qPrintable(failure));
}

void TestFolderCopy::shouldFailWhenAFolderOfTheCopyIsReplaced_data() {
    // "folder" is the folder of the copy being filled, "copy" the copy's own folder.
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QString>("by");
    // Here the name leads somewhere at each moment, first to the folder and then to the link, so a
    // copy that merely looks whether the name is still there notices nothing.
    QTest::newRow("folder exchanged with a link to the game's folder") << "folder"
                                                                       << "exchanged link";
    QTest::newRow("folder moved away, a link to the game's folder in its place") << "folder"
                                                                                 << "link";
    QTest::newRow("folder moved away, an empty folder in its place") << "folder"
                                                                     << "empty folder";
    QTest::newRow("copy exchanged with a link to the game's folder") << "copy"
                                                                     << "exchanged link";
    QTest::newRow("copy moved away, an empty folder in its place") << "copy"
                                                                   << "empty folder";
}

void TestFolderCopy::shouldFailWhenAFolderOfTheCopyIsReplaced() {
#ifdef Q_OS_WIN
    QSKIP("on Windows neither an open folder nor a folder above it can be moved");
#else
    QFETCH(QString, replaced);
    QFETCH(QString, by);
    // Two files in the same folder, so that the copy still has work to do there after the change
    // made during the first one.
    write_file(at(source(), "Quest/de/texts.xml"), noise(256 * 1024));
    write_file(at(source(), "Quest/de/more.xml"), noise(256 * 1024));
    const QStringList game_entries = file_fixtures::entries_under(source());
    // The copy's folder, and the game's folder that a link in its place would lead to.
    const QString copied = replaced == QLatin1String("folder") ? at(partial(), "Quest") : partial();
    const QString game = replaced == QLatin1String("folder") ? at(source(), "Quest") : source();
    const QString aside = m_dir->filePath("aside");
    bool done = false;
    set_copy_progress_hook([&] {
        if (std::exchange(done, true))
            return;
        const QByteArray from = QFile::encodeName(copied);
        const QByteArray away = QFile::encodeName(aside);
        if (by == QLatin1String("exchanged link")) {
            // The link is made under the other name first and then swapped with the folder in one
            // step. Afterwards the folder being filled is called "aside", and its old name leads
            // to the game's folder.
            done = ::symlink(QFile::encodeName(game).constData(), away.constData()) == 0 &&
                   ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, away.constData(), RENAME_EXCHANGE) == 0;
        } else if (by == QLatin1String("link")) {
            // Two steps, between which the name is missing for a moment.
            done = ::rename(from.constData(), away.constData()) == 0 &&
                   ::symlink(QFile::encodeName(game).constData(), from.constData()) == 0;
        } else {
            // The new folder is real but empty. A copy that took it for its own would be given its
            // final name without the files written before.
            done = ::rename(from.constData(), away.constData()) == 0 && ::mkdir(from.constData(), 0755) == 0;
        }
    });

    const QString failure = copy_failure(source(), target());
    set_copy_progress_hook({});

    if (!done && by == QLatin1String("exchanged link") && errno == EINVAL)
        QSKIP("this file system can't exchange two names");
    QVERIFY(done);
    QVERIFY2(!failure.isEmpty(), qPrintable(file_fixtures::entries_under(target()).join(' ')));
    QVERIFY2(failure.contains(
                 QStringLiteral(": složka kopie byla během kopírování nahrazena jinou složkou nebo odkazem")),
             qPrintable(failure));
    // The link is asked for separately, because exists() follows links and is false for one that
    // leads nowhere.
    QVERIFY(!QFileInfo::exists(target()) && !QFileInfo(target()).isSymbolicLink());
    // The game's folder has the same entries as before, so nothing was added or removed through
    // the link.
    QCOMPARE(file_fixtures::entries_under(source()), game_entries);
#endif
}

void TestFolderCopy::shouldKeepTheHolesOfASparseFile() {
#ifdef Q_OS_WIN
    QSKIP("the copy leaves holes on Windows to CopyFileExW");
#else
    // Data, a hole of 32 MiB, data, and a hole at the end.
    const QString file = at(source(), "sparse.bin");
    // Makes the folder as well as the file, which QFile::open below wouldn't do.
    write_file(file, "");
    constexpr qint64 size = qint64(48) << 20;
    {
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::ReadWrite));
        QCOMPARE(sparse.write(noise(4096)), 4096);
        // Writing beyond the end leaves a hole from 4 KiB up to 32 MiB. The second 4 KiB of data
        // follow, and the resize adds the last hole, of nearly 16 MiB, up to 48 MiB.
        QVERIFY(sparse.seek(qint64(32) << 20));
        QCOMPARE(sparse.write(noise(4096)), 4096);
        QVERIFY(sparse.resize(size));
    }
    struct stat source_info {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &source_info), 0);
    // st_blocks counts units of 512 bytes. The 8 KiB of data need about 16 of them; if the file
    // takes up 24 MiB or more, the holes were filled in and the test could show nothing.
    if (qint64(source_info.st_blocks) * 512 >= size / 2)
        QSKIP("this file system stores holes as data");

    copy_tree(source(), target());

    const QString copy = at(target(), "sparse.bin");
    struct stat copy_info {};
    QCOMPARE(::stat(QFile::encodeName(copy).constData(), &copy_info), 0);
    // No data follows the hole at the end, so a copy that moved just the data would come out
    // short; the size shows it.
    QCOMPARE(qint64(copy_info.st_size), size);
    // The content alone can't tell a hole from zeros, since a hole reads as zeros. The space taken
    // up can: written zeros would need more blocks than the source has.
    QVERIFY2(
        copy_info.st_blocks <= source_info.st_blocks,
        qPrintable(QStringLiteral("%1 blocks for %2").arg(copy_info.st_blocks).arg(source_info.st_blocks)));
    QCOMPARE(read_file(copy), read_file(file));
#endif
}

void TestFolderCopy::shouldSayFileTooLargeUnderAFileSizeLimit() {
#ifdef Q_OS_WIN
    QSKIP("Windows has no file-size limit for a process");
#else
    write_file(at(source(), "big.bin"), noise(256 * 1024));
    QVERIFY(QDir().mkpath(m_dir->filePath("data")));
    // The limit would also hold for this test's own writes, so the export runs as a process of its
    // own. The modifier is called in the child before the program starts, and the program takes
    // the limit over.
    QProcess export_run;
    export_run.setChildProcessModifier([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // 64 KiB is a quarter of the 256 KiB file, so the copy fails partway through it. Only the
        // soft limit is lowered.
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    export_run.start(QStringLiteral(LUMIVO_DEV_PROGRAM),
                     {QStringLiteral("export"), m_dir->path(), m_dir->filePath("data")});
    QVERIFY(export_run.waitForFinished(60000));

    const QString errors = QString::fromUtf8(export_run.readAllStandardError());
    // A write beyond the limit also raises SIGXFSZ, which by default ends a process. A normal exit
    // with code 1 shows that the program got the error from the write and reported it instead.
    QCOMPARE(export_run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(export_run.exitCode(), 1);
    // The whole error output is compared, so nothing else may be printed there. The reason is the
    // system's text for EFBIG, and the path is that of the source file, not of its copy.
    QCOMPARE(errors, QStringLiteral("Nepodařilo se vytvořit kopii Modules_new: Tyto položky se nepodařilo "
                                    "zkopírovat:\n%1: %2\n")
                         .arg(QDir::toNativeSeparators(at(source(), "big.bin")), system_error_text(EFBIG)));
    QVERIFY(!QFileInfo::exists(target()));
#endif
}

QTEST_GUILESS_MAIN(TestFolderCopy)
#include "test_folder_copy.moc"
