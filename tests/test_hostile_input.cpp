// Hostile input for the export: language files built to exhaust, mislead or escape the reader,
// and module trees holding entries that are no plain files or folders. Each row gives the
// outcome the user must get; none may crash, hang, read a file the input names or write
// anywhere but the copy.
#include "export/export_folders.h"
#include "export/folder_copy.h"
#include "export/language_import.h"
#include "file_fixtures.h"
#include "fs/error.h"
#include "written_xml.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace lumivo;

namespace {

using file_fixtures::language_file;
using file_fixtures::read_file;
using file_fixtures::write_file;

const QString TRANSLATION = QStringLiteral("Překlad");
const QByteArray TRANSLATED_STRINGS = "<strings><string id=\"a\" text=\"Překlad\"></string></strings>";
// What an external DTD or entity would add to the written file, were it ever read.
const QByteArray EXTERNAL_DTD = "<!ENTITY ext \"FROM-DTD\"><!ATTLIST string extra CDATA \"FROM-DTD\">";
const QByteArray EXTERNAL_TEXT = "FROM-ENTITY";
// A hang guard for operations that would block forever, not a measure of speed.
constexpr std::chrono::seconds HANG_LIMIT{60};

QByteArray entity_bomb() {
    QByteArray doctype = "<!DOCTYPE lang [<!ENTITY e0 \"haha\">";
    for (int level = 1; level <= 10; ++level) {
        doctype += "<!ENTITY e" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            doctype += "&e" + QByteArray::number(level - 1) + ";";
        doctype += "\">";
    }
    return language_file(doctype + "]>", " n=\"&e10;\"");
}

// One entity of 64 KB used 4,000 times: 256 MB from a file of 76 KB, without any nesting.
QByteArray quadratic_blowup() {
    QByteArray uses;
    for (int i = 0; i < 4000; ++i)
        uses += "&big;";
    return language_file("<!DOCTYPE lang [<!ENTITY big \"" + QByteArray(64 * 1024, 'x') + "\">]>",
                         " n=\"" + uses + "\"");
}

constexpr int DEPTH = 1000000;

QByteArray deep_nesting(const QByteArray& strings) {
    return "<lang>" + strings + QByteArray("<d>").repeated(DEPTH) + QByteArray("</d>").repeated(DEPTH) +
           "</lang>";
}

QByteArray utf16(const QByteArray& utf8, QStringConverter::Encoding encoding, bool byte_order_mark) {
    QStringEncoder encoder(encoding, byte_order_mark ? QStringConverter::Flag::WriteBom
                                                     : QStringConverter::Flag::Default);
    return encoder(QString::fromUtf8(utf8));
}

// Runs work, failing the test instead of hanging when it has not ended after HANG_LIMIT. A
// fifo that work may be blocked on is then opened and closed, which lets a blocked open or
// read of it end.
void run_guarded(const std::function<void()>& work, const QString& fifo = QString()) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(HANG_LIMIT) == std::future_status::ready) {
        done.get();
        return;
    }
#ifdef Q_OS_UNIX
    if (!fifo.isEmpty()) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
#else
    Q_UNUSED(fifo);
#endif
    done.wait();
    QFAIL("the export hung on the hostile entry");
}

