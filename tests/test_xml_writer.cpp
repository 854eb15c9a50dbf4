/*
 * Parses XML bytes into an XmlDocument, serializes the tree again and compares the result byte for
 * byte with what is expected, or checks that the parser refuses the input. A slot ending in _data
 * fills a table, and Qt Test then runs the slot of the same name once per row, which fetches the
 * columns by their names. The chain of parser and writer sits in rewrite(), and expected output is
 * a root element wrapped by written_xml(). Small helpers build the input in the byte encodings and
 * both UTF-16 byte orders, so one root element can be tried in many spellings.
 */
#include "export/xml_document.h"
#include "export/xml_writer.h"
#include "written_xml.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <vector>

using namespace lumivo;

namespace {

// An empty result means that the parser refused the file; the writer isn't reached then. Tests
// that expect output check for this before they dereference, or replace it by a value that can't
// equal the expected bytes.
std::optional<QByteArray> rewrite(const QByteArray& file) {
    const std::optional<XmlDocument> document = parse_xml_document(file);
    if (!document)
        return std::nullopt;
    return serialize_xml_document(*document);
}

// Lets expected text be spelt in its own characters instead of UTF-8 bytes. The view finds its
// length by the terminating null, so the text must not contain U+0000.
QByteArray utf8(const char16_t* text) {
    return QStringView(text).toUtf8();
}

// The text in UTF-16 little-endian with a byte-order mark.
QByteArray utf16(const QString& text) {
    // The size is passed in bytes because each ASCII character has a zero byte in UTF-16, at which
    // an array built from the bare pointer would end. "<r>" adds 3 * 2 = 6 bytes after the 2 of
    // the mark.
    return QByteArray("\xFF\xFE") +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
}

// The text in UTF-16 of the given byte order, with or without a byte-order mark.
QByteArray utf16(const QString& text, QSysInfo::Endian order, bool mark) {
    // Each unit is split by shifting, so the result doesn't depend on the byte order of the
    // machine. U+010D has the high byte 01 and the low byte 0D: little-endian gives 0D 01,
    // big-endian 01 0D. Surrogates pass through one unit at a time without being paired, which
    // lets the rejection tests encode halves that stand alone.
    QByteArray bytes;
    // The mark goes through the same split as the text, so U+FEFF comes out as FF FE or FE FF to
    // match the order.
    for (const QChar c : (mark ? QString(QChar(0xFEFF)) : QString()) + text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(order == QSysInfo::LittleEndian ? low : high);
        bytes.append(order == QSysInfo::LittleEndian ? high : low);
    }
    return bytes;
}

// The name goes into the declaration only; nothing is converted. The caller must pass a root
// element whose bytes are already spelt in that encoding.
QByteArray encoded(const char* encoding, const QByteArray& root_element) {
    return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n" + root_element;
}

// Returns characters, not bytes, so that the caller picks the real encoding afterwards and can
// make it agree with the declared name or contradict it. The name is filled in before the root
// element is appended, so a percent sign in the root is not taken for a placeholder.
QString declared(const QString& encoding, const QString& root_element) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(encoding) + root_element;
}

// Every name and alias the IANA character-set registry gives the encodings we read, with the
// encoding's sample: a root element spelt in it that holds the text of sample_text.
struct EncodingNames {
    // Serves as a key: sample_file() compares it with its own spellings and the byte-order mark
    // test looks it up in its lists, so it must be spelt the same in all three places.
    const char* encoding;
    QStringList names;
};

// Names with a colon, such as ISO_8859-1:1987, stay in the lists although an XML declaration can't
// hold them; the test of registered names expects those files to be refused. KOI8-R must stay out,
// because other tests use it as an encoding that isn't read.
const EncodingNames registered_names[] = {
    {"US-ASCII",
     {"US-ASCII", "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991", "ISO646-US", "us",
      "IBM367", "cp367", "csASCII", "ASCII"}},
    {"ISO-8859-1",
     {"ISO-8859-1", "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "latin1", "l1", "IBM819", "CP819",
      "csISOLatin1"}},
    {"ISO-8859-2",
     {"ISO-8859-2", "ISO_8859-2:1987", "iso-ir-101", "ISO_8859-2", "latin2", "l2", "csISOLatin2"}},
    {"ISO-8859-15", {"ISO-8859-15", "ISO_8859-15", "Latin-9", "csISO885915"}},
    {"windows-1250", {"windows-1250", "cswindows1250"}},
    {"windows-1252", {"windows-1252", "cswindows1252"}},
    {"UTF-8", {"UTF-8", "csUTF8"}},
    {"UTF-16", {"UTF-16", "csUTF16"}},
    {"UTF-16BE", {"UTF-16BE", "csUTF16BE"}},
    {"UTF-16LE", {"UTF-16LE", "csUTF16LE"}},
};

// A file declaring the name, in the encoding it names, whose root holds the encoding's sample
// text; and what the writer makes of it.
std::pair<QByteArray, QByteArray> sample_file(const QByteArray& encoding, const QString& name) {
    // The bytes and the text are the same characters, once in the encoding and once in UTF-16. The
    // bytes go into the input unconverted, the text into the expected output.
    struct Sample {
        const char* encoding;
        QByteArray bytes;
        const char16_t* text;
    };
    // The bytes are picked so that a mixed-up table shows in the text: 0xA4 is ¤ in ISO-8859-1 but
    // € in ISO-8859-15, and š is 0xB9 in ISO-8859-2 but 0x9A in windows-1250.
    static const Sample samples[] = {
        {"US-ASCII", "ok", u"ok"},           {"ISO-8859-1", "\xE9\xA4", u"é¤"},
        {"ISO-8859-2", "\xE8\xB9", u"čš"},   {"ISO-8859-15", "\xA4\xBD", u"€œ"},
        {"windows-1250", "\xE8\x9A", u"čš"}, {"windows-1252", "\x80\xE9", u"€é"},
    };
    // The four Unicode forms share this expected output, since they hold the same characters and
    // differ only in how the input spells them.
    const QByteArray written = written_xml("<r>" + utf8(u"čš€") + "</r>");
    const QString text = declared(name, QStringLiteral("<r>čš€</r>"));
    if (encoding == "UTF-8")
        return {text.toUtf8(), written};
    // The name UTF-16 leaves the byte order open, so this file carries a mark that tells it. The
    // two names below fix the order themselves, and their files go without a mark.
    if (encoding == "UTF-16")
        return {utf16(text, QSysInfo::LittleEndian, true), written};
    if (encoding == "UTF-16BE")
        return {utf16(text, QSysInfo::BigEndian, false), written};
    if (encoding == "UTF-16LE")
        return {utf16(text, QSysInfo::LittleEndian, false), written};
    // The declaration and the tags are plain ASCII, which these six encodings spell alike, so
    // toLatin1() is right for all of them. Just the sample bytes between the tags differ.
    for (const Sample& sample : samples) {
        if (encoding == sample.encoding)
            return {declared(name, QStringLiteral("<r>")).toLatin1() + sample.bytes + "</r>",
                    written_xml("<r>" + utf8(sample.text) + "</r>")};
    }
    // An encoding added to registered_names without a sample here ends up with an empty file,
    // which the test refuses to run on.
    return {};
}

