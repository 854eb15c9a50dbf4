#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lumivo {

// An XML document kept as far as writing it back needs: the root element with the elements
// below it, their namespace-qualified names, their attributes (in file order, defaults from
// the internal DTD subset after them) and the text between them, all in UTF-8. Comments,
// processing instructions and the document type declaration are not kept.
// Nodes sit in document order, in blocks, and refer to each other by index, so that no
// operation recurses per nesting level and a document costs an allocation per block of
// nodes, not one per node.
class XmlDocument {
public:
    // Index of a node; the root element is node 0.
    using Node = qsizetype;
    static constexpr Node no_node = -1;

    // Namespace-qualified name; ns indexes namespace_uri(), -1 means no namespace.
    struct Name {
        qsizetype ns = -1;
        QByteArray local;
    };

    [[nodiscard]] Node root() const noexcept { return 0; }
    [[nodiscard]] qsizetype node_count() const noexcept { return qsizetype(m_nodes.size()); }
    [[nodiscard]] bool is_element(Node node) const { return m_nodes[size_t(node)].name != no_name; }
    // One past the last node below node (node + 1 for text).
    [[nodiscard]] Node subtree_end(Node node) const { return m_nodes[size_t(node)].subtree_end; }
    [[nodiscard]] Node first_child(Node element) const;
    [[nodiscard]] Node next_sibling(Node node) const;

    [[nodiscard]] const Name& element_name(Node element) const;
    [[nodiscard]] qsizetype attribute_count(Node element) const;
    [[nodiscard]] const Name& attribute_name(Node element, qsizetype index) const;
    [[nodiscard]] QByteArrayView attribute_value(Node element, qsizetype index) const;
    [[nodiscard]] QByteArrayView text(Node text_node) const;

    [[nodiscard]] qsizetype namespace_count() const noexcept { return m_namespaces.size(); }
    [[nodiscard]] QByteArrayView namespace_uri(qsizetype ns) const { return m_namespaces[ns]; }

    // Whether node is an element with this local name in no namespace.
    [[nodiscard]] bool has_plain_name(Node node, QByteArrayView local) const;
    // The value of the element's attribute with this local name in no namespace.
    [[nodiscard]] std::optional<QByteArrayView> plain_attribute(Node element, QByteArrayView local) const;
    // Sets the attribute with this local name in no namespace, keeping its place, or adds it
    // after the others. Characters that XML 1.0 does not allow (controls other than TAB, LF
    // and CR, U+FFFE, U+FFFF, unpaired surrogates) are left out of the value.
    void set_plain_attribute(Node element, QByteArrayView local, QStringView value);

private:
    class Builder;
    friend std::optional<XmlDocument> parse_xml_document(QByteArrayView bytes);

    // Documents come from parse_xml_document only, so there is always a root element.
    XmlDocument() = default;

    static constexpr qsizetype no_name = -1;

    // 24 bytes a node: a file of deeply nested elements costs little beside expat's own stack.
    struct NodeData {
        std::int32_t name; // index into m_names; no_name for text
        std::int32_t parent;
        std::int32_t subtree_end;
        std::int32_t count; // element: attributes; text: bytes
        qsizetype first;    // element: first in m_attributes; text: first in m_chars
    };
    // What 32-bit node fields can count; a document that needs more is refused.
    static constexpr qsizetype max_count = std::numeric_limits<std::int32_t>::max();
    struct AttributeData {
        qsizetype name;
        qsizetype first, last; // range in m_chars
    };

    // Index of the name that expat spells so (namespace URI, separator, local part).
    qsizetype intern_name(QByteArrayView expat_name);
    qsizetype find_plain_attribute(Node element, QByteArrayView local) const;
    qsizetype append_chars(QByteArrayView bytes);

    // Blocks of nodes, not one array: growing never copies the nodes nor holds twice their room.
    std::deque<NodeData> m_nodes;
    std::vector<AttributeData> m_attributes;
    std::vector<Name> m_names;
    // The first few names as expat spells them; once there are more, an index of all of them.
    std::vector<QByteArray> m_expat_names;
    std::unordered_map<QByteArray, qsizetype> m_name_index;
    QByteArrayList m_namespaces;
    std::unordered_map<QByteArray, qsizetype> m_namespace_index;
    // All text and attribute values, back to back.
    QByteArray m_chars;
};

// Parses a whole file. Nothing when it is not well-formed, is in an encoding we don't read,
// or refers to an entity it does not declare; entities of the internal DTD subset are
// expanded, and no external DTD or entity is ever loaded.
[[nodiscard]] std::optional<XmlDocument> parse_xml_document(QByteArrayView bytes);

} // namespace lumivo