bool make_fifo(const QString& path) {
#ifdef Q_OS_UNIX
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

bool is_fifo(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace

class TestHostileInput : public QObject {
    Q_OBJECT

private slots:
    void shouldSkipOrWriteHostileLanguageFiles_data();
    void shouldSkipOrWriteHostileLanguageFiles();
    void shouldPassOverEntriesThatAreNoLanguageFiles_data();
    void shouldPassOverEntriesThatAreNoLanguageFiles();
    void shouldCopyAroundHostileEntries_data();
    void shouldCopyAroundHostileEntries();
    void shouldWriteOnlyTheCopyItMade_data();
    void shouldWriteOnlyTheCopyItMade();
};

// %DIR% in a file stands for the folder that holds ext.dtd and ext.txt. A written row gives
// the root element the writer must produce; an empty one means the file is skipped untouched.
void TestHostileInput::shouldSkipOrWriteHostileLanguageFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("billion laughs") << entity_bomb() << QByteArray();
    QTest::newRow("quadratic blow-up") << quadratic_blowup() << QByteArray();
    QTest::newRow("external DTD declaring a used entity")
        << language_file("<!DOCTYPE lang SYSTEM \"%DIR%/ext.dtd\">", " n=\"&ext;\"") << QByteArray();
    QTest::newRow("external DTD giving an attribute default")
        << language_file("<!DOCTYPE lang SYSTEM \"%DIR%/ext.dtd\">", "")
        << "<lang>" + TRANSLATED_STRINGS + "</lang>";
    QTest::newRow("external DTD with a public id")
        << language_file("<!DOCTYPE lang PUBLIC \"-//Tarnhold//Lang\" \"%DIR%/ext.dtd\">", "")
        << "<lang>" + TRANSLATED_STRINGS + "</lang>";
    QTest::newRow("external DTD as a relative name")
        << language_file("<!DOCTYPE lang SYSTEM \"ext.dtd\">", "")
        << "<lang>" + TRANSLATED_STRINGS + "</lang>";
    QTest::newRow("external parameter entity")
        << language_file("<!DOCTYPE lang [<!ENTITY % ext SYSTEM \"%DIR%/ext.dtd\"> %ext;]>", "")
        << "<lang>" + TRANSLATED_STRINGS + "</lang>";
    QTest::newRow("external general entity")
        << QByteArray("<!DOCTYPE lang [<!ENTITY ext SYSTEM \"%DIR%/ext.txt\">]>"
                      "<lang><strings><string id=\"a\">&ext;</string></strings></lang>")
        << QByteArray();
    QTest::newRow("a million elements deep")
        << deep_nesting("<strings><string id=\"a\"/></strings>") << deep_nesting(TRANSLATED_STRINGS);
    QTest::newRow("invalid UTF-8") << language_file("", " n=\"\xC3\x28\"") << QByteArray();
    QTest::newRow("NUL") << language_file("", QByteArray(" n=\"a\0b\"", 8)) << QByteArray();
    QTest::newRow("UTF-16 LE with byte-order mark")
        << utf16(language_file("", " n=\"Čeština\""), QStringConverter::Utf16LE, true)
        << QByteArray(
               "<lang><strings><string id=\"a\" n=\"Čeština\" text=\"Překlad\"></string></strings></lang>");
    QTest::newRow("UTF-16 LE declared, no byte-order mark")
        << utf16(language_file("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", ""), QStringConverter::Utf16LE,
                 false)
        << "<lang>" + TRANSLATED_STRINGS + "</lang>";
    QTest::newRow("UTF-16 bytes declared as UTF-8")
        << utf16(language_file("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", ""), QStringConverter::Utf16LE,
                 true)
        << QByteArray();
    QTest::newRow("unknown encoding")
        << language_file("<?xml version=\"1.0\" encoding=\"x-tarnhold\"?>", " n=\"\xE9\"") << QByteArray();
    QTest::newRow("unsupported encoding")
        << language_file("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", " n=\"\x82\xA0\"") << QByteArray();
}

void TestHostileInput::shouldSkipOrWriteHostileLanguageFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString german = dir.filePath(QStringLiteral("Modules/Base/Languages/DE"));
    const QString path = german + QStringLiteral("/texts.xml");
    file.replace("%DIR%", QFile::encodeName(german));
    write_file(path, file);
    // The referenced files lie beside the language file, where a resolver would look. Their
    // access time is set before their modification time, so that a read would move it even
    // under relatime; what a read would add to the written file shows it as well.
    const QDateTime long_ago = QDateTime::currentDateTimeUtc().addDays(-2);
    for (const auto& [name, content] : {std::pair{QStringLiteral("ext.dtd"), EXTERNAL_DTD},
                                        std::pair{QStringLiteral("ext.txt"), EXTERNAL_TEXT}}) {
        write_file(german + QLatin1Char('/') + name, content);
        QFile external(german + QLatin1Char('/') + name);
        QVERIFY(external.open(QIODevice::ReadWrite));
        QVERIFY(external.setFileTime(long_ago, QFileDevice::FileAccessTime));
    }

    std::optional<ImportCounts> counts;
    run_guarded([&] {
        counts = import_translations(open_modules_root(dir.filePath(QStringLiteral("Modules"))),
                                     {{QStringLiteral("Base/Languages/CZ/texts.xml::a"), {}, TRANSLATION}});
    });
    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, written.isEmpty() ? 0 : 1);
    QCOMPARE(counts->total_replacements, written.isEmpty() ? 0 : 1);
    const QByteArray after = read_file(path);
    if (written.isEmpty())
        QVERIFY(after == file);
    else
        QVERIFY(after == written_xml(written));
    QVERIFY(!after.contains("FROM-"));
    for (const QString& name : {QStringLiteral("ext.dtd"), QStringLiteral("ext.txt")})
        QCOMPARE(QFileInfo(german + QLatin1Char('/') + name).lastRead().toSecsSinceEpoch(),
                 long_ago.toSecsSinceEpoch());
}