// Each level multiplies the text of the one below it tenfold.
QByteArray entity_bomb(int levels) {
    // entity_bomb(2) declares e0 as "laugh", e1 as ten references to e0 and e2 as ten references
    // to e1, so the single reference in the root stands for 100 words or 500 characters. With 9
    // levels a file of well under a kilobyte stands for 5,000,000,000 characters.
    QByteArray file = "<!DOCTYPE r [<!ENTITY e0 \"laugh\">";
    for (int level = 1; level <= levels; ++level) {
        file += "<!ENTITY e" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            file += "&e" + QByteArray::number(level - 1) + ";";
        file += "\">";
    }
    return file + "]><r>&e" + QByteArray::number(levels) + ";</r>";
}

// A root with one child in each of count namespaces, urn:0 to urn:<count - 1>, declared as default
// namespaces.
QByteArray namespaced_children(int count) {
    // namespaced_children(2) gives <r><c xmlns="urn:0"/><c xmlns="urn:1"/></r>. A default
    // namespace ends with the element that declares it, so the root stays in none. The writer
    // numbers namespaces in the order of their first use, and child i therefore gets the prefix
    // ns<i>.
    QByteArray file = "<r>";
    for (int i = 0; i < count; ++i)
        file += "<c xmlns=\"urn:" + QByteArray::number(i) + "\"/>";
    return file + "</r>";
}

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which fill the table for
// the slot they are named after. A pair must keep matching names, and the columns it adds must
// match the names and types that QFETCH asks for.
class TestXmlWriter : public QObject {
    Q_OBJECT

private slots:
    void shouldWriteBackWhatWasParsed_data();
    void shouldWriteBackWhatWasParsed();
    void shouldReadTheInternalSubsetWholeInAStandaloneDocument_data();
    void shouldReadTheInternalSubsetWholeInAStandaloneDocument();
    void shouldReadEveryVersionOfXml1_data();
    void shouldReadEveryVersionOfXml1();
    void shouldReadSurrogatePairsInUtf16_data();
    void shouldReadSurrogatePairsInUtf16();
    void shouldDeclareNamespacesInTheOrderOfTheirPrefixes();
    void shouldDeclareManyNamespacesInTheOrderOfTheirPrefixes();
    void shouldReadEveryRegisteredNameOfAnEncoding_data();
    void shouldReadEveryRegisteredNameOfAnEncoding();
    void shouldRefuseAByteOrderMarkThatContradictsTheDeclaration_data();
    void shouldRefuseAByteOrderMarkThatContradictsTheDeclaration();
    void shouldReadBackTheTextItWrote_data();
    void shouldReadBackTheTextItWrote();
    void shouldRejectFilesThatAreNotWellFormed_data();
    void shouldRejectFilesThatAreNotWellFormed();
    void shouldLeaveOutCharactersXmlDoesNotAllow_data();
    void shouldLeaveOutCharactersXmlDoesNotAllow();
    void shouldHandleAMillionNestedElements();
    void shouldWriteBackFilesOfEveryShape_data();
    void shouldWriteBackFilesOfEveryShape();
};

