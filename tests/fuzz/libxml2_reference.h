// libxml2 as the reference reader of the XML fuzz targets: its reading of bytes as a
// canonical tree, and the differences between it and ours. Only the fuzz build links libxml2.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// A tree as one string: "S" namespace, 0x01, local name, then per attribute "A" namespace,
// 0x01, local name, 0x02, value, 0x03; "T" text (adjacent pieces joined, comments and
// processing instructions left out) 0x03; "E" for an end. No XML character is below 0x09.
class Canonical {
public:
    void start(QByteArrayView ns, QByteArrayView local) {
        flush_text();
        m_out += 'S';
        m_out += ns;
        m_out += '\x01';
        m_out += local;
    }
    void attribute(QByteArrayView ns, QByteArrayView local, QByteArrayView value) {
        m_out += 'A';
        m_out += ns;
        m_out += '\x01';
        m_out += local;
        m_out += '\x02';
        m_out += value;
        m_out += '\x03';
    }
    void text(QByteArrayView text) { m_text += text; }
    void end() {
        flush_text();
        m_out += 'E';
    }
    [[nodiscard]] const QByteArray& result() const { return m_out; }

private:
    void flush_text() {
        if (m_text.isEmpty())
            return;
        m_out += 'T';
        m_out += m_text;
        m_out += '\x03';
        m_text.clear();
    }
    QByteArray m_out;
    QByteArray m_text;
};

QByteArrayView view(const xmlChar* text) {
    return text ? QByteArrayView(reinterpret_cast<const char*>(text)) : QByteArrayView();
}

void canonical_of_libxml2_element(xmlNodePtr element, Canonical& canonical) {
    canonical.start(element->ns ? view(element->ns->href) : QByteArrayView(), view(element->name));
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
        canonical.attribute(attribute->ns ? view(attribute->ns->href) : QByteArrayView(),
                            view(attribute->name), view(value));
        xmlFree(value);
    }
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            canonical_of_libxml2_element(child, canonical);
        else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            canonical.text(view(child->content));
    }
    canonical.end();
}

// libxml2's reading of bytes: its tree as a canonical string, or nothing when it refuses them.
struct Reference {
    std::optional<QByteArray> tree;
    int error = 0;
    bool external_declarations = false; // an external DTD subset or an external entity
    bool external_parameter_entity = false;
    bool parameter_entity_references = false;
    bool non_ascii_name = false;
    // A name that is no qualified name, among the namespace errors: a later warning (a
    // namespace name that is no valid URI) may be the last error.
    bool qname_error = false;
};

bool has_non_ascii(const xmlChar* name) {
    for (const xmlChar* c = name; c && *c; ++c) {
        if (*c >= 0x80)
            return true;
    }
    return false;
}

void look_at_names(xmlNodePtr node, Reference& reference) {
    for (; node; node = node->next) {
        // Declarations in the DTD share the first fields of a node, its name included.
        if (node->type != XML_TEXT_NODE && node->type != XML_COMMENT_NODE && has_non_ascii(node->name))
            reference.non_ascii_name = true;
        if (node->type == XML_ELEMENT_NODE) {
            reference.non_ascii_name |= node->ns && has_non_ascii(node->ns->prefix);
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
                reference.non_ascii_name |=
                    has_non_ascii(attribute->name) || (attribute->ns && has_non_ascii(attribute->ns->prefix));
            for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
                reference.non_ascii_name |= has_non_ascii(ns->prefix);
        }
        if (node->type == XML_ENTITY_DECL) {
            const auto* entity = reinterpret_cast<xmlEntityPtr>(node);
            if (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
                entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)
                reference.external_declarations = true;
            if (entity->etype == XML_EXTERNAL_PARAMETER_ENTITY) {
                reference.external_declarations = true;
                reference.external_parameter_entity = true;
            }
        }
        if (node->type == XML_ELEMENT_NODE || node->type == XML_DTD_NODE)
            look_at_names(node->children, reference);
    }
}

// Namespace errors of the parse that runs, but for a namespace name that is no valid URI:
// libxml2 takes that for an error, where Namespaces in XML only recommends valid URIs.
int namespace_errors = 0;
bool qname_error = false;

void count_namespace_errors(void*, xmlErrorPtr error) {
    if (error && error->domain == XML_FROM_NAMESPACE && error->code != XML_WAR_NS_URI &&
        error->code != XML_WAR_NS_URI_RELATIVE)
        ++namespace_errors;
    if (error && error->code == XML_NS_ERR_QNAME)
        qname_error = true;
}