// Entries beside a language file that must neither stop the import nor be opened or changed.
void TestHostileInput::shouldPassOverEntriesThatAreNoLanguageFiles_data() {
    QTest::addColumn<QString>("kind");
    // Whether the import counts x.xml as a language file it could not read.
    QTest::addColumn<int>("unreadable");

    QTest::newRow("folder named x.xml") << QStringLiteral("folder") << 0;
    QTest::newRow("fifo named x.xml") << QStringLiteral("fifo") << 0;
    QTest::newRow("link loop named x.xml") << QStringLiteral("loop") << 1;
    QTest::newRow("link named x.xml to a language file outside the tree") << QStringLiteral("outside") << 0;
}

void TestHostileInput::shouldPassOverEntriesThatAreNoLanguageFiles() {
    QFETCH(QString, kind);
    QFETCH(int, unreadable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Modules"));
    const QString german = root + QStringLiteral("/Base/Languages/DE");
    const QByteArray language = language_file("", "");
    write_file(german + QStringLiteral("/texts.xml"), language);
    const QString hostile = german + QStringLiteral("/x.xml");
    const QString outside = dir.filePath(QStringLiteral("Modules/../elsewhere.xml"));
    write_file(outside, language);
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(hostile));
    } else if (kind == QStringLiteral("fifo")) {
        if (!make_fifo(hostile))
            QSKIP("this system makes no fifos");
    } else {
        LUMIVO_MAKE_LINK(kind == QStringLiteral("loop") ? hostile : outside, hostile);
    }
    const QStringList entries = file_fixtures::entries_under(dir.path());

    std::optional<ImportCounts> counts;
    run_guarded(
        [&] {
            counts = import_translations(open_modules_root(root),
                                         {{QStringLiteral("Base/Languages/CZ/texts.xml::a"), {}, TRANSLATION},
                                          {QStringLiteral("Base/Languages/CZ/x.xml::a"), {}, TRANSLATION}});
        },
        hostile);
    QVERIFY(counts.has_value());
    // A link to a file may be read, and its content written in the link's place, or passed over.
    if (kind == QStringLiteral("outside"))
        QVERIFY(counts->changed_files == 1 || counts->changed_files == 2);
    else
        QCOMPARE(counts->changed_files, 1);
    QCOMPARE(counts->unreadable, unreadable);
    QVERIFY(read_file(german + QStringLiteral("/texts.xml")) ==
            written_xml("<lang>" + TRANSLATED_STRINGS + "</lang>"));
    // A link's target outside the tree is never written through the link.
    QVERIFY(read_file(outside) == language);
    QCOMPARE(file_fixtures::entries_under(dir.path()), entries);
    if (kind == QStringLiteral("fifo"))
        QVERIFY(is_fifo(hostile));
}

// Entries of the game's Modules that the copy must report as failed, copying everything else,
// or copy as real folders. %TOP% stands for the folder that holds Modules and Modules_new.
void TestHostileInput::shouldCopyAroundHostileEntries_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("link_target");
    QTest::addColumn<bool>("fails");

    QTest::newRow("link loop") << QStringLiteral("link") << QStringLiteral("%TOP%/Modules/Base") << true;
    QTest::newRow("link to itself") << QStringLiteral("link") << QStringLiteral("%TOP%/Modules/Base/hostile")
                                    << true;
    QTest::newRow("link to the program folder") << QStringLiteral("link") << QStringLiteral("%TOP%") << true;
    QTest::newRow("link to the copy")
        << QStringLiteral("link") << QStringLiteral("%TOP%/Modules_new") << true;
    QTest::newRow("link out of the tree to a folder")
        << QStringLiteral("link") << QStringLiteral("%TOP%/../Extra") << false;
    // No copy holds a fifo: it is left out and named, and the copy is complete without it.
    QTest::newRow("fifo") << QStringLiteral("fifo") << QString() << false;
}