void TestXmlWriter::shouldWriteBackWhatWasParsed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");

    // The expected bytes are made from the root element alone, so the file's standalone flag, its
    // blank lines and the line feed at its end must leave no trace.
    QTest::newRow("own declaration replaces the file's")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n\n<r/>\n")
        << written_xml("<r></r>");
    QTest::newRow("byte order mark dropped") << QByteArray("\xEF\xBB\xBF<r>x</r>") << written_xml("<r>x</r>");
    QTest::newRow("attributes in file order with normalised spacing")
        << QByteArray("<r b='1'  a = \"2\"\n   c=\"it's\" ></r >")
        << written_xml("<r b=\"1\" a=\"2\" c=\"it's\"></r>");
    // Line breaks and tabs given as references are part of the value and have to go out as
    // references again. Written literally, they would turn into spaces when the file is next read.
    // A > in a value is escaped as well, though the file spells it plainly.
    QTest::newRow("attribute escapes") << QByteArray("<r a=\"&amp;&lt;>&quot;'&#13;&#10;&#9;\"/>")
                                       << written_xml("<r a=\"&amp;&lt;&gt;&quot;'&#13;&#10;&#09;\"></r>");
    // The counterpart of the row above: here the breaks are literal, and attribute normalisation
    // makes them spaces. The pair \r\n is first read as one line end, so "x\r\ny" becomes "x y"
    // with a single space.
    QTest::newRow("literal line breaks and tabs in attribute values become spaces")
        << QByteArray("<r a=\"x\r\ny\tz\nw\rv\" id=\"\n\"/>")
        << written_xml("<r a=\"x y z w v\" id=\" \"></r>");
    QTest::newRow("text escapes only ampersand and angle brackets")
        << QByteArray("<r>&amp; &lt; &gt; \" ' &#9;&#x10D;</r>")
        << written_xml("<r>&amp; &lt; &gt; \" ' \t" + utf8(u"č") + "</r>");
    // A bare carriage return in text would be read as a line feed the next time, so the writer
    // keeps the reference. The literal \r\n at the end is a line end of the file itself and
    // becomes one \n after the last &#13;.
    QTest::newRow("carriage return references in text kept as references")
        << QByteArray("<r>a&#13;b&#xD;&#10;c&#13;\r\n</r>") << written_xml("<r>a&#13;b&#13;\nc&#13;\n</r>");
    QTest::newRow("line ends in text read as line feeds")
        << QByteArray("<r>a\r\nb\rc\n</r>") << written_xml("<r>a\nb\nc\n</r>");
    QTest::newRow("white space between elements kept")
        << QByteArray("<r>\n  <a>x</a>\n\t<b/>\n</r>") << written_xml("<r>\n  <a>x</a>\n\t<b></b>\n</r>");
    QTest::newRow("no self-closing tags") << QByteArray("<r><a/><b></b><c x=\"1\"/></r>")
                                          << written_xml("<r><a></a><b></b><c x=\"1\"></c></r>");
    // Each removed comment or instruction leaves the white space on both sides of it, which gives
    // the two lines holding just two spaces. Text split by a comment joins up: "t" and "u" become
    // "tu". Whatever stands outside the root element is dropped.
    QTest::newRow("comments and processing instructions leave their white space")
        << QByteArray(
               "<!-- lead -->\n<?pi before?>\n<r>\n  <!-- c -->\n  <?pi x?>\n  <a>t<!--in-->u</a>\n</r>\n"
               "<!-- trail -->")
        << written_xml("<r>\n  \n  \n  <a>tu</a>\n</r>");
    // The first s has neither declared attribute, so d and a follow its own z in the order of
    // their declaration. The second s gives its own value for a, and only d is added to it.
    QTest::newRow("defaulted attributes after the element's own")
        << QByteArray("<!DOCTYPE r [<!ATTLIST s d CDATA \"def\" a CDATA \"x\">]>\n"
                      "<r><s z=\"1\"/><s a=\"own\" z=\"2\"/></r>")
        << written_xml("<r><s z=\"1\" d=\"def\" a=\"x\"></s><s a=\"own\" z=\"2\" d=\"def\"></s></r>");
    // The value of who is W&B once read, and nested puts brackets around it. The ampersand is then
    // escaped once on writing, not twice. A CDATA section leaves no mark of its own: its
    // characters are escaped like other text.
    QTest::newRow("internal entities and CDATA come out as characters")
        << QByteArray("<!DOCTYPE r [<!ENTITY who \"W&amp;B\"><!ENTITY nested \"[&who;]\">]>"
                      "<r a=\"&nested;\">&nested; <![CDATA[<&>]]></r>")
        << written_xml("<r a=\"[W&amp;B]\">[W&amp;B] &lt;&amp;&gt;</r>");
    QTest::newRow("external DTD with declared and predefined entities")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"E\">]><r a=\"&e;&amp;&#38;\">&e;&lt;</r>")
        << written_xml("<r a=\"E&amp;&amp;\">E&lt;</r>");
    QTest::newRow("entity declared through an internal parameter entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r a=\"&x;\">&x;</r>")
        << written_xml("<r a=\"y\">y</r>");
    // In d, &n; expands to (&e;) and that to (E), which gives 1(E)2. In f, &#38; yields a plain
    // ampersand that must not be read again as the start of a reference, so the x; after it stays
    // text and the value is E&&x;.
    QTest::newRow("declared entities in attribute defaults with an external DTD")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"E\"><!ENTITY n \"(&e;)\">"
                      "<!ATTLIST s d CDATA \"1&n;2\" f CDATA #FIXED \"&e;&amp;&#38;x;\">]><r><s/></r>")
        << written_xml("<r><s d=\"1(E)2\" f=\"E&amp;&amp;x;\"></s></r>");
    QTest::newRow("entity declared through a parameter entity in an attribute default")
        << QByteArray(
               "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p; <!ATTLIST s d CDATA \"&x;\">]><r><s/></r>")
        << written_xml("<r><s d=\"y\"></s></r>");
    // Prefixes are numbered by first use in the tree: urn:p comes with the root and becomes ns0,
    // urn:q with its child and becomes ns1. The attribute p:x shares ns0 with the root element.
    // The declarations gather on the root, and urn:u is left out because no name uses it.
    QTest::newRow("prefixes replaced and unused declarations dropped")
        << QByteArray("<p:r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" xmlns:unused=\"urn:u\"><q:a p:x=\"1\" "
                      "y=\"2\"/></p:r>")
        << written_xml(
               "<ns0:r xmlns:ns0=\"urn:p\" xmlns:ns1=\"urn:q\"><ns1:a ns0:x=\"1\" y=\"2\"></ns1:a></ns0:r>");
    QTest::newRow("xml namespace never declared")
        << QByteArray("<r xml:lang=\"cs\"><a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" "
                      "xml:space=\"preserve\"/></r>")
        << written_xml("<r xml:lang=\"cs\"><a xml:space=\"preserve\"></a></r>");
    // The schema-instance namespace is met first and uses up the number 0 although its prefix is
    // xsi, so urn:b becomes ns1. For the last element the name counts before its attribute, which
    // makes urn:c ns2 while z finds ns1 already given. The namespace of xml:lang takes no number.
    QTest::newRow("numbering counts well-known namespaces but not the xml one")
        << QByteArray("<r xmlns:x=\"http://www.w3.org/2001/XMLSchema-instance\" xml:lang=\"cs\" x:type=\"t\">"
                      "<b:a xmlns:b=\"urn:b\"/><c xmlns=\"urn:c\" b:z=\"1\" xmlns:b=\"urn:b\"/></r>")
        << written_xml("<r xmlns:ns1=\"urn:b\" xmlns:ns2=\"urn:c\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                       " xml:lang=\"cs\" xsi:type=\"t\"><ns1:a></ns1:a><ns2:c ns1:z=\"1\"></ns2:c></r>");
    QTest::newRow("element name counted before its attributes")
        << QByteArray("<r><e:a xmlns:e=\"urn:e\" xmlns:f=\"urn:f\" f:x=\"1\"/></r>")
        << written_xml("<r xmlns:ns0=\"urn:e\" xmlns:ns1=\"urn:f\"><ns0:a ns1:x=\"1\"></ns0:a></r>");
    // An attribute without a prefix is in no namespace even where a default one is declared, so a
    // stays bare while the elements get ns0. The empty xmlns takes t out of the default namespace
    // again.
    QTest::newRow("default namespace becomes a prefix")
        << QByteArray("<r xmlns=\"urn:d\" a=\"1\"><s/><t xmlns=\"\"/></r>")
        << written_xml("<ns0:r xmlns:ns0=\"urn:d\" a=\"1\"><ns0:s></ns0:s><t></t></ns0:r>");
    // The declarations are sorted by the new prefix, not by first use: dc stands first although
    // its element is the last one to be met.
    QTest::newRow("well-known prefixes")
        << QByteArray(
               "<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\" "
               "xmlns:a=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""
               " xmlns:b=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:c=\"http://www.w3.org/2001/XMLSchema\""
               " a:x=\"1\" b:y=\"2\" c:z=\"3\"><d:t xmlns:d=\"http://purl.org/dc/elements/1.1/\"/></h:html>")
        << written_xml("<html:html xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:html=\"http://www.w3.org/1999/xhtml\""
                       " xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                       "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\""
                       " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" rdf:x=\"1\" wsdl:y=\"2\" xs:z=\"3\">"
                       "<dc:t></dc:t></html:html>");
    QTest::newRow("namespace uri escaped")
        << QByteArray("<a:r xmlns:a=\"urn:x?a=1&amp;b=&quot;2&quot;\"/>")
        << written_xml("<ns0:r xmlns:ns0=\"urn:x?a=1&amp;b=&quot;2&quot;\"></ns0:r>");

    // One text serves the three rows below, which spell it in two encodings. Š is 0x8A in
    // windows-1250 and 0xA9 in ISO-8859-2, so reading one with the table of the other would show.
    const QByteArray czech = utf8(u"<r a=\"Šž\">Čau řěči</r>");
    // The literal is split after \xC8 because a hexadecimal escape takes in every hex digit that
    // follows it, and the "a" of "au" is one.
    QTest::newRow("windows-1250") << encoded("windows-1250", "<r a=\"\x8A\x9E\">\xC8"
                                                             "au \xF8\xEC\xE8i</r>")
                                  << written_xml(czech);
    QTest::newRow("windows-1250 alias in capitals") << encoded("CP1250", "<r a=\"\x8A\x9E\">\xC8"
                                                                         "au \xF8\xEC\xE8i</r>")
                                                    << written_xml(czech);
    QTest::newRow("iso-8859-2") << encoded("ISO-8859-2", "<r a=\"\xA9\xBE\">\xC8"
                                                         "au \xF8\xEC\xE8i</r>")
                                << written_xml(czech);
    QTest::newRow("windows-1252") << encoded("windows-1252", "<r>\x80\x9F\xE9</r>")
                                  << written_xml(utf8(u"<r>€Ÿé</r>"));
    QTest::newRow("iso-8859-15") << encoded("iso-8859-15", "<r>\xA4\xBC\xE9</r>")
                                 << written_xml(utf8(u"<r>€Œé</r>"));
    QTest::newRow("iso-8859-1") << encoded("ISO-8859-1", "<r>\xA4\xE9</r>")
                                << written_xml(utf8(u"<r>¤é</r>"));
    QTest::newRow("utf-16 names beyond ASCII that UTF-8 names hold")
        << utf16(QStringLiteral("<r\u00E9 \u010D=\"x\"/>"), QSysInfo::BigEndian, true)
        << written_xml(utf8(u"<r\u00E9 \u010D=\"x\"></r\u00E9>"));
    QTest::newRow("iso-8859-1 names beyond ASCII") << encoded("ISO-8859-1", "<r\xE9 \xE8=\"x\"/>")
                                                   << written_xml(utf8(u"<r\u00E9 \u00E8=\"x\"></r\u00E9>"));
    // The length is given because the literal contains null bytes: 2 for the mark, 6 for <r>, 2
    // for U+010D and 8 for </r> make 18. It has to be adjusted whenever the text changes.
    QTest::newRow("utf-16 with byte order mark")
        << QByteArray("\xFF\xFE<\0r\0>\0\x0D\x01<\0/\0r\0>\0", 18) << written_xml(utf8(u"<r>č</r>"));
}