// edit, when given, changes libxml2's tree of an accepted file before it is taken down.
Reference read_with_libxml2(QByteArrayView bytes, const std::function<void(xmlDocPtr)>& edit = {}) {
    Reference reference;
    namespace_errors = 0;
    qname_error = false;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        std::abort();
    // Entities expanded, declared defaults added, no network, CDATA as text.
    const int options = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET | XML_PARSE_NOCDATA;
    xmlDocPtr document =
        xmlCtxtReadMemory(context, bytes.data(), int(bytes.size()), nullptr, nullptr, options);
    const xmlError* error = xmlCtxtGetLastError(context);
    reference.error = error ? error->code : 0;
    reference.qname_error = qname_error;
    if (document) {
        if (document->intSubset && (document->intSubset->ExternalID || document->intSubset->SystemID))
            reference.external_declarations = true;
        look_at_names(document->children, reference);
        reference.parameter_entity_references = context->hasPErefs != 0;
        if (context->wellFormed && namespace_errors == 0) {
            if (edit)
                edit(document);
            Canonical canonical;
            canonical_of_libxml2_element(xmlDocGetRootElement(document), canonical);
            reference.tree = canonical.result();
        }
        xmlFreeDoc(document);
    }
    xmlFreeParserCtxt(context);
    return reference;
}

