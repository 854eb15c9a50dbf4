#include "export/xml_document.h"

#include "export/xml_encodings.h"

#include <QByteArrayList>
#include <QHashFunctions>
#include <QString>
#include <QStringEncoder>

#include <expat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace lumivo {

namespace {

// Expat joins a namespace URI and a local name with this byte; it never occurs in UTF-8.
constexpr char namespace_separator = '\xFF';

bool is_xml_char(char16_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
}

// Appends value in UTF-8, leaving out the characters that XML 1.0 does not allow.
void append_xml_chars(QByteArray& out, QStringView value) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const qsizetype start = out.size();
    out.resize(start + encoder.requiredSpace(value.size()));
    char* end = out.data() + start;
    qsizetype run = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            ++i;
        } else if (!is_xml_char(c.unicode())) {
            end = encoder.appendToBuffer(end, value.sliced(run, i - run));
            run = i + 1;
        }
    }
    end = encoder.appendToBuffer(end, value.sliced(run));
    out.resize(end - out.constData());
}

bool is_predefined_entity(QByteArrayView name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// Calls visit with the name of each general entity referred to in markup text; character
// references are not entities.
template <typename Visit> void for_each_entity_reference(QByteArrayView text, Visit&& visit) {
    for (qsizetype amp = text.indexOf('&'); amp >= 0; amp = text.indexOf('&', amp + 1)) {
        const qsizetype semicolon = text.indexOf(';', amp + 1);
        if (semicolon < 0)
            break;
        if (text[amp + 1] != '#')
            visit(text.sliced(amp + 1, semicolon - amp - 1));
        amp = semicolon;
    }
}

QByteArrayList entity_references(QByteArrayView text) {
    QByteArrayList names;
    for_each_entity_reference(text, [&](QByteArrayView name) { names.append(name.toByteArray()); });
    return names;
}

// The encoding a byte-order mark at the start of the file stands for.
std::optional<XmlEncoding> byte_order_mark(QByteArrayView bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return XmlEncoding::Utf8;
    if (bytes.startsWith("\xFF\xFE"))
        return XmlEncoding::Utf16Le;
    if (bytes.startsWith("\xFE\xFF"))
        return XmlEncoding::Utf16Be;
    return std::nullopt;
}

// Whether a file with this byte-order mark may declare the encoding: XML 1.0 makes a file
// presented in another encoding than the one it declares a fatal error.
bool mark_agrees(XmlEncoding mark, std::optional<XmlEncoding> declared) {
    if (mark == XmlEncoding::Utf8)
        return declared == XmlEncoding::Utf8;
    return declared == XmlEncoding::Utf16 || declared == mark;
}

// XML 1.0's VersionNum: "1." and one or more digits.
bool is_version_number(QByteArrayView version) {
    return version.size() > 2 && version.startsWith("1.") &&
           std::all_of(version.begin() + 2, version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Feeds expat's events into a document. Besides building the tree it watches for references
// that expat passes over instead of failing: once a file names an external DTD or uses a
// parameter entity, a reference to an undeclared entity goes to the skipped-entity handler in
// text and silently disappears from attribute values. Such a file is treated as not well-formed.
class XmlDocument::Builder {
public:
    explicit Builder(XmlDocument& document) : m_document(document) {}

    // Parses in the encoding the file names, or in read_as, which expat takes over the file's
    // own declaration.
    bool parse(QByteArrayView bytes, const char* read_as = nullptr);
    // After a failed parse: the name under which expat reads the encoding that the file
    // declared by another name, so that a second parse can read it.
    [[nodiscard]] const char* read_as() const { return m_rejected ? nullptr : m_read_as; }
    // After a parse: whether expat read the file as UTF-8.
    [[nodiscard]] bool read_as_utf8() const { return m_read_as_utf8; }
    // Whether expat reads every name of the document in UTF-8, as the document is written.
    // For UTF-16 and the byte encodings, expat's tables take some characters for name
    // characters that its UTF-8 tables (and XML) do not, such as U+00AA: such a file would be
    // written in a form that does not read again.
    [[nodiscard]] bool names_read_in_utf8() const;

private:
    static void XMLCALL on_start_element(void* user_data, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL on_end_element(void* user_data, const XML_Char* name);
    static void XMLCALL on_character_data(void* user_data, const XML_Char* data, int length);
    static void XMLCALL on_default(void* user_data, const XML_Char* data, int length);
    static void XMLCALL on_start_doctype(void* user_data, const XML_Char* name, const XML_Char* system_id,
                                         const XML_Char* public_id, int has_internal_subset);
    static void XMLCALL on_entity_declaration(void* user_data, const XML_Char* name, int is_parameter_entity,
                                              const XML_Char* value, int value_length, const XML_Char* base,
                                              const XML_Char* system_id, const XML_Char* public_id,
                                              const XML_Char* notation_name);
    static void XMLCALL on_skipped_entity(void* user_data, const XML_Char* name, int is_parameter_entity);
    static int XMLCALL on_external_entity(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                                          const XML_Char* system_id, const XML_Char* public_id);
    static int XMLCALL on_unknown_encoding(void* user_data, const XML_Char* name, XML_Encoding* info);
    static void XMLCALL on_xml_declaration(void* user_data, const XML_Char* version, const XML_Char* encoding,
                                           int standalone);

    // Runs a handler's work. No exception may cross expat's C frames: one that the work throws
    // stops the parser, and the file counts as not well-formed.
    template <typename Work> static void guarded(void* user_data, Work&& work) noexcept;
    void start_element(const XML_Char* name, const XML_Char** attributes);
    void character_data(QByteArrayView piece);
    void default_markup(QByteArrayView piece);
    void reject();
    bool start_tag_expands_cleanly();
    bool expands_cleanly(QByteArrayView text);

    XmlDocument& m_document;
    XML_Parser m_parser = nullptr;
    std::optional<XmlEncoding> m_byte_order_mark;
    const char* m_read_as = nullptr;
    bool m_read_as_utf8 = true;
    Node m_current = no_node;
    bool m_rejected = false;
    bool m_has_doctype = false;
    bool m_collecting_markup = false;
    bool m_in_attribute_list = false;
    QByteArray m_markup;
    // General entities of the internal subset; nothing for external and unparsed ones.
    // Standard containers here and in the document: an insertion into a QHash of Qt 6.4 that
    // fails to allocate ends the program, as its noexcept lookup-or-insert can't pass it on.
    std::unordered_map<QByteArray, std::optional<QByteArray>> m_entities;
    std::unordered_set<QByteArray> m_clean_entities;
};

bool XmlDocument::Builder::parse(QByteArrayView bytes, const char* read_as) {
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(read_as, namespace_separator), XML_ParserFree);
    if (!parser || has_unpaired_surrogate(bytes, read_as))
        return false;
    m_parser = parser.get();
    m_byte_order_mark = byte_order_mark(bytes);
    m_read_as_utf8 = (!read_as || xml_encoding_named(read_as) == XmlEncoding::Utf8) &&
                     (!m_byte_order_mark || m_byte_order_mark == XmlEncoding::Utf8) &&
                     !(bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0'));
    XML_SetUserData(m_parser, this);
    XML_SetXmlDeclHandler(m_parser, on_xml_declaration);
    XML_SetElementHandler(m_parser, on_start_element, on_end_element);
    XML_SetCharacterDataHandler(m_parser, on_character_data);
    XML_SetStartDoctypeDeclHandler(m_parser, on_start_doctype);
    XML_SetEntityDeclHandler(m_parser, on_entity_declaration);
    XML_SetSkippedEntityHandler(m_parser, on_skipped_entity);
    XML_SetExternalEntityRefHandler(m_parser, on_external_entity);
    XML_SetUnknownEncodingHandler(m_parser, on_unknown_encoding, this);
    // The internal subset is read whole, its parameter entities included, also in a standalone
    // document: standalone is about external declarations only. External ones reach
    // on_external_entity, which reads none.
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
    // Room for a typical language file: about a node per 64 bytes, and no more text than bytes.
    m_document.m_chars.reserve(bytes.size());
    m_document.m_attributes.reserve(size_t(bytes.size() / 64));

    constexpr qsizetype max_chunk = std::numeric_limits<int>::max();
    bool final = false;
    while (!final) {
        const qsizetype length = std::min(bytes.size(), max_chunk);
        final = length == bytes.size();
        if (XML_Parse(m_parser, bytes.data(), int(length), final) != XML_STATUS_OK)
            return false;
        bytes = bytes.sliced(length);
    }
    return !m_rejected && m_document.m_node_count > 0;
}

void XmlDocument::Builder::reject() {
    m_rejected = true;
    XML_StopParser(m_parser, XML_FALSE);
}

template <typename Work> void XmlDocument::Builder::guarded(void* user_data, Work&& work) noexcept {
    auto& builder = *static_cast<Builder*>(user_data);
    try {
        work(builder);
    } catch (...) {
        // A failed allocation, the one exception the work can meet: the file is not read.
        builder.reject();
    }
}

void XMLCALL XmlDocument::Builder::on_start_element(void* user_data, const XML_Char* name,
                                                    const XML_Char** attributes) {
    guarded(user_data, [&](Builder& builder) { builder.start_element(name, attributes); });
}

void XmlDocument::Builder::start_element(const XML_Char* name, const XML_Char** attributes) {
    // Without a document type declaration expat itself fails on every undeclared entity.
    if (m_has_doctype && !start_tag_expands_cleanly()) {
        reject();
        return;
    }
    XmlDocument& d = m_document;
    // The element's name before its attributes: namespaces are then numbered in the order the
    // document meets them, which is the order the writer gives their prefixes.
    const qsizetype element_name = d.intern_name(name);
    const qsizetype first_attribute = qsizetype(d.m_attributes.size());
    // Room for all of the tag's attributes at once: one element may carry hundreds of
    // thousands, and doubling through them copies each several times.
    size_t count = 0;
    while (attributes[2 * count])
        ++count;
    if (d.m_attributes.size() + count > d.m_attributes.capacity())
        d.m_attributes.reserve(std::max(d.m_attributes.size() + count, 2 * d.m_attributes.capacity()));
    for (const XML_Char** attribute = attributes; *attribute; attribute += 2) {
        const qsizetype attribute_name = d.intern_name(attribute[0]);
        const QByteArrayView value(attribute[1]);
        const qsizetype first = d.append_chars(value);
        d.m_attributes.push_back({attribute_name, first, first + value.size()});
    }
    const Node element = d.node_count();
    const qsizetype attribute_count = qsizetype(d.m_attributes.size()) - first_attribute;
    if (element + 1 >= max_count || attribute_count >= max_count || element_name >= max_count) {
        reject();
        return;
    }
    d.append_node({std::int32_t(element_name), std::int32_t(m_current), std::int32_t(element + 1),
                   std::int32_t(attribute_count), first_attribute});
    m_current = element;
}

void XMLCALL XmlDocument::Builder::on_end_element(void* user_data, const XML_Char*) {
    guarded(user_data, [](Builder& builder) {
        // Expat still reports the end of an empty element whose start tag stopped it.
        if (builder.m_rejected)
            return;
        NodeData& element = builder.m_document.node_data(builder.m_current);
        element.subtree_end = std::int32_t(builder.m_document.node_count());
        builder.m_current = element.parent;
    });
}

void XMLCALL XmlDocument::Builder::on_character_data(void* user_data, const XML_Char* data, int length) {
    guarded(user_data, [&](Builder& builder) { builder.character_data(QByteArrayView(data, length)); });
}

void XmlDocument::Builder::character_data(QByteArrayView piece) {
    // Expat delivers a run of text in pieces (per line, per reference): they extend one text node.
    if (m_rejected)
        return;
    XmlDocument& d = m_document;
    const qsizetype length = piece.size();
    NodeData& last = d.node_data(d.m_node_count - 1);
    if (last.name == no_name && last.parent == m_current) {
        if (last.count + length >= max_count) {
            reject();
            return;
        }
        d.m_chars.append(piece);
        last.count += std::int32_t(length);
        return;
    }
    const Node text = d.node_count();
    if (text + 1 >= max_count) {
        reject();
        return;
    }
    const qsizetype first = d.append_chars(piece);
    d.append_node({no_name, std::int32_t(m_current), std::int32_t(text + 1), std::int32_t(length), first});
}

void XMLCALL XmlDocument::Builder::on_default(void* user_data, const XML_Char* data, int length) {
    guarded(user_data, [&](Builder& builder) { builder.default_markup(QByteArrayView(data, length)); });
}

void XmlDocument::Builder::default_markup(QByteArrayView piece) {
    if (m_collecting_markup) {
        m_markup.append(piece);
        return;
    }
    // An attribute-list declaration comes token by token, also from inside a parameter entity;
    // an ampersand in it can only stand in a default value. Expat drops an undeclared reference
    // there without a word, so the declaration is checked as a whole at its closing bracket,
    // against the entities declared before it, as the default value itself was expanded.
    if (piece == "<!ATTLIST") {
        m_in_attribute_list = true;
        m_markup.clear();
    } else if (m_in_attribute_list && piece == ">") {
        m_in_attribute_list = false;
        if (!expands_cleanly(m_markup))
            reject();
    } else if (m_in_attribute_list) {
        m_markup.append(piece);
    }
}

void XMLCALL XmlDocument::Builder::on_start_doctype(void* user_data, const XML_Char*, const XML_Char*,
                                                    const XML_Char*, int) {
    guarded(user_data, [](Builder& builder) {
        builder.m_has_doctype = true;
        // The expanding variant keeps internal entities expanded. The handler sees the markup of the
        // declarations that nothing else handles, and through XML_DefaultCurrent that of a start tag.
        XML_SetDefaultHandlerExpand(builder.m_parser, on_default);
    });
}

void XMLCALL XmlDocument::Builder::on_entity_declaration(void* user_data, const XML_Char* name,
                                                         int is_parameter_entity, const XML_Char* value,
                                                         int value_length, const XML_Char*, const XML_Char*,
                                                         const XML_Char*, const XML_Char*) {
    if (is_parameter_entity)
        return;
    guarded(user_data, [&](Builder& builder) {
        std::optional<QByteArray> replacement;
        if (value)
            replacement = QByteArray(value, value_length);
        // The first declaration of an entity is binding.
        const QByteArray key(name);
        builder.m_entities.try_emplace(key, std::move(replacement));
    });
}

void XMLCALL XmlDocument::Builder::on_skipped_entity(void* user_data, const XML_Char*, int) {
    guarded(user_data, [](Builder& builder) { builder.reject(); });
}

int XMLCALL XmlDocument::Builder::on_external_entity(XML_Parser, const XML_Char* context, const XML_Char*,
                                                     const XML_Char*, const XML_Char*) {
    // Without a context expat asks for the external DTD subset or a parameter entity: we load
    // neither, and expat goes on as if it had no handler. A general entity in text would be
    // left out of the document, so the file fails instead.
    return context ? XML_STATUS_ERROR : XML_STATUS_OK;
}

void XMLCALL XmlDocument::Builder::on_xml_declaration(void* user_data, const XML_Char* version,
                                                      const XML_Char* encoding, int) {
    guarded(user_data, [&](Builder& builder) {
        // Expat takes any name characters for the version; XML 1.0 allows 1. and digits only, and
        // reads every such version as 1.0.
        if (version && !is_version_number(version)) {
            builder.reject();
            return;
        }
        if (encoding && xml_encoding_named(encoding) != XmlEncoding::Utf8)
            builder.m_read_as_utf8 = false;
        // Expat reports the declaration before it takes up the encoding it names: a file whose
        // byte-order mark says otherwise is refused before any of it is read the declared way.
        if (encoding && builder.m_byte_order_mark &&
            !mark_agrees(*builder.m_byte_order_mark, xml_encoding_named(encoding)))
            builder.reject();
    });
}

int XMLCALL XmlDocument::Builder::on_unknown_encoding(void* user_data, const XML_Char* name,
                                                      XML_Encoding* info) {
    int status = XML_STATUS_ERROR;
    guarded(user_data, [&](Builder& builder) {
        const std::optional<XmlEncoding> encoding = xml_encoding_named(name);
        if (!encoding)
            return;
        const std::optional<ByteCodePoints> code_points = single_byte_code_points(*encoding);
        if (!code_points) {
            // Another name of an encoding that expat reads itself, under its own name only.
            builder.m_read_as = expat_encoding_name(*encoding);
            return;
        }
        std::copy(code_points->begin(), code_points->end(), info->map);
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        status = XML_STATUS_OK;
    });
    return status;
}

bool XmlDocument::Builder::start_tag_expands_cleanly() {
    // Emptied, not cleared: the room stays for the next tag.
    m_markup.resize(0);
    m_collecting_markup = true;
    XML_DefaultCurrent(m_parser);
    m_collecting_markup = false;
    return expands_cleanly(m_markup);
}

// Whether every entity referred to in text, and in the replacement texts of those, is declared.
bool XmlDocument::Builder::expands_cleanly(QByteArrayView text) {
    // Most start tags refer to no entity or only to ones already found clean: that costs no copy.
    bool all_clean = true;
    for_each_entity_reference(text, [&](QByteArrayView name) {
        all_clean = all_clean && (is_predefined_entity(name) ||
                                  m_clean_entities.count(QByteArray::fromRawData(name.data(), name.size())));
    });
    if (all_clean)
        return true;
    QByteArrayList pending = entity_references(text);
    std::unordered_set<QByteArray> seen;
    while (!pending.isEmpty()) {
        const QByteArray name = pending.takeLast();
        if (is_predefined_entity(name) || m_clean_entities.count(name) || seen.count(name))
            continue;
        const auto entity = m_entities.find(name);
        if (entity == m_entities.end() || !entity->second)
            return false;
        seen.insert(name);
        pending += entity_references(*entity->second);
    }
    m_clean_entities.merge(seen);
    return true;
}

bool XmlDocument::Builder::names_read_in_utf8() const {
    // Every local name as an element's under one prefix (a local name need not start a name).
    QByteArray names = "<x:x xmlns:x=\"x\">";
    for (qsizetype name = 0; name < m_document.m_expat_names.size(); ++name)
        names.append("<x:").append(m_document.name(name).local).append("/>");
    names += "</x:x>";
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                              XML_ParserFree);
    return parser && XML_Parse(parser.get(), names.constData(), int(names.size()), XML_TRUE) == XML_STATUS_OK;
}

XmlDocument::Node XmlDocument::first_child(Node element) const {
    return element + 1 < subtree_end(element) ? element + 1 : no_node;
}

XmlDocument::Node XmlDocument::next_sibling(Node node) const {
    const Node parent = node_data(node).parent;
    if (parent == no_node)
        return no_node;
    const Node next = subtree_end(node);
    return next < subtree_end(parent) ? next : no_node;
}

XmlDocument::Name XmlDocument::name(qsizetype index) const {
    const NameParts parts = m_names[size_t(index)];
    return {parts.ns, m_expat_names.at(index).sliced(parts.local_first)};
}

XmlDocument::Name XmlDocument::element_name(Node element) const {
    return name(node_data(element).name);
}

qsizetype XmlDocument::attribute_count(Node element) const {
    return node_data(element).count;
}

XmlDocument::Name XmlDocument::attribute_name(Node element, qsizetype index) const {
    return name(m_attributes[size_t(node_data(element).first + index)].name);
}

QByteArrayView XmlDocument::attribute_value(Node element, qsizetype index) const {
    const AttributeData& attribute = m_attributes[size_t(node_data(element).first + index)];
    return QByteArrayView(m_chars).sliced(attribute.first, attribute.last - attribute.first);
}

QByteArrayView XmlDocument::text(Node text_node) const {
    const NodeData& node = node_data(text_node);
    return QByteArrayView(m_chars).sliced(node.first, node.count);
}

bool XmlDocument::has_plain_name(Node node, QByteArrayView local) const {
    if (!is_element(node))
        return false;
    const Name name = element_name(node);
    return name.ns < 0 && name.local == local;
}

qsizetype XmlDocument::find_plain_attribute(Node element, QByteArrayView local) const {
    for (qsizetype i = 0; i < attribute_count(element); ++i) {
        const Name name = attribute_name(element, i);
        if (name.ns < 0 && name.local == local)
            return i;
    }
    return -1;
}

std::optional<QByteArrayView> XmlDocument::plain_attribute(Node element, QByteArrayView local) const {
    const qsizetype index = find_plain_attribute(element, local);
    if (index < 0)
        return std::nullopt;
    return attribute_value(element, index);
}

void XmlDocument::set_plain_attribute(Node element, QByteArrayView local, QStringView value) {
    const qsizetype first = m_chars.size();
    append_xml_chars(m_chars, value);
    const qsizetype last = m_chars.size();
    NodeData& node = node_data(element);
    const qsizetype index = find_plain_attribute(element, local);
    if (index >= 0) {
        AttributeData& attribute = m_attributes[size_t(node.first + index)];
        attribute.first = first;
        attribute.last = last;
        return;
    }
    // The element's attributes must stay contiguous: unless they are the last ones, move them to the end.
    if (node.first + node.count != qsizetype(m_attributes.size())) {
        const qsizetype moved_first = qsizetype(m_attributes.size());
        for (qsizetype i = node.first; i < node.first + node.count; ++i) {
            const AttributeData moved = m_attributes[size_t(i)];
            m_attributes.push_back(moved);
        }
        node.first = moved_first;
    }
    m_attributes.push_back({intern_name(local), first, last});
    ++node.count;
}

void XmlDocument::append_node(const NodeData& node) {
    if ((m_node_count & (node_block_size - 1)) == 0)
        m_node_blocks.push_back(std::make_unique_for_overwrite<NodeData[]>(size_t(node_block_size)));
    m_node_blocks.back()[size_t(m_node_count & (node_block_size - 1))] = node;
    ++m_node_count;
}

qsizetype XmlDocument::intern_name(QByteArrayView expat_name) {
    const NameTable::Interned name = m_expat_names.intern(expat_name);
    if (!name.is_new)
        return name.index;
    // A new namespace points into the table's own copy of the spelling, which stays where it is.
    const QByteArrayView spelling = m_expat_names.at(name.index);
    NameParts parts{-1, 0};
    const qsizetype separator = spelling.lastIndexOf(namespace_separator);
    if (separator >= 0) {
        parts.ns = std::int32_t(m_namespaces.intern_lasting(spelling.first(separator)).index);
        parts.local_first = std::uint32_t(separator + 1);
    }
    m_names.push_back(parts);
    return name.index;
}

qsizetype XmlDocument::append_chars(QByteArrayView bytes) {
    const qsizetype first = m_chars.size();
    m_chars.append(bytes);
    return first;
}

std::optional<XmlDocument> parse_xml_document(QByteArrayView bytes) {
    // A document too large for the memory at hand is one we can't read.
    try {
        XmlDocument document;
        XmlDocument::Builder builder(document);
        if (builder.parse(bytes))
            return builder.read_as_utf8() || builder.names_read_in_utf8() ? std::optional(std::move(document))
                                                                          : std::nullopt;
        const char* read_as = builder.read_as();
        if (!read_as)
            return std::nullopt;
        XmlDocument again;
        XmlDocument::Builder second(again);
        if (!second.parse(bytes, read_as) || !(second.read_as_utf8() || second.names_read_in_utf8()))
            return std::nullopt;
        return again;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace lumivo