// The rows hold no XML declaration, because the test puts one with standalone="yes" in front of
// them.
void TestXmlWriter::shouldReadTheInternalSubsetWholeInAStandaloneDocument_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("attribute default declared through a parameter entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY % pe \"<!ATTLIST string extra CDATA 'dflt'>\">%pe;]>"
                      "<r><strings><string id=\"a\"/></strings></r>")
        << written_xml("<r><strings><string id=\"a\" extra=\"dflt\"></string></strings></r>");
    // The defaulted xmlns acts as if it stood on the strings element itself, so both that element
    // and the string inside it move to urn:x and are written with ns0.
    QTest::newRow("default namespace declared through a parameter entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY % pe \"<!ATTLIST strings xmlns CDATA 'urn:x'>\">%pe;]>"
                      "<r><strings><string id=\"a\"/></strings></r>")
        << written_xml("<r xmlns:ns0=\"urn:x\"><ns0:strings><ns0:string id=\"a\"></ns0:string>"
                       "</ns0:strings></r>");
    // The declared type changes how the value is read: as an NMTOKEN "  a  " loses its outer
    // spaces, while an attribute without a declaration would keep them.
    QTest::newRow("token type declared through a parameter entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY % pe \"<!ATTLIST string id NMTOKEN #IMPLIED>\">%pe;]>"
                      "<r><strings><string id=\"  a  \"/></strings></r>")
        << written_xml("<r><strings><string id=\"a\"></string></strings></r>");
    QTest::newRow("entity declared outside the parameter entity that refers to it")
        << QByteArray(
               "<!DOCTYPE r [<!ENTITY x \"y\"><!ENTITY % pe \"<!ATTLIST r a CDATA '&x;'>\">%pe;]><r>&x;</r>")
        << written_xml("<r a=\"y\">y</r>");
    // The parser doesn't read e.ent and can't know what it declares. XML then has it ignore the
    // declarations that follow, unless the document is standalone; that is why late is known here,
    // and why the same file without the flag is among the rejected ones.
    QTest::newRow("declarations after an external parameter entity")
        << QByteArray(
               "<!DOCTYPE r [<!ENTITY % ext SYSTEM \"e.ent\"> %ext; <!ENTITY late \"L\">]><r>&late;</r>")
        << written_xml("<r>L</r>");
    QTest::newRow("external DTD that is not read")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"E\">]><r a=\"&e;\">&e;</r>")
        << written_xml("<r a=\"E\">E</r>");
}

void TestXmlWriter::shouldReadTheInternalSubsetWholeInAStandaloneDocument() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    // The declaration has to be the very first thing in a file, so it is joined directly to the
    // document type declaration without a gap.
    const std::optional<QByteArray> output = rewrite("<?xml version=\"1.0\" standalone=\"yes\"?>" + file);
    QVERIFY(output.has_value());
    QCOMPARE(*output, expected);
    // Without standalone, a declaration after an external parameter entity is not read.
    if (!file.contains("%ext;"))
        QCOMPARE(rewrite(file).value_or("not well-formed"), expected);
}

// XML 1.0 defines a version as "1." followed by one or more digits, which makes 1.10 and
// 1.0123456789 as good as 1.0. The spellings outside that rule, such as "1.", "10" and "2.0", are
// among the rejected files.
void TestXmlWriter::shouldReadEveryVersionOfXml1_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("1.0") << QByteArray("<?xml version=\"1.0\"?><r>x</r>");
    QTest::newRow("1.1") << QByteArray("<?xml version='1.1'?><r>x</r>");
    QTest::newRow("1.10") << QByteArray("<?xml version=\"1.10\" encoding=\"UTF-8\"?><r>x</r>");
    QTest::newRow("1.0123456789") << QByteArray("<?xml version=\"1.0123456789\"?><r>x</r>");
    QTest::newRow("no declaration") << QByteArray("<r>x</r>");
}

// One expected output serves all rows, so the version a file declares must not carry over into
// what is written.
void TestXmlWriter::shouldReadEveryVersionOfXml1() {
    QFETCH(QByteArray, file);
    const std::optional<QByteArray> output = rewrite(file);
    QVERIFY(output.has_value());
    QCOMPARE(*output, written_xml("<r>x</r>"));
}

void TestXmlWriter::shouldReadSurrogatePairsInUtf16_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    // U+1F600 takes two units in UTF-16, D83D and then DE00. The byte order changes the bytes
    // within a unit; the high surrogate comes first in either order.
    const QString pair = QStringView(u"\U0001F600").toString();
    for (const auto order : {QSysInfo::LittleEndian, QSysInfo::BigEndian}) {
        // Without a mark, and with no declaration in these files, the byte order has to follow
        // from the first bytes: "<" is 3C 00 in little-endian and 00 3C in big-endian.
        for (const bool mark : {true, false}) {
            const QByteArray form = QByteArray(order == QSysInfo::LittleEndian ? "utf-16le" : "utf-16be") +
                                    (mark ? " with mark" : " without mark");
            // Expat's name tables hold no character beyond the basic plane.
            QTest::newRow(form + ", pairs in text and values")
                << utf16("<r a=\"" + pair + pair + "\">u" + pair + "w" + pair + "</r>", order, mark)
                << written_xml(utf8(u"<r a=\"\U0001F600\U0001F600\">u\U0001F600w\U0001F600</r>"));
        }
    }
}

