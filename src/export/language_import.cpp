#include "export/language_import.h"

#include "data/error.h"
#include "data/text.h"
#include "export/string_keys.h"
#include "export/xml_document.h"
#include "export/xml_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumivo {

namespace {

// The translations by the UTF-8 bytes of their keys, so the ids of a parsed file are looked up
// without decoding them. Every slot of the open-addressing table keeps its key's hash: a probe
// reads the key itself only when the hashes agree, which keeps lookups in a table of a whole
// game's strings to about one cache miss.
class Translations {
public:
    // Keys and targets trimmed; rows without either are left out; a later row replaces an
    // earlier one with the same key.
    explicit Translations(const TranslationRows& rows) {
        qsizetype capacity = 16;
        while (capacity < 2 * rows.size())
            capacity *= 2;
        table.resize(std::size_t(capacity));
        mask = std::size_t(capacity - 1);
        key_starts.append(0);
        for (const TranslationRow& row : rows) {
            const QString key = trim(row.Key);
            QString target = trim(row.Target);
            if (key.isEmpty() || target.isEmpty())
                continue;
            keys += key.toUtf8();
            const QByteArrayView new_key = QByteArrayView(keys).sliced(key_starts.last());
            const std::size_t hash = qHash(new_key);
            Slot& slot = table[slot_index(new_key, hash)];
            if (slot.entry >= 0) {
                // The key is known: the later row's target replaces the earlier one.
                keys.truncate(key_starts.last());
                targets[slot.entry] = std::move(target);
                continue;
            }
            slot = {hash, targets.size()};
            key_starts.append(keys.size());
            targets.append(std::move(target));
        }
    }

    [[nodiscard]] bool is_empty() const { return targets.isEmpty(); }

    // The translation stored under the key, or nothing.
    [[nodiscard]] const QString* find(QByteArrayView key) const {
        const Slot& slot = table[slot_index(key, qHash(key))];
        return slot.entry >= 0 ? &targets[slot.entry] : nullptr;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        qsizetype entry = -1;
    };

    [[nodiscard]] QByteArrayView key_of(qsizetype entry) const {
        return QByteArrayView(keys).sliced(key_starts[entry], key_starts[entry + 1] - key_starts[entry]);
    }

    // The slot that holds the key, or the empty slot where it belongs. The table is never
    // more than half full, so the probe always ends.
    [[nodiscard]] std::size_t slot_index(QByteArrayView key, std::size_t hash) const {
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = table[i];
            if (slot.entry < 0 || (slot.hash == hash && key_of(slot.entry) == key))
                return i;
        }
    }

    std::vector<Slot> table;
    std::size_t mask = 0;
    // All keys in one buffer: key i is keys[key_starts[i], key_starts[i + 1]).
    QByteArray keys;
    QList<qsizetype> key_starts;
    QList<QString> targets;
};

QString absolute_path_with_links_resolved(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

struct FolderListing {
    QStringList files;
    QStringList folders;
};

// The folder's files and the subfolders to enter, in the order the file system lists them.
// Links to folders are not entered; a folder that can't be listed lists nothing.
FolderListing list_folder(const QString& folder) {
    FolderListing listing;
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            if (!entry.isSymbolicLink())
                listing.folders.append(entry.filePath());
        } else if (entry.isFile()) {
            listing.files.append(entry.filePath());
        }
    }
    return listing;
}

bool is_language_file_name(const QString& name) {
    return fold_case(name).endsWith(QLatin1String(".xml")) && !SKIP_FILES.contains(name);
}

std::optional<QByteArray> read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

XmlDocument::Node first_child_named(const XmlDocument& document, XmlDocument::Node parent,
                                    QByteArrayView name) {
    for (XmlDocument::Node child = document.first_child(parent); child != XmlDocument::no_node;
         child = document.next_sibling(child)) {
        if (document.has_plain_name(child, name))
            return child;
    }
    return XmlDocument::no_node;
}

