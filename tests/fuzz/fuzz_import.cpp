// The import on a one-file tree: the counts agree with the string elements that carry a
// matching key, the written file is the parsed document with exactly those texts set, and
// files it does not change (the same bytes in a non-German folder, or a file without a match)
// stay byte for byte.
#include "data/text.h"
#include "data/utf8.h"
#include "export/language_import.h"
#include "export/string_keys.h"
#include "export/xml_document.h"
#include "export/xml_writer.h"
#include "fs/error.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lumivo;

namespace {

struct Tree {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/Modules");
    QString german = root + QStringLiteral("/Quest/Languages/DE/texts.xml");
    QString other = root + QStringLiteral("/Quest/Languages/EN/texts.xml");

    Tree() {
        if (!QDir().mkpath(QFileInfo(german).path()) || !QDir().mkpath(QFileInfo(other).path()))
            std::abort();
    }
};

void write_file(const QString& path, QByteArrayView bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.toByteArray()) != bytes.size())
        std::abort();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// The string elements the import looks at: children named string of the root's first strings child.
QList<XmlDocument::Node> string_elements(const XmlDocument& document) {
    XmlDocument::Node strings = document.first_child(document.root());
    while (strings != XmlDocument::no_node && !document.has_plain_name(strings, "strings"))
        strings = document.next_sibling(strings);
    QList<XmlDocument::Node> elements;
    if (strings == XmlDocument::no_node)
        return elements;
    for (XmlDocument::Node node = document.first_child(strings); node != XmlDocument::no_node;
         node = document.next_sibling(node)) {
        if (document.has_plain_name(node, "string") && document.plain_attribute(node, "id"))
            elements.append(node);
    }
    return elements;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    write_file(tree.german, bytes);
    write_file(tree.other, bytes);

    // Rows for every other string element, untrimmed as the table may hold them, and one
    // that matches nothing; the translations the import must use follow the import's rules.
    // An id is decoded keeping a byte-order mark that opens it, as the import keys by its bytes.
    std::optional<XmlDocument> expected = parse_xml_document(bytes);
    TranslationRows rows{{QStringLiteral("Jinde/Languages/CZ/x.xml::nic"), {}, QStringLiteral("nic")}};
    const QList<XmlDocument::Node> elements =
        expected ? string_elements(*expected) : QList<XmlDocument::Node>();
    for (qsizetype i = 0; i < elements.size(); i += 2) {
        const QString id = decode_valid_utf8(*expected->plain_attribute(elements[i], "id"));
        rows.append({make_csv_key_from_de(tree.root, tree.german, id) + QStringLiteral(" "),
                     {},
                     QStringLiteral(" Překlad %1\n").arg(i)});
    }
    QHash<QString, QString> translations;
    for (const TranslationRow& row : rows)
        translations.insert(trim(row.Key), trim(row.Target));

    int replacements = 0;
    for (const XmlDocument::Node element : elements) {
        const QString id = decode_valid_utf8(*expected->plain_attribute(element, "id"));
        const auto translation = translations.constFind(make_csv_key_from_de(tree.root, tree.german, id));
        if (translation != translations.cend()) {
            expected->set_plain_attribute(element, "text", *translation);
            ++replacements;
        }
    }

    std::optional<ImportCounts> counts;
    try {
        counts = import_translations(open_modules_root(tree.root), rows);
    } catch (const Error&) {
        std::abort();
    }
    if (!counts || counts->total_replacements != replacements || counts->changed_files != (replacements > 0))
        std::abort();
    if (read_file(tree.other) != bytes)
        std::abort();
    const QByteArray written = read_file(tree.german);
    if (written != (replacements > 0 ? serialize_xml_document(*expected) : bytes.toByteArray()))
        std::abort();
    return 0;
}