void TestXmlWriter::shouldReadSurrogatePairsInUtf16() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    const std::optional<QByteArray> output = rewrite(file);
    QVERIFY(output.has_value());
    QCOMPARE(*output, expected);
}

void TestXmlWriter::shouldWriteBackWhatWasParsed() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    const std::optional<QByteArray> output = rewrite(file);
    // QVERIFY returns from the slot when it fails, so the line after it doesn't dereference an
    // empty result.
    QVERIFY(output.has_value());
    QCOMPARE(*output, expected);
}

void TestXmlWriter::shouldDeclareNamespacesInTheOrderOfTheirPrefixes() {
    // ns10 sorts between ns1 and ns2 when prefixes are compared character by character.
    const QByteArray output = rewrite(namespaced_children(11)).value_or(QByteArray());
    // Eleven namespaces are the fewest that bring in ns10, the first prefix whose place by
    // spelling differs from its place by number.
    QByteArray declarations;
    for (const char* n : {"0", "1", "10", "2", "3", "4", "5", "6", "7", "8", "9"})
        declarations += QByteArray(" xmlns:ns") + n + "=\"urn:" + n + "\"";
    // The children keep the order of the file; sorting applies to the declarations alone.
    QByteArray children;
    for (int i = 0; i < 11; ++i)
        children += "<ns" + QByteArray::number(i) + ":c></ns" + QByteArray::number(i) + ":c>";
    QCOMPARE(output, written_xml("<r" + declarations + ">" + children + "</r>"));
}

void TestXmlWriter::shouldDeclareManyNamespacesInTheOrderOfTheirPrefixes() {
    // Well-known namespaces among numbered ones take numbers too, and their prefixes sort before
    // (dc, html) and after (rdf, xsi) every ns<n>.
    const std::map<int, QByteArray> well_known = {{5, "dc"}, {120, "html"}, {999, "rdf"}, {1000, "xsi"}};
    const std::map<QByteArray, QByteArray> well_known_uris = {
        {"dc", "http://purl.org/dc/elements/1.1/"},
        {"html", "http://www.w3.org/1999/xhtml"},
        {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
    // The numbers run to 1,233, so prefixes of one to four digits have to be merged into one order
    // by spelling: ns1001 goes before ns101, and ns101 before ns11.
    constexpr int count = 1'234;
    QByteArray file = "<r>";
    QByteArray children;
    std::vector<std::pair<QByteArray, QByteArray>> declarations;
    for (int i = 0; i < count; ++i) {
        const auto known = well_known.find(i);
        // A well-known namespace uses up its position without showing it: child 5 is written as
        // dc, child 6 as ns6, and ns5 doesn't occur.
        const QByteArray prefix = known != well_known.end() ? known->second : "ns" + QByteArray::number(i);
        const QByteArray uri =
            known != well_known.end() ? well_known_uris.at(known->second) : "urn:" + QByteArray::number(i);
        file += "<c xmlns=\"" + uri + "\"/>";
        children += "<" + prefix + ":c></" + prefix + ":c>";
        declarations.emplace_back(prefix, uri);
    }
    // Pairs compare by prefix first, and no prefix occurs twice, so the URI never decides. The
    // comparison goes byte by byte and puts dc and html before the ns prefixes, rdf and xsi after
    // them.
    std::sort(declarations.begin(), declarations.end());
    QByteArray root = "<r";
    for (const auto& [prefix, uri] : declarations)
        root += " xmlns:" + prefix + "=\"" + uri + "\"";
    QCOMPARE(rewrite(file + "</r>").value_or(QByteArray()), written_xml(root + ">" + children + "</r>"));
}

void TestXmlWriter::shouldReadEveryRegisteredNameOfAnEncoding_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    for (const EncodingNames& encoding : registered_names) {
        for (const QString& name : encoding.names) {
            // The name has to be recognised whatever its case, so each one is tried as registered,
            // in small letters and in capitals.
            for (const QString& spelling : {name, name.toLower(), name.toUpper()}) {
                const auto [file, expected] = sample_file(encoding.encoding, spelling);
                // XML's grammar allows no colon in an encoding name: such a declaration is not well-formed.
                QTest::addRow("%s as %s", encoding.encoding, qPrintable(spelling))
                    << file << (name.contains(QLatin1Char(':')) ? QByteArray() : expected);
            }
        }
    }
}

void TestXmlWriter::shouldReadEveryRegisteredNameOfAnEncoding() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    // Rows with a colon in the name expect an empty result, and a refused file gives one. An
    // encoding without a sample would give an empty file and an empty expectation, and the
    // comparison below would pass without having tested anything.
    QVERIFY(!file.isEmpty());
    const std::optional<QByteArray> output = rewrite(file);
    QCOMPARE(output.value_or(QByteArray()), expected);
}

// A file that starts with a byte-order mark may only declare the encoding of that mark.
void TestXmlWriter::shouldRefuseAByteOrderMarkThatContradictsTheDeclaration_data() {
    // The second column says whether the file must be accepted. What is read is the same in each
    // accepted row, so the rows don't carry it.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("read");
    const QString root = QStringLiteral("<r>č</r>");
    // Each mark comes with a function that encodes text behind it and with the encodings a
    // declaration may then name. The functions are lambdas without captures, since only those
    // convert to a plain function pointer.
    struct Mark {
        const char* name;
        QByteArray (*encode)(const QString&);
        // Holds encodings as they are spelt in registered_names, not their aliases. Behind the
        // UTF-16LE mark the alias csUTF16 is accepted because its entry is UTF-16, which is
        // listed; csUTF16BE is refused because UTF-16BE is not.
        QStringList agreeing;
    };
    const Mark marks[] = {
        {"UTF-8", [](const QString& text) { return "\xEF\xBB\xBF" + text.toUtf8(); }, {"UTF-8"}},
        {"UTF-16LE",
         [](const QString& text) { return utf16(text, QSysInfo::LittleEndian, true); },
         {"UTF-16", "UTF-16LE"}},
        {"UTF-16BE",
         [](const QString& text) { return utf16(text, QSysInfo::BigEndian, true); },
         {"UTF-16", "UTF-16BE"}},
    };
    for (const Mark& mark : marks) {
        QTest::addRow("%s mark without a declaration", mark.name) << mark.encode(root) << true;
        QTest::addRow("%s mark with a declaration without encoding", mark.name)
            << mark.encode(QStringLiteral("<?xml version=\"1.0\"?>") + root) << true;
        // The bytes stay in the encoding of the mark while only the declared name changes, so a
        // refusal comes from the declaration. Names with a colon belong to encodings that agree
        // with none of the marks, so false is right for them too.
        for (const EncodingNames& encoding : registered_names) {
            for (const QString& name : encoding.names) {
                QTest::addRow("%s mark, %s declared", mark.name, qPrintable(name))
                    << mark.encode(declared(name, root))
                    << mark.agreeing.contains(QLatin1String(encoding.encoding));
            }
        }
        QTest::addRow("%s mark, unknown encoding declared", mark.name)
            << mark.encode(declared(QStringLiteral("KOI8-R"), root)) << false;
    }
}