// The value of the pseudo-attribute name (encoding, version) of the XML declaration at the
// start, in lower case; empty when there is none.
QByteArray declared(QByteArrayView bytes, QByteArrayView name) {
    QByteArray head;
    for (const char c : bytes) {
        if (c != '\0')
            head += c;
    }
    if (head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        head = head.sliced(head.startsWith("\xEF") ? 3 : 2);
    if (!head.startsWith("<?xml"))
        return {};
    // Its first ">": libxml2 decodes the rest of the declaration in the encoding it declares,
    // so "?+>" in UTF-7 ends it as "?>".
    const qsizetype end = head.indexOf('>');
    const qsizetype at = head.indexOf(name);
    if (end < 0 || at < 0 || at > end)
        return {};
    qsizetype i = head.indexOf('=', at);
    if (i < 0)
        return {};
    while (++i < end && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) {
    }
    if (i >= end)
        return {};
    const char quote = head[i];
    const qsizetype close = head.indexOf(quote, i + 1);
    return close < 0 ? QByteArray() : head.sliced(i + 1, close - i - 1).toLower();
}

QByteArray declared_encoding(QByteArrayView bytes) {
    return declared(bytes, "encoding");
}

// The differences between our reading and libxml2's, all here. By design:
// 1. No external entity is ever read, and a reference to an entity that the file does not
//    declare refuses it, also where XML 1.0 makes that only a validity error (a file with an
//    external DTD subset or parameter-entity references); declarations after a reference to
//    an external parameter entity are not processed, unless the file is standalone, as XML
//    1.0 asks (libxml2 leaves them out then too), nor checked further than expat tokenises
//    them. Such files are compared only where both read them.
// 2. Names outside expat's name tables: expat's names are those of XML 1.0's fourth edition,
//    libxml2's those of the fifth. A file that libxml2 reads with a name beyond ASCII (in the
//    tree or in a declaration of the internal subset) may be refused, and one that libxml2 refuses for a name, where a character beyond ASCII stands,
//    may be read.
// 3. CR in text is written as a reference, so that it reads back as CR (the written bytes
//    are compared as libxml2 reads them, so this shows nowhere below).
// 4. A byte-order mark that contradicts the encoding declaration is refused; libxml2 follows
//    the mark.
// Where libxml2 does not do what XML 1.0 (and Namespaces in XML) asks: a namespace name that
// is no valid URI, which it refuses; a name in an attribute-list declaration that is no
// qualified name, which it refuses also where no element uses it (for Namespaces in XML a
// matter of validity); a version "1." without a digit, a document type
// declaration without a space before its name, names in it that are no qualified names
// (it checks none there), an internal subset after the declaration's closing ">", which it
// reads; a NUL character, and a byte that a declared byte encoding lacks after the root
// element, where it stops reading as at the end; a surrogate out of its pair in UTF-16 after the root element, which it does not see;
// the odd last byte of a UTF-16 file, which it drops; UTF-16 without a byte-order mark, which
// expat knows by the zero byte beside the first "<" and libxml2 refuses (XML 1.0 asks for the
// mark); a CR that a character reference put into an internal entity's replacement text,
// which it ends lines with (CR LF and CR become LF within that text) where the entity is
// expanded in text (line ends are normalised in
// the input only, XML 1.0 section 2.11; see same_but_entity_line_ends); an element in an
// internal entity's replacement text, which it reads apart from the namespaces in scope where
// the entity is referred to, so that it refuses the file or gives those elements other
// namespaces (see entity_markup_among_namespaces). Its own limits:
// nesting deeper than 256, its entity amplification checks.
// Encodings: libxml2 reads many more through iconv and may not know some of the names we
// read, so only files that declare one of the shared names below are compared.
// Whether the canonical tree ours equals libxml2's but for line ends, in a file whose entities
// get a CR from a character reference (see above): libxml2 ends lines within each replacement
// text, which the trees no longer show, so the two are compared without CR and LF.
bool same_but_entity_line_ends(QByteArrayView bytes, QByteArrayView ours, QByteArrayView libxml2s) {
    QByteArray text = bytes.toByteArray();
    text.replace('\0', "");
    static const QRegularExpression cr_reference(QStringLiteral("&#(0*13|x0*[dD]);"));
    if (!text.contains("<!ENTITY") || !cr_reference.match(QString::fromLatin1(text)).hasMatch())
        return false;
    const auto without_line_ends = [](QByteArrayView tree) {
        QByteArray kept = tree.toByteArray();
        kept.removeIf([](char c) { return c == '\r' || c == '\n'; });
        return kept;
    };
    return without_line_ends(ours) == without_line_ends(libxml2s);
}

// Whether an internal entity's replacement text holds markup ("<", also as a character
// reference) in a file that declares namespaces: see the differences above.
bool entity_markup_among_namespaces(QByteArrayView bytes) {
    QByteArray text = bytes.toByteArray();
    text.replace('\0', "");
    if (!text.contains("xmlns") || !text.contains("<!ENTITY"))
        return false;
    static const QRegularExpression markup_entity(QStringLiteral(
        "<!ENTITY\\s+[^%\\s]\\S*\\s+(\"[^\"]*(<|&#0*60;|&#[xX]0*3[cC];)[^\"]*\"|'[^']*(<|&#0*60;|&#[xX]0*3[cC];)[^']*')"));
    return markup_entity.match(QString::fromLatin1(text)).hasMatch();
}

bool outside_shared_encodings(QByteArrayView bytes) {
    static const QByteArrayList shared = {
        "",      "utf-8",      "utf-16", "utf-16le",    "utf-16be",     "iso-8859-1",   "latin1", "us-ascii",
        "ascii", "iso-8859-2", "latin2", "iso-8859-15", "windows-1250", "windows-1252", "cp1250", "cp1252"};
    return !shared.contains(declared_encoding(bytes));
}

bool utf16_by_its_start(QByteArrayView bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
           (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0'));
}

bool has_non_ascii_character(QByteArrayView bytes);

// Where the internal subset opened at open ends (its "]"), past literals, comments and
// instructions, in which "]>" may stand; -1 when it does not end.
qsizetype internal_subset_end(const QByteArray& text, qsizetype open) {
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QByteArrayView rest = QByteArrayView(text).sliced(i);
        if (text[i] == ']')
            return i;
        qsizetype skipped_to = i;
        if (text[i] == '"' || text[i] == '\'')
            skipped_to = text.indexOf(text[i], i + 1);
        else if (rest.startsWith("<!--"))
            skipped_to = text.indexOf("-->", i + 4);
        else if (rest.startsWith("<?"))
            skipped_to = text.indexOf("?>", i + 2);
        if (skipped_to < 0)
            return -1;
        i = skipped_to;
    }
    return -1;
}

bool refusal_may_differ(QByteArrayView bytes, const Reference& reference) {
    if (entity_markup_among_namespaces(bytes))
        return true;
    if (!utf16_by_its_start(bytes) && bytes.contains('\0'))
        return true;
    if (utf16_by_its_start(bytes)) {
        if (bytes.size() % 2 != 0)
            return true;
        const bool big_endian = bytes.startsWith("\xFE\xFF") || bytes[0] == '\0';
        bool after_high = false;
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const auto first = static_cast<unsigned char>(bytes[i]);
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            const unsigned unit = big_endian ? first << 8 | second : second << 8 | first;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (unit == 0 || after_high != low)
                return true;
            after_high = unit >= 0xD800 && unit <= 0xDBFF;
        }
        if (after_high)
            return true;
    }
    if (reference.external_declarations || reference.parameter_entity_references ||
        reference.non_ascii_name || outside_shared_encodings(bytes))
        return true;
    // Names of the internal subset, which the tree does not show, may lie outside expat's tables.
    if (has_non_ascii_character(bytes) && (bytes.contains("<!ATTLIST") || bytes.contains("<!ELEMENT") ||
                                           bytes.contains("<!ENTITY") || bytes.contains("<!NOTATION")))
        return true;
    const QByteArray encoding = declared_encoding(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF") && !encoding.isEmpty() && encoding != "utf-8")
        return true;
    // A byte that a byte encoding lacks, which libxml2 takes for the end after the root element.
    const bool byte_encoding = !encoding.isEmpty() && !encoding.startsWith("utf-") &&
                               encoding != "iso-8859-1" && encoding != "latin1";
    if (byte_encoding && has_non_ascii_character(bytes))
        return true;
    if ((bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) && !encoding.isEmpty() &&
        !encoding.startsWith("utf-16"))
        return true;
    QByteArray text = bytes.toByteArray();
    text.replace('\0', "");
    // Looked for at every "<!DOCTYPE", as one may stand in a comment or instruction.
    for (qsizetype doctype = text.indexOf("<!DOCTYPE"); doctype >= 0 && doctype + 9 < text.size();
         doctype = text.indexOf("<!DOCTYPE", doctype + 1)) {
        if (!QByteArrayView(" \t\r\n").contains(text[doctype + 9]))
            return true;
        qsizetype name = doctype + 9;
        while (name < text.size() && QByteArrayView(" \t\r\n").contains(text[name]))
            ++name;
        qsizetype end = name;
        while (end < text.size() && !QByteArrayView(" \t\r\n[>").contains(text[end]))
            ++end;
        if (text.sliced(name, end - name).contains(':'))
            return true;
        // "<!DOCTYPE r>[...]>": an internal subset after the declaration's end, which libxml2 reads.
        const qsizetype declaration_end = text.indexOf('>', doctype);
        const qsizetype subset_start = text.indexOf('[', doctype);
        if (declaration_end >= 0 && subset_start > declaration_end &&
            text.sliced(declaration_end + 1, subset_start - declaration_end - 1).trimmed().isEmpty())
            return true;
        const qsizetype subset_end =
            subset_start >= 0 ? internal_subset_end(text, subset_start) : text.indexOf("]>", doctype);
        if (text.sliced(doctype, (subset_end < 0 ? text.size() : subset_end) - doctype).contains(':'))
            return true;
    }
    return declared(bytes, "version") == "1.";
}

// Whether the file holds a character beyond ASCII (in UTF-16: a unit above 0x7F).
bool has_non_ascii_character(QByteArrayView bytes) {
    if (!utf16_by_its_start(bytes))
        return std::any_of(bytes.begin(), bytes.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const bool big_endian = bytes.startsWith("\xFE\xFF") || bytes[0] == '\0';
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto high = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
        const auto low = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
        if ((high << 8 | low) >= 0x80 && (high << 8 | low) != 0xFEFF)
            return true;
    }
    return false;
}

// The errors by which libxml2 says that a name ended where it did not expect it.
bool name_error(int error) {
    switch (error) {
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_PI_NOT_FINISHED:
    case XML_ERR_DOCTYPE_NOT_FINISHED:
    case XML_ERR_SPACE_REQUIRED:
    case XML_ERR_NAME_REQUIRED:
    case XML_ERR_GT_REQUIRED:
    case XML_ERR_LTSLASH_REQUIRED:
    case XML_ERR_EQUAL_REQUIRED:
    case XML_ERR_TAG_NAME_MISMATCH:
        return true;
    default:
        return false;
    }
}

bool acceptance_may_differ(QByteArrayView bytes, const Reference& reference) {
    // A name character of expat's tables that libxml2's lack.
    if (name_error(reference.error) && has_non_ascii_character(bytes))
        return true;
    const bool utf16_without_mark = bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0') &&
                                    !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF");
    QByteArray text = bytes.toByteArray();
    text.replace('\0', "");
    const bool external = text.contains("SYSTEM") || text.contains("PUBLIC");
    if ((reference.error == XML_NS_ERR_QNAME || reference.qname_error) && text.contains("<!ATTLIST"))
        return true;
    if (entity_markup_among_namespaces(bytes))
        return true;
    return reference.error == XML_ERR_INTERNAL_ERROR || reference.error == XML_ERR_ENTITY_LOOP || external ||
           utf16_without_mark || outside_shared_encodings(bytes);
}

xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void quiet(void*, const char*, ...) {}

// Once per process, before the first reading.
void init_libxml2_reference() {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external_entity);
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlSetStructuredErrorFunc(nullptr, count_namespace_errors);
}

} // namespace
