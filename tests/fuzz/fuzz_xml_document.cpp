// The XML document against libxml2, a parser that shares nothing with ours: the same bytes are
// read or refused alike, and what both read gives the same tree (element and attribute names
// with their namespaces, attributes in order with the declared defaults after them, the text
// between elements). Then every element's text attribute is set and the written bytes, read by
// libxml2, give that same tree with the text attributes set; and writing what was written
// gives the same bytes again.
#include "export/xml_document.h"
#include "export/xml_writer.h"

#include <QByteArray>
#include <QString>

#include "libxml2_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace lumivo;

namespace {

// Every character the writer escapes in an attribute, and text beyond ASCII.
const QString plain_value =
    QStringLiteral("Zkouška \"uvozovky\" & <značky> 'apostrof'\tTAB\r\nřádky\r\n ž😀 ");
// Characters XML 1.0 does not allow are left out of the value.
const QString value_with_controls = QStringLiteral("a\x01\x1F") + QChar(0xFFFE) + QStringLiteral("b");

QByteArray canonical_of(const XmlDocument& document) {
    Canonical canonical;
    std::vector<XmlDocument::Node> open;
    const auto name_parts = [&](const XmlDocument::Name& name) {
        return name.ns < 0 ? QByteArrayView() : document.namespace_uri(name.ns);
    };
    for (XmlDocument::Node node = 0; node < document.node_count(); ++node) {
        while (!open.empty() && document.subtree_end(open.back()) <= node) {
            canonical.end();
            open.pop_back();
        }
        if (!document.is_element(node)) {
            canonical.text(document.text(node));
            continue;
        }
        const XmlDocument::Name name = document.element_name(node);
        canonical.start(name_parts(name), name.local);
        for (qsizetype i = 0; i < document.attribute_count(node); ++i) {
            const XmlDocument::Name attribute = document.attribute_name(node, i);
            canonical.attribute(name_parts(attribute), attribute.local, document.attribute_value(node, i));
        }
        open.push_back(node);
    }
    while (!open.empty()) {
        canonical.end();
        open.pop_back();
    }
    return canonical.result();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check_against_libxml2(QByteArrayView bytes, const std::optional<XmlDocument>& document) {
    const Reference reference = read_with_libxml2(bytes);
    if (!document) {
        if (reference.tree && !refusal_may_differ(bytes, reference))
            fail("we refuse what libxml2 reads");
        return;
    }
    if (!reference.tree) {
        if (!acceptance_may_differ(bytes, reference)) {
            std::fprintf(stderr, "libxml2 error %d\n", reference.error);
            fail("we read what libxml2 refuses");
        }
        return;
    }
    const QByteArray ours = canonical_of(*document);
    if (!reference.external_parameter_entity && ours != *reference.tree &&
        !same_but_entity_line_ends(bytes, ours, *reference.tree) && !entity_markup_among_namespaces(bytes)) {
        std::fprintf(stderr, "ours:    %s\nlibxml2: %s\n",
                     ours.toPercentEncoding().constData(),
                     reference.tree->toPercentEncoding().constData());
        fail("the trees differ");
    }
}

// Sets texts on the document itself: a document is moved, never copied.
void check_written_bytes(XmlDocument& document) {
    const QByteArray first = serialize_xml_document(document);
    const std::optional<XmlDocument> again = parse_xml_document(first);
    if (!again || serialize_xml_document(*again) != first)
        fail("what we wrote does not write the same again");
    for (XmlDocument::Node node = 0; node < document.node_count(); ++node) {
        if (document.is_element(node))
            document.set_plain_attribute(node, "text", node % 2 ? value_with_controls : plain_value);
    }
    const QByteArray written = serialize_xml_document(document);
    const Reference reference = read_with_libxml2(written);
    if (reference.error == XML_ERR_INTERNAL_ERROR)
        return; // deeper than libxml2 goes
    if (!reference.tree || *reference.tree != canonical_of(document))
        fail("libxml2 does not read the tree we wrote");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_libxml2_reference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<XmlDocument> document = parse_xml_document(bytes);
    check_against_libxml2(bytes, document);
    if (document)
        check_written_bytes(*document);
    return 0;
}