void TestXmlWriter::shouldRefuseAByteOrderMarkThatContradictsTheDeclaration() {
    QFETCH(QByteArray, file);
    QFETCH(bool, read);
    const std::optional<QByteArray> output = rewrite(file);
    QCOMPARE(output.has_value(), read);
    if (read)
        QCOMPARE(*output, written_xml("<r>" + utf8(u"č") + "</r>"));
}

// Text and attribute values that a reader of the written file gets exactly as they were read.
void TestXmlWriter::shouldReadBackTheTextItWrote_data() {
    // There is no column for expected output: the tree of the first parse is what the second has
    // to match.
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("lone carriage return reference") << QByteArray("<doc>&#13;</doc>");
    QTest::newRow("carriage return through an entity")
        << QByteArray("<!DOCTYPE doc [<!ENTITY e \"&#13;\">]><doc>&e;</doc>");
    QTest::newRow("carriage return and line feed references")
        << QByteArray("<doc>a&#13;&#10;b&#xd;&#xa;</doc>");
    // In the tree the text of a holds a carriage return followed by a line feed. If both were
    // written literally, the next reader would take them for one line end and get a single line
    // feed.
    QTest::newRow("carriage return reference before a literal line end")
        << QByteArray("<doc><a>x&#13;\ny</a>\r\n<b t=\"&#13;\r\n\">&#x0D;</b></doc>");
    QTest::newRow("carriage return in CDATA through a reference in an attribute")
        << QByteArray("<doc a=\"&#13;&#10;&#9;\"><![CDATA[]]>&#13;</doc>");
}

void TestXmlWriter::shouldReadBackTheTextItWrote() {
    QFETCH(QByteArray, file);
    const std::optional<XmlDocument> first = parse_xml_document(file);
    QVERIFY(first.has_value());
    const std::optional<XmlDocument> second = parse_xml_document(serialize_xml_document(*first));
    QVERIFY(second.has_value());
    // Nodes are compared by index, so the counts must agree before the loop may use the indexes of
    // the first tree on the second.
    QCOMPARE(second->node_count(), first->node_count());
    for (XmlDocument::Node node = 0; node < first->node_count(); ++node) {
        QCOMPARE(second->is_element(node), first->is_element(node));
        // A text node has only its text to compare. The kinds were found equal just above, so
        // text() is called on text nodes in both trees, and the attribute calls below on elements
        // in both.
        if (!first->is_element(node)) {
            QCOMPARE(second->text(node), first->text(node));
            continue;
        }
        QCOMPARE(second->attribute_count(node), first->attribute_count(node));
        for (qsizetype i = 0; i < first->attribute_count(node); ++i)
            QCOMPARE(second->attribute_value(node, i), first->attribute_value(node, i));
    }
}