void TestHostileInput::shouldCopyAroundHostileEntries() {
    QFETCH(QString, kind);
    QFETCH(QString, link_target);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString top = dir.filePath(QStringLiteral("Program"));
    const QString modules = top + QStringLiteral("/Modules");
    const QByteArray language = language_file("", "");
    write_file(modules + QStringLiteral("/Base/Languages/DE/texts.xml"), language);
    write_file(dir.filePath(QStringLiteral("Extra/Languages/DE/extra.xml")), language);
    const QString hostile = modules + QStringLiteral("/Base/hostile");
    if (kind == QStringLiteral("fifo")) {
        if (!make_fifo(hostile))
            QSKIP("this system makes no fifos");
    } else {
        LUMIVO_MAKE_LINK(QString(link_target).replace(QStringLiteral("%TOP%"), top), hostile);
    }
    const QStringList source_entries = file_fixtures::entries_under(modules);

    QString failure;
    QStringList left_out;
    run_guarded(
        [&] {
            try {
                left_out = copy_tree(modules, top + QStringLiteral("/Modules_new")).left_out;
            } catch (const Error& error) {
                failure = error.description();
            }
        },
        hostile);
    QCOMPARE(failure.contains(QStringLiteral("hostile")), fails);
    QCOMPARE(failure.isEmpty(), !fails);
    QCOMPARE(left_out,
             kind == QStringLiteral("fifo") ? QStringList{QStringLiteral("Base/hostile")} : QStringList());
    QCOMPARE(file_fixtures::entries_under(modules), source_entries);
    QVERIFY(read_file(modules + QStringLiteral("/Base/Languages/DE/texts.xml")) == language);
    // An incomplete copy keeps the partial folder's name.
    const QString copy = fails ? QStringLiteral("Modules_new.lumivo-partial") : QStringLiteral("Modules_new");
    QVERIFY(read_file(top + QLatin1Char('/') + copy + QStringLiteral("/Base/Languages/DE/texts.xml")) ==
            language);
    QStringList expected{QStringLiteral("Base"), QStringLiteral("Base/Languages"),
                         QStringLiteral("Base/Languages/DE"), QStringLiteral("Base/Languages/DE/texts.xml")};
    if (!fails && kind == QStringLiteral("link")) {
        expected += {QStringLiteral("Base/hostile"), QStringLiteral("Base/hostile/Languages"),
                     QStringLiteral("Base/hostile/Languages/DE"),
                     QStringLiteral("Base/hostile/Languages/DE/extra.xml")};
        expected.sort();
    }
    QCOMPARE(file_fixtures::entries_under(top + QLatin1Char('/') + copy), expected);
    QCOMPARE(QDir(top).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("Modules"), copy}));
}

// What takes the unfinished copy's place between the end of the copy and the import. Only the
// copy that was made is written; anything else put in its place stops the export before a file
// is written.
void TestHostileInput::shouldWriteOnlyTheCopyItMade_data() {
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("refused");

    QTest::newRow("the copy itself") << QString() << false;
    QTest::newRow("a link to the game's folder") << QStringLiteral("%TOP%/Modules") << true;
    QTest::newRow("a link to another copy") << QStringLiteral("%TOP%/Modules_aside") << true;
}

void TestHostileInput::shouldWriteOnlyTheCopyItMade() {
    QFETCH(QString, replacement);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString top = dir.filePath(QStringLiteral("Program"));
    const QString game_file = top + QStringLiteral("/Modules/Base/Languages/DE/texts.xml");
    const QByteArray language = language_file("", "");
    write_file(game_file, language);
    const ExportFolders folders = export_folders(top);
    Folder target = folders.check_apart();
    QVERIFY(!target.is_open());
    PartialCopy copy = copy_to_partial(folders.source, folders.target);
    const QString partial = top + QStringLiteral("/Modules_new.lumivo-partial");
    if (!replacement.isEmpty()) {
        QVERIFY(QDir().rename(partial, top + QStringLiteral("/Modules_aside")));
        LUMIVO_MAKE_LINK(QString(replacement).replace(QStringLiteral("%TOP%"), top), partial);
    }

    QString failure;
    try {
        target = folders.check_copy(copy.open());
    } catch (const Error& error) {
        failure = error.description();
    }
    QCOMPARE(!failure.isEmpty(), refused);
    if (!refused) {
        const std::optional<ImportCounts> counts = import_translations(
            std::move(target), {{QStringLiteral("Base/Languages/CZ/texts.xml::a"), {}, TRANSLATION}});
        QVERIFY(counts.has_value());
        QCOMPARE(counts->changed_files, 1);
        copy.take_name();
        QVERIFY(read_file(folders.target + QStringLiteral("/Base/Languages/DE/texts.xml")) ==
                written_xml("<lang>" + TRANSLATED_STRINGS + "</lang>"));
    }
    QVERIFY(read_file(game_file) == language);
}

QTEST_GUILESS_MAIN(TestHostileInput)
#include "test_hostile_input.moc"
