#include "export/xml_writer.h"

#include "fs/file_system.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lumivo {

namespace {

// Every line end written, those in kept white space included, takes the system's form.
constexpr QByteArrayView line_end = TEXT_LINE_END;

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

// A CR in text can only have come from a reference: written raw, a reader would take it for a
// line end and read it back as LF.
constexpr QByteArrayView text_reference(char c) {
    if (c == '\r')
        return "&#13;";
    // Where text files end their lines with CR LF, a line end in kept white space does too.
    if (c == '\n' && line_end.size() > 1)
        return line_end;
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

// The written bytes: sized at the expected total at once and filled by copying, which costs
// less than appending each small piece to a QByteArray.
class Output {
public:
    // Sized as asked: resize() would round the room of a new array up to a power of two.
    explicit Output(qsizetype expected) : m_bytes(std::max<qsizetype>(expected, 1), Qt::Uninitialized) {
        m_next = m_bytes.data();
        m_end = m_next + m_bytes.size();
    }

    Output& operator<<(QByteArrayView bytes) {
        if (m_end - m_next < bytes.size())
            grow(bytes.size());
        m_next = std::copy_n(bytes.data(), bytes.size(), m_next);
        return *this;
    }

    Output& operator<<(char c) {
        if (m_next == m_end)
            grow(1);
        *m_next++ = c;
        return *this;
    }

    QByteArray take() {
        m_bytes.truncate(m_next - m_bytes.constData());
        return std::move(m_bytes);
    }

private:
    void grow(qsizetype more) {
        const qsizetype used = m_next - m_bytes.constData();
        m_bytes.resize(std::max(2 * m_bytes.size(), used + more));
        m_next = m_bytes.data() + used;
        m_end = m_bytes.data() + m_bytes.size();
    }

    QByteArray m_bytes;
    char* m_next = nullptr;
    char* m_end = nullptr;
};

// Most text needs no reference at all: runs between the bytes that do are copied whole.
template <QByteArrayView (*reference)(char)> void append_escaped(Output& out, QByteArrayView text) {
    static constexpr EscapeTable escaped = escape_table(reference);
    const char* const end = text.data() + text.size();
    const char* run = text.data();
    for (const char* c = run; c != end; ++c) {
        if (!escaped[uchar(*c)])
            continue;
        out << QByteArrayView(run, c - run) << reference(*c);
        run = c + 1;
    }
    out << QByteArrayView(run, end - run);
}

struct Prefixes {
    // Every prefix, back to back: a file may use hundreds of thousands of namespaces.
    QByteArray spellings;
    // Where the prefix of each namespace ends in spellings; it begins where the one before ends.
    std::vector<std::uint32_t> ends;
    // The XML namespace, which keeps its prefix and takes no number; -1 when the file has none.
    qsizetype xml = -1;
    // The namespaces with a customary prefix, the XML namespace left out.
    std::vector<qsizetype> well_known;

    [[nodiscard]] QByteArrayView of(qsizetype ns) const {
        const std::uint32_t first = ns > 0 ? ends[size_t(ns - 1)] : 0;
        return QByteArrayView(spellings).sliced(first, ends[size_t(ns)] - first);
    }
    // How many namespaces take a number, and which one took the number n.
    [[nodiscard]] qsizetype numbered_count() const { return qsizetype(ends.size()) - (xml >= 0 ? 1 : 0); }
    [[nodiscard]] qsizetype numbered(qsizetype number) const {
        return xml >= 0 && number >= xml ? number + 1 : number;
    }
};

qsizetype decimal_digits(qsizetype number) {
    qsizetype digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

// "ns" and the number in decimal, the digits written in place: no string per number, no copy.
char* write_numbered_prefix(char* out, qsizetype number) {
    *out++ = 'n';
    *out++ = 's';
    char* const end = out + decimal_digits(number);
    for (char* digit = end; digit != out; number /= 10)
        *--digit = char('0' + number % 10);
    return end;
}

// Prefix of every namespace. The document numbers its namespaces in the order it meets them,
// each element's name before its attributes, which is the order of the numbered prefixes: the
// XML namespace alone takes no number.
Prefixes assign_prefixes(const XmlDocument& document) {
    Prefixes prefixes;
    const qsizetype count = document.namespace_count();
    if (count == 0)
        return prefixes;
    // No prefix is longer than a numbered one of the largest number.
    prefixes.spellings = QByteArray(count * (2 + decimal_digits(count - 1)), Qt::Uninitialized);
    prefixes.ends.resize(size_t(count));
    char* const first = prefixes.spellings.data();
    char* next = first;
    for (qsizetype ns = 0; ns < count; ++ns) {
        const QByteArrayView uri = document.namespace_uri(ns);
        if (uri == xml_namespace) {
            prefixes.xml = ns;
            next = std::copy_n("xml", 3, next);
        } else if (const auto known =
                       std::find_if(std::begin(well_known_namespaces), std::end(well_known_namespaces),
                                    [uri](const WellKnownNamespace& ns) { return ns.uri == uri; });
                   known != std::end(well_known_namespaces)) {
            next = std::copy_n(known->prefix.data(), known->prefix.size(), next);
            prefixes.well_known.push_back(ns);
        } else {
            next = write_numbered_prefix(next, prefixes.xml >= 0 ? ns - 1 : ns);
        }
        prefixes.ends[size_t(ns)] = std::uint32_t(next - first);
    }
    prefixes.spellings.truncate(next - first);
    return prefixes;
}

// The numbers 0 to count - 1 in the order of their decimal spelling compared character by
// character (0, 1, 10, 100, 101, ..., 11, ..., 2, ...): a walk over the digits, where sorting
// the spellings of a file's hundreds of thousands of namespaces would cost more than the rest
// of the writing.
template <typename Visit> void in_spelling_order(qsizetype count, Visit&& visit) {
    if (count == 0)
        return;
    visit(0);
    const qsizetype last = count - 1;
    qsizetype n = 1;
    for (qsizetype visited = 1; visited < count; ++visited) {
        visit(n);
        if (n <= last / 10) {
            n *= 10;
            continue;
        }
        if (n == last)
            n /= 10;
        ++n;
        while (n % 10 == 0)
            n /= 10;
    }
}

class Writer {
public:
    explicit Writer(const XmlDocument& document)
        : m_document(document), m_prefixes(assign_prefixes(document)), m_out(expected_size()) {}

    QByteArray write() {
        m_out << "<?xml version='1.0' encoding='utf-8'?>" << line_end;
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
        return m_out.take();
    }

private:
    qsizetype name_size(const XmlDocument::Name& name) const {
        return name.local.size() + (name.ns >= 0 ? prefix(name.ns).size() + 1 : 0);
    }

    // The size of the output before references: room reserved for it at once, and a little more
    // for the references, so that most files are written without copying what came before.
    qsizetype expected_size() const {
        qsizetype size = 64;
        for (XmlDocument::Node node = 0; node < m_document.node_count(); ++node) {
            if (!m_document.is_element(node)) {
                size += m_document.text(node).size();
                continue;
            }
            size += 2 * name_size(m_document.element_name(node)) + 5;
            for (qsizetype i = 0; i < m_document.attribute_count(node); ++i)
                size += name_size(m_document.attribute_name(node, i)) +
                        m_document.attribute_value(node, i).size() + 4;
        }
        for (qsizetype ns = 0; ns < m_document.namespace_count(); ++ns) {
            if (ns != m_prefixes.xml)
                size += prefix(ns).size() + m_document.namespace_uri(ns).size() + 10;
        }
        return size + size / 16;
    }

    void name(const XmlDocument::Name& name) {
        if (name.ns >= 0)
            m_out << prefix(name.ns) << ':';
        m_out << name.local;
    }

    void attribute(QByteArrayView value) {
        m_out << "=\"";
        append_escaped<attribute_reference>(m_out, value);
        m_out << '"';
    }

    QByteArrayView prefix(qsizetype ns) const { return m_prefixes.of(ns); }

    // Every namespace in use, in the order of the prefixes; the XML namespace is never declared.
    // The numbered prefixes come in the order of their numbers' spelling, and the few customary
    // ones are merged in among them.
    void namespace_declarations() {
        std::vector<qsizetype> well_known = m_prefixes.well_known;
        std::sort(well_known.begin(), well_known.end(),
                  [this](qsizetype a, qsizetype b) { return prefix(a) < prefix(b); });
        auto next_well_known = well_known.cbegin();
        in_spelling_order(m_prefixes.numbered_count(), [&](qsizetype number) {
            const qsizetype ns = m_prefixes.numbered(number);
            // The well-known ones (in the order of the namespaces) took a number but no numbered prefix.
            if (std::binary_search(m_prefixes.well_known.cbegin(), m_prefixes.well_known.cend(), ns))
                return;
            for (; next_well_known != well_known.cend() && prefix(*next_well_known) < prefix(ns);
                 ++next_well_known)
                namespace_declaration(*next_well_known);
            namespace_declaration(ns);
        });
        for (; next_well_known != well_known.cend(); ++next_well_known)
            namespace_declaration(*next_well_known);
    }

    void namespace_declaration(qsizetype ns) {
        m_out << " xmlns:" << prefix(ns);
        attribute(m_document.namespace_uri(ns));
    }

    void start_tag(XmlDocument::Node element) {
        m_out << '<';
        name(m_document.element_name(element));
        if (element == m_document.root())
            namespace_declarations();
        for (qsizetype i = 0; i < m_document.attribute_count(element); ++i) {
            m_out << ' ';
            name(m_document.attribute_name(element, i));
            attribute(m_document.attribute_value(element, i));
        }
        m_out << '>';
    }

    void end_tag(XmlDocument::Node element) {
        m_out << "</";
        name(m_document.element_name(element));
        m_out << '>';
    }

    const XmlDocument& m_document;
    const Prefixes m_prefixes;
    Output m_out;
};

} // namespace

QByteArray serialize_xml_document(const XmlDocument& document) {
    return Writer(document).write();
}

} // namespace lumivo