void TestXmlWriter::shouldRejectFilesThatAreNotWellFormed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("mismatched tags") << QByteArray("<r><a></r>");
    QTest::newRow("two root elements") << QByteArray("<r/><s/>");
    QTest::newRow("invalid utf-8") << QByteArray("<r>\xC3</r>");
    QTest::newRow("undeclared entity in text") << QByteArray("<r>&nope;</r>");
    QTest::newRow("undeclared entity in attribute") << QByteArray("<r a=\"&nope;\"/>");
    // With an external DTD the missing entity might be declared there, so XML doesn't count it as
    // an error of form for a parser that skips the DTD. These rows demand a refusal all the same,
    // since the reference would otherwise be lost from the text or the value.
    QTest::newRow("external DTD and undeclared entity in text")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\"><r>a&nope;b</r>");
    QTest::newRow("external DTD and undeclared entity in attribute")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\"><r><s a=\"x&nope;\"/></r>");
    QTest::newRow("external DTD and undeclared entity in an empty root's attribute")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"&nope;\"/>");
    // The character reference is resolved when e is declared, so the value of e becomes &nope;.
    // The undeclared name comes to light only when the root's attribute expands e.
    QTest::newRow("external DTD and an entity referring to an undeclared one in attribute")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"&#38;nope;\">]><r a=\"&e;\"/>");
    QTest::newRow("external DTD and an entity referring to an undeclared one in text")
        << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"(&nope;)\">]><r>&e;</r>");
    QTest::newRow("parameter entity and undeclared entity in attribute")
        << QByteArray("<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r a=\"&x;&nope;\"/>");
    QTest::newRow("declaration after an external parameter entity is not read") << QByteArray(
        "<!DOCTYPE r [<!ENTITY % ext SYSTEM \"e.ent\"> %ext; <!ENTITY late \"L\">]><r>&late;</r>");
    // The reference stands in a default value, not in the content, and would reach the tree
    // through the string element that lacks the attribute. The rows that follow try the same by
    // way of public DTDs, fixed values, parameter entities and nested entities.
    QTest::newRow("external DTD and undeclared entity in an attribute default")
        << QByteArray("<!DOCTYPE lang SYSTEM \"x.dtd\" [<!ATTLIST string o CDATA \"1&undeclared;2\">]>"
                      "<lang><strings><string id=\"a\"/></strings></lang>");
    QTest::newRow("public DTD and undeclared entity in an attribute default") << QByteArray(
        "<!DOCTYPE lang PUBLIC \"-//L//x\" \"x.dtd\" [<!ATTLIST string o CDATA \"1&undeclared;2\">]>"
        "<lang><strings><string id=\"a\"/></strings></lang>");
    QTest::newRow("external DTD and undeclared entity in a fixed attribute value")
        << QByteArray("<!DOCTYPE lang SYSTEM \"x.dtd\" [<!ATTLIST string o CDATA #FIXED \"1&undeclared;2\">]>"
                      "<lang><strings><string id=\"a\"/></strings></lang>");
    QTest::newRow("parameter entity and undeclared entity in an attribute default") << QByteArray(
        "<!DOCTYPE lang [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p; "
        "<!ATTLIST string o CDATA \"1&undeclared;2\">]><lang><strings><string id=\"a\"/></strings></lang>");
    QTest::newRow("external DTD and an entity referring to an undeclared one in an attribute default")
        << QByteArray(
               "<!DOCTYPE lang SYSTEM \"x.dtd\" [<!ENTITY e \"a&undeclared;b\">"
               "<!ATTLIST string o CDATA \"1&e;2\">]><lang><strings><string id=\"a\"/></strings></lang>");
    QTest::newRow("undeclared entity in an attribute list declared by a parameter entity")
        << QByteArray("<!DOCTYPE lang [<!ENTITY % p \"<!ATTLIST string o CDATA '1&undeclared;2'>\"> %p;]>"
                      "<lang><strings><string id=\"a\"/></strings></lang>");
    // An entity has to be declared before a default value refers to it. The later declaration of
    // late doesn't help, although it stands in the same internal subset.
    QTest::newRow("external DTD and an entity declared only after the attribute default") << QByteArray(
        "<!DOCTYPE lang SYSTEM \"x.dtd\" [<!ATTLIST string o CDATA \"1&late;2\"><!ENTITY late \"L\">]>"
        "<lang><strings><string id=\"a\"/></strings></lang>");
    // No element named other occurs in the file, so the refusal has to come from the declaration
    // itself and not from the use of its default.
    QTest::newRow("external DTD and undeclared entity in the default of an element not used")
        << QByteArray("<!DOCTYPE lang SYSTEM \"x.dtd\" [<!ATTLIST other o CDATA \"&undeclared;\">]>"
                      "<lang><strings><string id=\"a\"/></strings></lang>");
    // The reference comes after 3,000 characters, or 6,000 bytes in UTF-16, so a check that saw
    // only the start of the value would miss it.
    QTest::newRow("utf-16 file with a long attribute default and an undeclared entity")
        << utf16("<!DOCTYPE lang SYSTEM \"x.dtd\" [<!ATTLIST string o CDATA \"" + QString(3000, 'x') +
                 "&undeclared;\">]><lang><strings><string id=\"a\"/></strings></lang>");
    QTest::newRow("external general entity")
        << QByteArray("<!DOCTYPE r [<!ENTITY ext SYSTEM \"e.xml\">]><r>&ext;</r>");
    QTest::newRow("unsupported encoding") << encoded("KOI8-R", "<r>\xC1</r>");
    QTest::newRow("byte undefined in windows-1250") << encoded("windows-1250", "<r>\x81</r>");
    QTest::newRow("byte undefined in windows-1252") << encoded("windows-1252", "<r a=\"\x9D\"/>");
    // Apart from its size after expansion this file is well-formed. The parser has to give up
    // while expanding, long before the 5,000,000,000 characters are produced.
    QTest::newRow("exponential entity expansion") << entity_bomb(9);

    QTest::newRow("version with a letter") << QByteArray("<?xml version=\"1r0\"?><r/>");
    QTest::newRow("version 2.0") << QByteArray("<?xml version=\"2.0\"?><r/>");
    QTest::newRow("version without digits after the dot") << QByteArray("<?xml version='1.'?><r/>");
    QTest::newRow("version without a dot") << QByteArray("<?xml version=\"10\"?><r/>");
    QTest::newRow("version 1.0 with a tail") << QByteArray("<?xml version=\"1.0a\"?><r/>");
    QTest::newRow("version 1.0 led by a dash") << QByteArray("<?xml version=\"-1.0\"?><r/>");

    // Under standalone="yes" only declarations outside every parameter entity declare entities.
    const QByteArray standalone = "<?xml version=\"1.0\" standalone=\"yes\"?>";
    // The same document without standalone="yes" is read, with x standing for y;
    // shouldWriteBackWhatWasParsed has that row. The flag alone makes the difference here.
    QTest::newRow("standalone, entity declared in a parameter entity, in text")
        << standalone + "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r>&x;</r>";
    QTest::newRow("standalone, entity declared in a parameter entity, in an attribute")
        << standalone + "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r a=\"&x;\"/>";
    QTest::newRow("standalone, external DTD and undeclared entity in text")
        << standalone + "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&nope;</r>";
    QTest::newRow("standalone, external parameter entity and undeclared entity")
        << standalone + "<!DOCTYPE r [<!ENTITY % ext SYSTEM \"e.ent\"> %ext;]><r>&nope;</r>";
    QTest::newRow("standalone, external general entity")
        << standalone + "<!DOCTYPE r [<!ENTITY ext SYSTEM \"e.xml\">]><r>&ext;</r>";

    // Expat pairs a high surrogate with any unit after it.
    const QString high(QChar(0xD83D));
    // Together the two halves would form U+1F600. The rows below put something else after the high
    // one, or leave either of them on its own.
    const QString low(QChar(0xDE00));
    for (const auto order : {QSysInfo::LittleEndian, QSysInfo::BigEndian}) {
        for (const bool mark : {true, false}) {
            const QByteArray form = QByteArray(order == QSysInfo::LittleEndian ? "utf-16le" : "utf-16be") +
                                    (mark ? " with mark" : " without mark");
            QTest::newRow(form + ", high surrogate before a letter in text")
                << utf16("<r>u" + high + "vw</r>", order, mark);
            QTest::newRow(form + ", high surrogate before markup in text")
                << utf16("<r>u" + high + "</r>", order, mark);
            // Only the first of the three units is unpaired: the second and third form a valid
            // pair. A check that merely counted halves or looked at the last one would not place
            // the error.
            QTest::newRow(form + ", two high surrogates in text")
                << utf16("<r>" + high + high + low + "</r>", order, mark);
            QTest::newRow(form + ", low surrogate alone in text")
                << utf16("<r>u" + low + "v</r>", order, mark);
            QTest::newRow(form + ", high surrogate in an attribute value")
                << utf16("<r><string id=\"a" + high + "b\"/></r>", order, mark);
            QTest::newRow(form + ", high surrogate in an element name")
                << utf16("<r" + high + "b/>", order, mark);
            QTest::newRow(form + ", high surrogate in an attribute name")
                << utf16("<r a" + high + "b=\"1\"/>", order, mark);
            QTest::newRow(form + ", high surrogate in a comment")
                << utf16("<r><!--" + high + "x--></r>", order, mark);
            // The unit D83D is appended as raw bytes after the root element, 3D D8 in
            // little-endian and D8 3D in big-endian, so the file ends before a second half can
            // follow.
            QTest::newRow(form + ", high surrogate as the last unit")
                << utf16("<r/>", order, mark) + (order == QSysInfo::LittleEndian ? "\x3D\xD8" : "\xD8\x3D");
        }
    }
    // Expat takes U+00AA for a name character in UTF-16 and the byte encodings, but not in
    // UTF-8, as XML does not: the file would be written in a form that does not read again.
    QTest::newRow("utf-16le, name that UTF-8 names can't hold")
        << utf16(QStringLiteral("<r \u00AA=\"x\">y</r>"), QSysInfo::LittleEndian, true);
    QTest::newRow("utf-16be without mark, element name that UTF-8 names can't hold")
        << utf16(QStringLiteral("<r><a\u00AA/></r>"), QSysInfo::BigEndian, false);
    QTest::newRow("iso-8859-1, name that UTF-8 names can't hold") << encoded("ISO-8859-1", "<r \xAA=\"x\"/>");
    // The declared alias must lead to the same check of surrogates as UTF-16 that is recognised
    // without a declaration.
    QTest::newRow("utf-16 declared under an alias, high surrogate in text")
        << utf16("<?xml version=\"1.0\" encoding=\"csUTF16LE\"?><r>u" + high + "vw</r>",
                 QSysInfo::LittleEndian, false);
}

