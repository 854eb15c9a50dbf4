// The XML document: parse, write, parse, write gives the same bytes the second time, and a
// document that parses gets every element's text attribute set to a chosen value that reads back.
#include "export/xml_document.h"
#include "export/xml_writer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lumivo;

namespace {

// Every character the writer escapes in an attribute, and text beyond ASCII.
const QString plain_value =
    QStringLiteral("Zkouška \"uvozovky\" & <značky> 'apostrof'\tTAB\r\nřádky\r\n ž😀 ");
// Characters XML 1.0 does not allow are left out of the value.
const QString value_with_controls = QStringLiteral("a\x01\x1F") + QChar(0xFFFE) + QStringLiteral("b");
const QByteArray value_with_controls_read = QByteArrayLiteral("ab");

void check_writes_stably(const XmlDocument& document) {
    const QByteArray first = serialize_xml_document(document);
    const std::optional<XmlDocument> again = parse_xml_document(first);
    if (!again)
        std::abort();
    const QByteArray second = serialize_xml_document(*again);
    if (second != first)
        std::abort();
}

void check_text_reads_back(XmlDocument document) {
    for (XmlDocument::Node node = 0; node < document.node_count(); ++node) {
        if (document.is_element(node))
            document.set_plain_attribute(node, "text", node % 2 ? value_with_controls : plain_value);
    }
    const std::optional<XmlDocument> read = parse_xml_document(serialize_xml_document(document));
    if (!read || read->node_count() != document.node_count())
        std::abort();
    const QByteArray plain_read = plain_value.toUtf8();
    for (XmlDocument::Node node = 0; node < read->node_count(); ++node) {
        if (!read->is_element(node))
            continue;
        const std::optional<QByteArrayView> text = read->plain_attribute(node, "text");
        if (!text || *text != (node % 2 ? value_with_controls_read : plain_read))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<XmlDocument> document =
        parse_xml_document(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document)
        return 0;
    check_writes_stably(*document);
    check_text_reads_back(*document);
    return 0;
}
