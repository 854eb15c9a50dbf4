#pragma once

#include "export/name_table.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace lumivo {

// An XML document kept as far as writing it back needs: the root element with the elements
// below it, their namespace-qualified names, their attributes (in file order, defaults from
// the internal DTD subset after them) and the text between them, all in UTF-8. Comments,
// processing instructions and the document type declaration are not kept.
// Nodes sit in document order, in blocks, and refer to each other by index, so that no
// operation recurses per nesting level and a document costs an allocation per block of nodes
// or of names, not one per node or name.
class XmlDocument {
public:
    // Index of a node; the root element is node 0.
    using Node = qsizetype;
    static constexpr Node no_node = -1;

    // Namespace-qualified name; ns indexes namespace_uri(), -1 means no namespace. The local
    // part stays valid for the life of the document.
    struct Name {
        qsizetype ns = -1;
        QByteArrayView local;
    };

    [[nodiscard]] Node root() const noexcept { return 0; }
    [[nodiscard]] qsizetype node_count() const noexcept { return m_node_count; }
    [[nodiscard]] bool is_element(Node node) const { return node_data(node).name != no_name; }
    // One past the last node below node (node + 1 for text).
    [[nodiscard]] Node subtree_end(Node node) const { return node_data(node).subtree_end; }
    [[nodiscard]] Node first_child(Node element) const;
    [[nodiscard]] Node next_sibling(Node node) const;

    [[nodiscard]] Name element_name(Node element) const;
    [[nodiscard]] qsizetype attribute_count(Node element) const;
    [[nodiscard]] Name attribute_name(Node element, qsizetype index) const;
    [[nodiscard]] QByteArrayView attribute_value(Node element, qsizetype index) const;
    [[nodiscard]] QByteArrayView text(Node text_node) const;

    // The namespaces in use, numbered in the order the document first uses them, each
    // element's name before its attributes.
    [[nodiscard]] qsizetype namespace_count() const noexcept { return m_namespaces.size(); }
    [[nodiscard]] QByteArrayView namespace_uri(qsizetype ns) const { return m_namespaces.at(ns); }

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

    // Blocks of nodes, not one array: growing never copies the nodes nor holds twice their room,
    // and a block is a power of two of them, so that finding a node is a shift and a mask.
    static constexpr int node_block_shift = 11;
    static constexpr qsizetype node_block_size = qsizetype(1) << node_block_shift;

    [[nodiscard]] const NodeData& node_data(Node node) const {
        return m_node_blocks[size_t(node >> node_block_shift)][size_t(node & (node_block_size - 1))];
    }
    [[nodiscard]] NodeData& node_data(Node node) {
        return m_node_blocks[size_t(node >> node_block_shift)][size_t(node & (node_block_size - 1))];
    }
    void append_node(const NodeData& node);
    // Index of the name that expat spells so (namespace URI, separator, local part).
    qsizetype intern_name(QByteArrayView expat_name);
    qsizetype find_plain_attribute(Node element, QByteArrayView local) const;
    qsizetype append_chars(QByteArrayView bytes);

    std::vector<std::unique_ptr<NodeData[]>> m_node_blocks;
    qsizetype m_node_count = 0;
    std::vector<AttributeData> m_attributes;
    // Where a name's local part begins in its spelling, and its namespace: 8 bytes a name.
    struct NameParts {
        std::int32_t ns;
        std::uint32_t local_first;
    };
    [[nodiscard]] Name name(qsizetype index) const;

    // Names as expat spells them, and each one's parts.
    NameTable m_expat_names;
    std::vector<NameParts> m_names;
    NameTable m_namespaces;
    // All text and attribute values, back to back.
    QByteArray m_chars;
};

// Parses a whole file. Nothing when it is not well-formed, is in an encoding we don't read,
// or refers to an entity it does not declare; entities of the internal DTD subset are
// expanded, and no external DTD or entity is ever loaded.
[[nodiscard]] std::optional<XmlDocument> parse_xml_document(QByteArrayView bytes);

} // namespace lumivo
