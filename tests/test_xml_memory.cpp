#include "export/language_import.h"
#include "export/xml_document.h"
#include "export/xml_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <new>

using namespace lumivo;

// Every allocation of the program goes through operator new here, so that a test can make the
// heap run out where it chooses: at the n-th allocation from now, or once more than so many
// bytes would be in use. Each block carries its size in front of it for the count.
namespace {

struct AllocationFailure {
    bool armed = false;
    long long countdown = -1; // fail when it reaches 0; -1: never
    std::size_t limit = 0;    // fail past this many bytes in use; 0: no limit
    std::size_t in_use = 0;
    long long allocations = 0;
    bool failed = false;
};

AllocationFailure failure;

constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    if (failure.armed) {
        ++failure.allocations;
        const bool over_limit = failure.limit != 0 && failure.in_use + size > failure.limit;
        if (failure.countdown == 0 || over_limit) {
            failure.failed = true;
            failure.countdown = -1;
            throw std::bad_alloc();
        }
        if (failure.countdown > 0)
            --failure.countdown;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    failure.in_use += size;
    return block + header;
}

void release(void* pointer) noexcept {
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    failure.in_use -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

// Arms the failure for one scope and disarms it at its end.
class Armed {
public:
    Armed(long long countdown, std::size_t limit) {
        failure.countdown = countdown;
        failure.limit = limit == 0 ? 0 : failure.in_use + limit;
        failure.allocations = 0;
        failure.failed = false;
        failure.armed = true;
    }
    ~Armed() { failure.armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

namespace {

std::optional<QByteArray> rewrite(const QByteArray& file) {
    const std::optional<XmlDocument> document = parse_xml_document(file);
    if (!document)
        return std::nullopt;
    return serialize_xml_document(*document);
}

// A language file whose one string element stands before `depth` nested elements.
QByteArray deep_language_file(int depth) {
    return "<l><strings><string id=\"s\"/></strings>" + QByteArray("<a>").repeated(depth) +
           QByteArray("</a>").repeated(depth) + "</l>";
}

void write_file(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestXmlMemory : public QObject {
    Q_OBJECT

private slots:
    void shouldRefuseTheFileWhereverAnAllocationFails_data();
    void shouldRefuseTheFileWhereverAnAllocationFails();
    void shouldSkipAFileTooLargeForTheMemoryAndCountIt();
};

void TestXmlMemory::shouldRefuseTheFileWhereverAnAllocationFails_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("nested elements with text")
        << QByteArray("<r>") + QByteArray("<a>x").repeated(300) + QByteArray("</a>").repeated(300) + "</r>";
    QTest::newRow("many names and namespaces")
        << QByteArray("<r xmlns:p=\"urn:p\">") +
               QByteArray("<p:e a=\"1\" p:b=\"2\"/><f xmlns=\"urn:f\"/>").repeated(40) + "</r>";
    QByteArray names = "<r>";
    for (int i = 0; i < 40; ++i)
        names += "<e" + QByteArray::number(i) + " a" + QByteArray::number(i) + "=\"v\"/>";
    QTest::newRow("distinct names") << names + "</r>";
    QTest::newRow("entities and defaults of the internal subset")
        << QByteArray("<!DOCTYPE r [<!ENTITY e \"E&amp;\"><!ENTITY % p \"<!ATTLIST s d CDATA '&e;'>\">%p;]>"
                      "<r a=\"&e;\"><s/>&e;<![CDATA[c]]><!--x--><?pi?></r>");
    QTest::newRow("encoding read through a table")
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1250\"?><r a=\"\x8A\">\xE8</r>");
    QTest::newRow("encoding under another name") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"latin1\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"\xE9\">\xE9</r>");
}

// Whichever allocation fails, during the parse or in any of expat's handlers, the file is
// refused as one that can't be read, and the next parse reads it whole again.
void TestXmlMemory::shouldRefuseTheFileWhereverAnAllocationFails() {
    QFETCH(QByteArray, file);
    const std::optional<QByteArray> expected = rewrite(file);
    QVERIFY(expected.has_value());
    long long allocations = 0;
    {
        const Armed counting(-1, 0);
        QVERIFY(parse_xml_document(file).has_value());
        allocations = failure.allocations;
    }
    QVERIFY(allocations > 0);
    for (long long n = 0; n < allocations; ++n) {
        std::optional<XmlDocument> document;
        bool failed = false;
        {
            const Armed armed(n, 0);
            document = parse_xml_document(file);
            failed = failure.failed;
        }
        QVERIFY2(failed, qPrintable(QStringLiteral("allocation %1").arg(n)));
        QVERIFY2(!document.has_value(), qPrintable(QStringLiteral("allocation %1").arg(n)));
    }
    QCOMPARE(rewrite(file), expected);
}

// A file whose tree needs more memory than there is counts as one that can't be read; the
// import goes on with the next file.
void TestXmlMemory::shouldSkipAFileTooLargeForTheMemoryAndCountIt() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray deep = deep_language_file(400'000);
    write_file(root.filePath("de/a.xml"), deep);
    write_file(root.filePath("de/b.xml"), deep_language_file(10));
    TranslationRows rows;
    rows.append({QStringLiteral("CZ/a.xml::s"), QStringLiteral("Quelle"), QStringLiteral("A")});
    rows.append({QStringLiteral("CZ/b.xml::s"), QStringLiteral("Quelle"), QStringLiteral("B")});
    Folder modules_root = open_modules_root(root.path());

    std::optional<ImportCounts> counts;
    {
        // Far less than the tree of 400,000 elements needs, plenty for the rest of the import.
        const Armed armed(-1, 2'000'000);
        counts = import_translations(std::move(modules_root), rows);
    }
    QVERIFY(failure.failed);
    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QCOMPARE(counts->total_replacements, 1);
    QCOMPARE(counts->unreadable, 1);
    QCOMPARE(counts->unreadable_paths, QStringList{QDir::toNativeSeparators("de/a.xml")});
    QVERIFY(import_summary_text(*counts).endsWith("\nPřeskočeno souborů (nelze přečíst): 1\n" +
                                                  QDir::toNativeSeparators("de/a.xml")));
    QFile a(root.filePath("de/a.xml"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), deep);
    QFile b(root.filePath("de/b.xml"));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QVERIFY(b.readAll().contains("<string id=\"s\" text=\"B\">"));
}

QTEST_GUILESS_MAIN(TestXmlMemory)
#include "test_xml_memory.moc"