void TestXmlWriter::shouldRejectFilesThatAreNotWellFormed() {
    QFETCH(QByteArray, file);
    // The writer plays no part here: a file has to be refused while it is parsed, before there is
    // a tree that could be written.
    QVERIFY(!parse_xml_document(file).has_value());
}

void TestXmlWriter::shouldLeaveOutCharactersXmlDoesNotAllow_data() {
    // The value is what the program sets, in plain characters; the attribute is how it must stand
    // in the written file, with its escapes.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("attribute");
    // XML 1.0 allows no character below U+0020 except tab, line feed and carriage return, so 01,
    // 1F and 00 go while the letters around them stay. U+007F is allowed and is kept.
    QTest::newRow("controls") << QString("a") + QChar(0x01) + "b" + QChar(0x1F) + "c" + QChar(0) + "d" +
                                     QChar(0x7F)
                              << QByteArray("abcd\x7F");
    QTest::newRow("tab and line ends kept as references")
        << QString("a\tb\nc\r\nd") << QByteArray("a&#09;b&#10;c&#13;&#10;d");
    // U+FFFE and U+FFFF are excluded by XML, while U+FFFD just below them is the last character
    // allowed in the basic plane. It is in the row to catch a limit drawn one too low.
    QTest::newRow("non-characters U+FFFE and U+FFFF")
        << QStringView(u"x\uFFFE\uFFFFy\uFFFD").toString() << utf8(u"xy\uFFFD");
    // The high surrogate is followed by a letter and the two low ones have no high one before
    // them, so none of the three forms a pair and only the letter remains.
    QTest::newRow("unpaired surrogates")
        << QString(QChar(0xD83D)) + "a" + QChar(0xDE00) + QChar(0xDE00) << QByteArray("a");
    QTest::newRow("surrogate pair kept")
        << QStringView(u"\U0001F600\u0085").toString() << utf8(u"\U0001F600\u0085");
    QTest::newRow("markup escaped") << QString("<\"&'>") << QByteArray("&lt;&quot;&amp;'&gt;");
}

void TestXmlWriter::shouldLeaveOutCharactersXmlDoesNotAllow() {
    QFETCH(QString, value);
    QFETCH(QByteArray, attribute);
    std::optional<XmlDocument> document = parse_xml_document("<r><s/></r>");
    QVERIFY(document.has_value());
    // The value is set directly because a file can't bring such characters in: the parser would
    // refuse them, even as references. The node is the s element, the only child of the root.
    document->set_plain_attribute(document->first_child(document->root()), "text", value);
    QCOMPARE(serialize_xml_document(*document), written_xml("<r><s text=\"" + attribute + "\"></s></r>"));
}

void TestXmlWriter::shouldHandleAMillionNestedElements() {
    // A parser, writer or destructor that called itself once per level would be likely to exhaust
    // the stack at this depth. The input comes to 7,000,001 bytes and already has the form the
    // writer gives it, so it serves as its own expected output.
    constexpr int depth = 1'000'000;
    const QByteArray file = QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth);
    const std::optional<QByteArray> output = rewrite(file);
    QVERIFY(output.has_value());
    QCOMPARE(*output, written_xml(file));
}

void TestXmlWriter::shouldWriteBackFilesOfEveryShape_data() {
    QTest::addColumn<QByteArray>("file");
    // The rows hold the bare root element as expected output; the test wraps it with
    // written_xml().
    QTest::addColumn<QByteArray>("expected");
    QByteArray file = "<r>";
    QByteArray expected = "<r>";
    // None of the 10,000 element and attribute names repeats, so no lookup of a name seen before
    // can help, and the store of names has to grow throughout.
    for (int i = 0; i < 5'000; ++i) {
        const QByteArray n = QByteArray::number(i);
        file += "<e" + n + " a" + n + "='v'/>";
        expected += "<e" + n + " a" + n + "=\"v\"></e" + n + ">";
    }
    QTest::newRow("a name and an attribute of its own per element") << file + "</r>" << expected + "</r>";
    // The inner element's name differs from the outer one only in the "2" after 40,001 shared
    // characters, so a name cut short or compared in part would merge the two.
    const QByteArray long_name = "n" + QByteArray(40'000, 'x');
    QTest::newRow("names longer than a block")
        << "<" + long_name + " " + long_name + "='1'><" + long_name + "2/></" + long_name + ">"
        << "<" + long_name + " " + long_name + "=\"1\"><" + long_name + "2></" + long_name + "2></" +
               long_name + ">";
    file = "<r>";
    QByteArray declarations;
    QByteArray children;
    for (int i = 0; i < 3'000; ++i) {
        const QByteArray n = QByteArray::number(i);
        file += "<p:e xmlns:p='urn:" + n + "' p:a='v'/>";
        children += "<ns" + n + ":e ns" + n + ":a=\"v\"></ns" + n + ":e>";
    }
    // Prefixes in the order of their spelling: ns0, ns1, ns10, ns100, ns1000, ns1001, ...
    QStringList prefixes;
    // The numbers are sorted as strings, which gives the order of the prefixes because "ns" stands
    // in front of each of them: 10 comes before 2.
    for (int i = 0; i < 3'000; ++i)
        prefixes.append(QString::number(i));
    prefixes.sort();
    for (const QString& n : prefixes)
        declarations += " xmlns:ns" + n.toLatin1() + "=\"urn:" + n.toLatin1() + "\"";
    QTest::newRow("a namespace of its own per element") << file + "</r>"
                                                        << "<r" + declarations + ">" + children + "</r>";
    // References make the written file several times the size of what was parsed.
    QTest::newRow("references beyond the room reserved")
        << "<r a='" + QByteArray(100'000, '"').replace('"', "&quot;") + "'>" +
               QByteArray(100'000, '&').replace("&", "&amp;") + "</r>"
        << "<r a=\"" + QByteArray(100'000, '"').replace("\"", "&quot;") + "\">" +
               QByteArray(100'000, '&').replace("&", "&amp;") + "</r>";
}

void TestXmlWriter::shouldWriteBackFilesOfEveryShape() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    QCOMPARE(rewrite(file).value_or(QByteArray()), written_xml(expected));
}

// Runs the tests with a core application, without needing a display. The class is declared in a
// source file rather than a header, so the moc output has to be included below, after the class.
QTEST_GUILESS_MAIN(TestXmlWriter)
#include "test_xml_writer.moc"