// Sets the text of every string element whose key has a translation; returns how many were set.
int apply_translations(XmlDocument& document, const QByteArray& key_prefix, const Translations& translations) {
    const XmlDocument::Node strings = first_child_named(document, document.root(), "strings");
    if (strings == XmlDocument::no_node)
        return 0;
    // One key buffer for the whole file: the prefix stays, each id's UTF-8 bytes go after it.
    QByteArray key = key_prefix;
    int replacements = 0;
    for (XmlDocument::Node child = document.first_child(strings); child != XmlDocument::no_node;
         child = document.next_sibling(child)) {
        if (!document.has_plain_name(child, "string"))
            continue;
        const std::optional<QByteArrayView> id = document.plain_attribute(child, "id");
        if (!id)
            continue;
        key.truncate(key_prefix.size());
        key.append(*id);
        const QString* translation = translations.find(key);
        if (!translation)
            continue;
        document.set_plain_attribute(child, "text", *translation);
        ++replacements;
    }
    return replacements;
}

constexpr QFileDevice::Permissions mode_bits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;

// Replaces the file through a temporary file beside it, so that a failure leaves either the old
// file or the complete new one, and keeps the file's permission bits. Unlike QSaveFile this does
// not sync every file to disk, which would make the import many times slower than its reading;
// and QSaveFile asks access(), which lets root replace a read-only file and then makes it writable.
void write_file(const QString& path, const QByteArray& bytes) {
    const auto failure = [&path](const QString& reason) {
        return Error(
            QStringLiteral("Soubor %1 nelze zapsat: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    // Renaming over a file needs only the folder's permission, so the file's own is checked here:
    // the owner's write bit, which root would otherwise ignore (the game's read-only files stay
    // unwritten for every user), and the running user's own access.
    const QFileDevice::Permissions mode = QFile::permissions(path) & mode_bits;
    if (!mode.testFlag(QFileDevice::WriteOwner) || !QFileInfo(path).isWritable())
        throw failure(qt_error_string(EACCES));
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.setPermissions(mode))
        throw failure(temporary.errorString());
    temporary.close();
    if (temporary.error() != QFileDevice::NoError)
        throw failure(temporary.errorString());
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporary.fileName().toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error)
        throw failure(QString::fromStdString(error.message()));
    temporary.setAutoRemove(false);
}

class Import {
public:
    Import(QString modules_root, Translations translations)
        : m_modules_root(std::move(modules_root)), m_translations(std::move(translations)) {}

    // Top-down and depth first: a folder's files before its subfolders, each subfolder with
    // everything below it before the next.
    ImportCounts run() {
        std::vector<QString> pending{m_modules_root};
        while (!pending.empty()) {
            const QString folder = std::move(pending.back());
            pending.pop_back();
            const FolderListing listing = list_folder(folder);
            if (is_target_folder(folder)) {
                for (const QString& file : listing.files)
                    import_file(file);
            }
            pending.insert(pending.end(), listing.folders.crbegin(), listing.folders.crend());
        }
        return m_counts;
    }

private:
    void import_file(const QString& path) {
        if (!is_language_file_name(QFileInfo(path).fileName()))
            return;
        const std::optional<QByteArray> bytes = read_file(path);
        if (!bytes)
            return;
        std::optional<XmlDocument> document = parse_xml_document(*bytes);
        if (!document)
            return;
        // Every key of the file starts alike; building the prefix once saves splitting the path per string.
        const QByteArray key_prefix = make_csv_key_from_de(m_modules_root, path, QString()).toUtf8();
        const int replacements = apply_translations(*document, key_prefix, m_translations);
        if (replacements == 0)
            return;
        write_file(path, serialize_xml_document(*document));
        ++m_counts.changed_files;
        m_counts.total_replacements += replacements;
    }

    const QString m_modules_root;
    const Translations m_translations;
    ImportCounts m_counts;
};

} // namespace

QString import_summary_text(const ImportCounts& counts) {
    return QStringLiteral("Upraveno souborů: %1\nCelkem přepsáno řetězců: %2")
        .arg(counts.changed_files)
        .arg(counts.total_replacements);
}

std::optional<ImportCounts> import_translations(const QString& modules_root, const TranslationRows& rows) {
    const QString root = absolute_path_with_links_resolved(modules_root);
    Translations translations(rows);
    if (translations.is_empty())
        return std::nullopt;
    return Import(root, std::move(translations)).run();
}

} // namespace lumivo
