#include "export/xml_writer.h"

#include <algorithm>
#include <array>
#include <vector>

namespace lumivo {

namespace {

#ifdef Q_OS_WIN
constexpr QByteArrayView line_end = "\r\n";
#else
constexpr QByteArrayView line_end = "\n";
#endif

constexpr QByteArrayView xml_namespace = "http://www.w3.org/XML/1998/namespace";

struct WellKnownNamespace {
    QByteArrayView uri;
    QByteArrayView prefix;
};

constexpr WellKnownNamespace well_known_namespaces[] = {
    {"http://www.w3.org/1999/xhtml", "html"},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
    {"http://schemas.xmlsoap.org/wsdl/", "wsdl"},
    {"http://www.w3.org/2001/XMLSchema", "xs"},
    {"http://www.w3.org/2001/XMLSchema-instance", "xsi"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
};

// The references that text and attribute values share.
constexpr QByteArrayView markup_reference(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return {};
    }
}

constexpr QByteArrayView text_reference(char c) {
#ifdef Q_OS_WIN
    // Text files on Windows end their lines with CR LF, those in kept white space included.
    if (c == '\n')
        return line_end;
#endif
    return markup_reference(c);
}

// Line ends inside attribute values are written as references, so that reading the file again
// does not turn them into spaces.
constexpr QByteArrayView attribute_reference(char c) {
    switch (c) {
    case '"':
        return "&quot;";
    case '\r':
        return "&#13;";
    case '\n':
        return "&#10;";
    case '\t':
        return "&#09;";
    default:
        return markup_reference(c);
    }
}

using EscapeTable = std::array<bool, 256>;

constexpr EscapeTable escape_table(QByteArrayView (*reference)(char)) {
    EscapeTable table{};
    for (int byte = 0; byte < 256; ++byte)
        table[size_t(byte)] = !reference(char(byte)).isNull();
    return table;
}

// Most text needs no reference at all: runs between the bytes that do are copied whole.
template <QByteArrayView (*reference)(char)> void append_escaped(QByteArray& out, QByteArrayView text) {
    static constexpr EscapeTable escaped = escape_table(reference);
    const char* const end = text.data() + text.size();
    const char* run = text.data();
    for (const char* c = run; c != end; ++c) {
        if (!escaped[uchar(*c)])
            continue;
        out.append(run, c - run).append(reference(*c));
        run = c + 1;
    }
    out.append(run, end - run);
}

// Prefix of every namespace, numbering the others in the order the document meets them,
// each element's name before its attributes.
std::vector<QByteArray> assign_prefixes(const XmlDocument& document) {
    std::vector<QByteArray> prefixes(size_t(document.namespace_count()));
    int met = 0;
    const auto meet = [&](const XmlDocument::Name& name) {
        if (name.ns < 0 || !prefixes[size_t(name.ns)].isEmpty())
            return;
        const QByteArrayView uri = document.namespace_uri(name.ns);
        QByteArray& prefix = prefixes[size_t(name.ns)];
        if (uri == xml_namespace) {
            prefix = "xml";
            return;
        }
        const auto known = std::find_if(std::begin(well_known_namespaces), std::end(well_known_namespaces),
                                        [uri](const WellKnownNamespace& ns) { return ns.uri == uri; });
        prefix = known != std::end(well_known_namespaces) ? known->prefix.toByteArray()
                                                          : "ns" + QByteArray::number(met);
        ++met;
    };
    for (XmlDocument::Node node = 0; node < document.node_count(); ++node) {
        if (!document.is_element(node))
            continue;
        meet(document.element_name(node));
        for (qsizetype i = 0; i < document.attribute_count(node); ++i)
            meet(document.attribute_name(node, i));
    }
    return prefixes;
}

class Writer {
public:
    explicit Writer(const XmlDocument& document)
        : m_document(document), m_prefixes(assign_prefixes(document)) {}

    QByteArray write() {
        m_out.append("<?xml version='1.0' encoding='utf-8'?>").append(line_end);
        std::vector<XmlDocument::Node> open;
        for (XmlDocument::Node node = 0; node < m_document.node_count(); ++node) {
            while (!open.empty() && m_document.subtree_end(open.back()) <= node) {
                end_tag(open.back());
                open.pop_back();
            }
            if (m_document.is_element(node)) {
                start_tag(node);
                open.push_back(node);
            } else {
                append_escaped<text_reference>(m_out, m_document.text(node));
            }
        }
        for (auto element = open.rbegin(); element != open.rend(); ++element)
            end_tag(*element);
        return std::move(m_out);
    }

private:
    void name(const XmlDocument::Name& name) {
        if (name.ns >= 0)
            m_out.append(m_prefixes[size_t(name.ns)]).append(':');
        m_out.append(name.local);
    }

    void attribute(QByteArrayView value) {
        m_out.append("=\"");
        append_escaped<attribute_reference>(m_out, value);
        m_out.append('"');
    }

    // Every namespace in use, in the order of the prefixes; the XML namespace is never declared.
    void namespace_declarations() {
        std::vector<qsizetype> declared;
        for (qsizetype ns = 0; ns < m_document.namespace_count(); ++ns) {
            if (m_document.namespace_uri(ns) != xml_namespace)
                declared.push_back(ns);
        }
        std::sort(declared.begin(), declared.end(),
                  [this](qsizetype a, qsizetype b) { return m_prefixes[size_t(a)] < m_prefixes[size_t(b)]; });
        for (const qsizetype ns : declared) {
            m_out.append(" xmlns:").append(m_prefixes[size_t(ns)]);
            attribute(m_document.namespace_uri(ns));
        }
    }

    void start_tag(XmlDocument::Node element) {
        m_out.append('<');
        name(m_document.element_name(element));
        if (element == m_document.root())
            namespace_declarations();
        for (qsizetype i = 0; i < m_document.attribute_count(element); ++i) {
            m_out.append(' ');
            name(m_document.attribute_name(element, i));
            attribute(m_document.attribute_value(element, i));
        }
        m_out.append('>');
    }

    void end_tag(XmlDocument::Node element) {
        m_out.append("</");
        name(m_document.element_name(element));
        m_out.append('>');
    }

    const XmlDocument& m_document;
    const std::vector<QByteArray> m_prefixes;
    QByteArray m_out;
};

} // namespace

QByteArray serialize_xml_document(const XmlDocument& document) {
    return Writer(document).write();
}

} // namespace lumivo
