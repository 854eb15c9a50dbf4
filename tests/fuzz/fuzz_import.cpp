// The import over a small module tree holding the input in every file: German folders in
// several letter cases (one below a folder that is not German), the names that are never
// opened, a folder that is not German and a link to a German folder. Its counts and the
// written bytes are checked against libxml2's reading (the XML target's reference): every
// German file is read; what libxml2 reads gets the text of every other string element set,
// and the written file, read by libxml2, is libxml2's tree with exactly those texts; what it
// refuses is counted as unreadable and stays as it was, as does every file not looked at.
#include "fs/error.h"
#include "export/language_import.h"

#include "libxml2_reference.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace lumivo;

namespace {

// Files below the module root, and whether the import writes them.
struct TreeFile {
    const char* path;
    bool german;
};

const TreeFile tree_files[] = {
    {"Quest/Languages/DE/texts.xml", true},
    {"Quest/Languages/DE/TEXTS.XML", true},
    {"Quest/Languages/DE/language_data.xml", false},
    {"Quest/Languages/DE/de_functions.xml", false},
    {"Quest/Languages/DE/Language_Data.xml", true},
    {"Quest/Languages/DE/notes.txt", false},
    {"Quest/Languages/EN/texts.xml", false},
    {"de/de/menu.xml", true},
    {"Map/dE/Sub/texts.xml", false},
    {"Map/dE/Sub/De/texts.xml", true},
};

struct Tree {
    QTemporaryDir dir;
    QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/Modules");

    Tree() {
        for (const TreeFile& file : tree_files) {
            if (!QDir().mkpath(QFileInfo(root + u'/' + QLatin1String(file.path)).path()))
                std::abort();
        }
        // A link to a German folder is not entered: its files would otherwise count twice.
        if (!QDir().mkpath(root + QStringLiteral("/Linked")) ||
            !QFile::link(root + QStringLiteral("/Quest/Languages/DE"), root + QStringLiteral("/Linked/de")))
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

// The key of a string in the file at path (relative to the root): the first folder named de
// in any letter case written as CZ, then "::" and the id.
QString key_of(const QString& path, const QString& id) {
    QStringList components = path.split(u'/');
    for (QString& component : components) {
        if (component.toLower() == QStringLiteral("de")) {
            component = QStringLiteral("CZ");
            break;
        }
    }
    return components.join(u'/') + QStringLiteral("::") + id;
}

// The table's trim set, taken off both ends (as the import does with a row's key and target).
QString trimmed(const QString& text) {
    const auto is_trim = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20) || u == 0x85 || u == 0xA0 || u == 0x1680 ||
               (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
               u == 0x3000;
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_trim(text[begin]))
        ++begin;
    while (end > begin && is_trim(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString utf8_keeping_mark(QByteArrayView utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// The string elements the import looks at, in libxml2's tree: the children named string, in
// no namespace, of the root's first child named strings, that have an id in no namespace.
std::vector<xmlNodePtr> string_elements(xmlDocPtr document) {
    std::vector<xmlNodePtr> elements;
    xmlNodePtr strings = xmlDocGetRootElement(document)->children;
    while (strings &&
           !(strings->type == XML_ELEMENT_NODE && !strings->ns && view(strings->name) == "strings"))
        strings = strings->next;
    if (!strings)
        return elements;
    for (xmlNodePtr node = strings->children; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && !node->ns && view(node->name) == "string" &&
            xmlHasNsProp(node, reinterpret_cast<const xmlChar*>("id"), nullptr))
            elements.push_back(node);
    }
    return elements;
}

QString id_of(xmlNodePtr element) {
    xmlChar* id = xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>("id"));
    const QString text = utf8_keeping_mark(view(id));
    xmlFree(id);
    return text;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_libxml2_reference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // libxml2's reading decides what the import must do; where the XML target lets the two
    // readings differ, there is nothing to check against.
    const Reference plain = read_with_libxml2(bytes);
    const bool read = plain.tree.has_value();
    if (read ? refusal_may_differ(bytes, plain) : acceptance_may_differ(bytes, plain))
        return 0;

    // Every German file is read: a row for the id s in each. Of what libxml2 reads, every other
    // string element gets a row, untrimmed as the table may hold them; one row matches nothing.
    TranslationRows rows{{QStringLiteral("Jinde/Languages/CZ/x.xml::nic"), {}, QStringLiteral("nic")}};
    QHash<QString, QString> translations;
    const auto add_row = [&](const QString& key, const QString& target) {
        rows.append({key + u' ', {}, u' ' + target + u'\n'});
        translations.insert(trimmed(key), target);
    };
    int expected_files = 0;
    int expected_replacements = 0;
    int expected_unreadable = 0;
    QHash<QString, QByteArray> expected_trees;
    for (const TreeFile& file : tree_files) {
        write_file(tree.root + u'/' + QLatin1String(file.path), bytes);
        if (!file.german)
            continue;
        const QString path = QLatin1String(file.path);
        add_row(key_of(path, QStringLiteral("s")), QStringLiteral("Es"));
        if (!read) {
            ++expected_unreadable;
            continue;
        }
        int replacements = 0;
        const Reference edited = read_with_libxml2(bytes, [&](xmlDocPtr document) {
            const std::vector<xmlNodePtr> elements = string_elements(document);
            for (std::size_t i = 0; i < elements.size(); i += 2) {
                if (id_of(elements[i]) != QStringLiteral("s"))
                    add_row(key_of(path, id_of(elements[i])), QStringLiteral("Překlad %1").arg(i));
            }
            for (xmlNodePtr element : elements) {
                const auto translation = translations.constFind(key_of(path, id_of(element)));
                if (translation == translations.cend())
                    continue;
                xmlSetProp(element, reinterpret_cast<const xmlChar*>("text"),
                           reinterpret_cast<const xmlChar*>(translation->toUtf8().constData()));
                ++replacements;
            }
        });
        if (replacements > 0) {
            ++expected_files;
            expected_replacements += replacements;
            expected_trees.insert(path, *edited.tree);
        }
    }

    std::optional<ImportCounts> counts;
    try {
        counts = import_translations(open_modules_root(tree.root), rows);
    } catch (const Error&) {
        fail("the import failed");
    }
    if (!counts || counts->changed_files != expected_files ||
        counts->total_replacements != expected_replacements || counts->unreadable != expected_unreadable)
        fail("the counts differ");
    for (const TreeFile& file : tree_files) {
        const QString path = QLatin1String(file.path);
        const QByteArray written = read_file(tree.root + u'/' + path);
        const auto expected = expected_trees.constFind(path);
        if (expected == expected_trees.cend()) {
            if (written != bytes)
                fail("a file that is not to change changed");
            continue;
        }
        const std::optional<QByteArray> written_tree = read_with_libxml2(written).tree;
        if (!written_tree ||
            (*written_tree != *expected && !same_but_entity_line_ends(bytes, *written_tree, *expected)))
            fail("libxml2 does not read the translated tree from the written file");
    }
    return 0;
}
