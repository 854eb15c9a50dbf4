#include "data/error.h"
#include "exclusive_file.h"
#include "export/export_folders.h"
#include "export/folder_copy.h"
#include "file_fixtures.h"
#include "raw_paths.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace lumivo;

namespace {

// One entry of a fixture tree: a folder when it has no content. The empty path is the root.
struct Item {
    QString path;
    std::optional<QByteArray> content;
    // Permission bits; on Windows the read-only attribute stands for a missing owner-write bit.
    unsigned mode;
};

QString at(const QString& root, const QString& relative) {
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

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
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        QVERIFY2(file_fixtures::set_stamp(at(root, items[i].path), i, items[i].mode),
                 qPrintable(items[i].path));
}

void write_file(const QString& path, const QByteArray& content) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QHash<QString, QString> describe_items(const QString& root, const QList<Item>& items,
                                       file_fixtures::AccessTime access = file_fixtures::AccessTime::Shown) {
    QHash<QString, QString> described;
    for (const Item& item : items)
        described.insert(item.path, file_fixtures::describe(at(root, item.path), access));
    return described;
}

// The source paths that a copy failure lists, one entry per line after the lead sentence.
QStringList failed_paths(const QString& description) {
    QStringList lines = description.split(QLatin1Char('\n'));
    lines.removeFirst();
    QStringList paths;
    for (const QString& line : lines)
        paths.append(QDir::fromNativeSeparators(line.left(line.indexOf(QStringLiteral(": ")))));
    paths.sort();
    return paths;
}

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
        file_fixtures::set_mode(folder, 0700);
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                                QDir::Hidden | QDir::System)) {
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

private:
    [[nodiscard]] QString source() const { return m_dir->filePath(QStringLiteral("Modules")); }
    [[nodiscard]] QString target() const { return m_dir->filePath(QStringLiteral("Modules_new")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderCopy::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFolderCopy::cleanup() {
    make_removable(m_dir->path());
    m_dir.reset();
}

void TestFolderCopy::shouldCopyContentsTimesAndModes() {
    const QList<Item> items = sample_tree();
    build_tree(source(), items);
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

    QCOMPARE(describe_items(source(), items, access), before);
    for (const Item& item : items) {
        if (item.content)
            QCOMPARE(read_file(at(source(), item.path)), *item.content);
    }
}

void TestFolderCopy::shouldFollowLinksAndReportThoseThatCannotBeCopied_data() {
    // Links are given as "path -> target"; ROOT stands for the source folder's absolute path.
    QTest::addColumn<QStringList>("links");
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
    QTest::newRow("link to its own folder")
        << QStringList{"a/b/self -> ."} << QStringList{"a/b/self"} << QStringList{};
    QTest::newRow("link to the parent folder")
        << QStringList{"a/b/up -> .."} << QStringList{"a/b/up"} << QStringList{};
    QTest::newRow("absolute link to the root")
        << QStringList{"a/b/root -> ROOT"} << QStringList{"a/b/root"} << QStringList{};
    // BASE stands for the folder that holds the source and receives the copy.
    QTest::newRow("link to the folder that receives the copy")
        << QStringList{"a/b/program -> BASE"} << QStringList{"a/b/program"} << QStringList{};
    QTest::newRow("link to the copy being made")
        << QStringList{"a/partial -> BASE/Modules_new.lumivo-partial"} << QStringList{"a/partial"}
        << QStringList{};
    QTest::newRow("link into the copy being made")
        << QStringList{"a/inside -> BASE/Modules_new.lumivo-partial/c"} << QStringList{"a/inside"}
        << QStringList{};
    QTest::newRow("link to the file system's root")
        << QStringList{"a/everything -> /"} << QStringList{"a/everything"} << QStringList{};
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

    if (failed.isEmpty()) {
        QCOMPARE(failure, QString());
    } else {
        QVERIFY(!failure.isEmpty());
        QStringList expected;
        for (const QString& path : failed)
            expected.append(at(source(), path));
        expected.sort();
        QCOMPARE(failed_paths(failure), expected);
        for (const QString& path : failed)
            QVERIFY2(!QFileInfo::exists(at(target(), path)), qPrintable(path));
    }
    for (const QString& file : plain_files + copied_files)
        QCOMPARE(read_file(at(target(), file)), read_file(at(source(), file)));
    for (const QString& path : file_fixtures::entries_under(target()))
        QVERIFY2(!QFileInfo(at(target(), path)).isSymbolicLink(), qPrintable(path));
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
    QTest::newRow("target's parent missing") << "Modules"
                                             << "None/Copy"
                                             << "None/Copy";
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
    const QStringList before = file_fixtures::entries_under(m_dir->path());

    const QString failure = copy_failure(m_dir->filePath(source_name), m_dir->filePath(target_name));

    QVERIFY2(failure.contains(QDir::toNativeSeparators(m_dir->filePath(named_in_failure))),
             qPrintable(failure));
    QVERIFY2(!failure.contains(QLatin1Char('\n')), qPrintable(failure));
    QCOMPARE(file_fixtures::entries_under(m_dir->path()), before);
}

void TestFolderCopy::shouldReportUnreadableEntriesAndCopyTheRest() {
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
    const QStringList expected{at(source(), QStringLiteral("closed")),
                               at(source(), QStringLiteral("locked.txt"))};
    const QStringList copied{"first.txt", "open", "open/last.txt"};
#endif

    const QString failure = copy_failure(source(), target());

    QCOMPARE(failed_paths(failure), expected);
    QCOMPARE(file_fixtures::entries_under(target()), copied);
    QCOMPARE(read_file(at(target(), QStringLiteral("first.txt"))), QByteArray("eins"));
    QCOMPARE(read_file(at(target(), QStringLiteral("open/last.txt"))), QByteArray("zwei"));
}

void TestFolderCopy::shouldCopyNamesThatAreNoText() {
    QVERIFY(QDir().mkpath(source()));
    if (!raw_paths::keeps_names_that_are_no_text(source()))
        QSKIP("this file system keeps no name that is no text");
    const NativeName folder_name = raw_paths::not_text("Gegenst", "nde");
    const NativeName file_name = raw_paths::not_text("K", "nig.xml");
    const raw_paths::RawFolder folder = raw_paths::RawFolder::chain(source(), {folder_name}, true);
    QVERIFY(folder.is_open());
    QVERIFY(folder.write(file_name, "<a/>"));

    copy_tree(source(), target());

    const raw_paths::RawFolder copied = raw_paths::RawFolder::chain(target(), {folder_name}, false);
    QVERIFY(copied.is_open());
    QCOMPARE(copied.read(file_name), QByteArray("<a/>"));
    raw_paths::remove_tree(m_dir->path());
}

void TestFolderCopy::shouldCopyBelowAnyPathLength() {
    QVERIFY(QDir().mkpath(source()));
    const QList<NativeName> chain = raw_paths::long_chain(raw_paths::beyond_path_limit);
    const raw_paths::RawFolder folder = raw_paths::RawFolder::chain(source(), chain, true);
    QVERIFY(folder.is_open());
    QVERIFY(folder.write(native_name("deep.txt"), "unten"));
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
    write_file(at(partial, "Quest/Languages/DE/texts.xml"), "<root><str");
    write_file(m_dir->filePath("Elsewhere/keep.txt"), "bleibt");
    // Where the system makes no links, the case goes on without one.
    const bool linked = file_fixtures::make_link(m_dir->filePath("Elsewhere"), at(partial, "Quest/out"));
#ifndef Q_OS_WIN
    QVERIFY(linked);
#else
    Q_UNUSED(linked);
#endif
    for (const char* folder : {"Quest/Languages/DE", "Quest/Languages", "Quest"})
        QVERIFY(file_fixtures::set_mode(at(partial, folder), 0555));
    if (QTest::currentTestFailed())
        return;

    copy_tree(source(), target());

    QVERIFY(!QFileInfo::exists(partial));
    QCOMPARE(file_fixtures::entries_under(target()), file_fixtures::entries_under(source()));
    QCOMPARE(read_file(at(target(), "Quest/Languages/DE/texts.xml")),
             read_file(at(source(), "Quest/Languages/DE/texts.xml")));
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
    QTest::newRow("copy links to the folder that holds the game's")
        << QStringList{"Modules_new -> ."} << true;
    QTest::newRow("game's folder links to a folder inside the copy")
        << QStringList{"Modules -> Other/Modules", "Modules_new -> Other"} << true;
    QTest::newRow("game's folder links to the program folder") << QStringList{"Modules -> ."} << true;
}

void TestFolderCopy::shouldRefuseFoldersThatLinksMakeOne() {
    QFETCH(QStringList, links);
    QFETCH(bool, refused);
    const QString base = m_dir->path();
    for (const char* folder : {"Other/Modules/Quest", "Real/Quest"})
        QVERIFY(QDir().mkpath(at(base, folder)));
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
    if (refused)
        QVERIFY2(description.endsWith(QStringLiteral("Soubory hry se nikdy nepřepisují.")),
                 qPrintable(description));
}

QTEST_GUILESS_MAIN(TestFolderCopy)
#include "test_folder_copy.moc"
