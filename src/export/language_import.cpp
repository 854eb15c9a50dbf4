#include "export/language_import.h"

#include "data/error.h"
#include "data/text.h"
#include "export/string_keys.h"
#include "export/xml_document.h"
#include "export/xml_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumivo {

namespace {

// Where a string key is split for the lookup: after its first "::". The part up to there is the
// same for all strings of one language file (its path, unless a folder name holds "::" itself),
// so a lookup finds the file's table once and then only the rest of each key in a small table.
// The split is exact: a key that starts with a file's key prefix has its first "::" where the
// prefix has it.
qsizetype file_part_length(QByteArrayView key) {
    const qsizetype separator = key.indexOf("::");
    return separator < 0 ? key.size() : separator + 2;
}

// The translations of one language file by the UTF-8 bytes of the rest of their keys. Every
// slot of the open-addressing table keeps its key's hash: a probe reads the key itself only
// when the hashes agree.
class FileTranslations {
public:
    // The translation stored under the key's rest, or nothing.
    [[nodiscard]] const QString* find(QByteArrayView rest) const {
        if (table.empty())
            return nullptr;
        const Slot& slot = table[slot_index(rest, qHash(rest))];
        return slot.entry >= 0 ? &targets[slot.entry] : nullptr;
    }

    // Stores the target under the key's rest, replacing what an earlier row stored there.
    void insert(QByteArrayView rest, QString target) {
        // Never more than half full, so that a probe always ends, and soon.
        if (2 * (targets.size() + 1) > qsizetype(table.size()))
            grow();
        const std::size_t hash = qHash(rest);
        Slot& slot = table[slot_index(rest, hash)];
        if (slot.entry >= 0) {
            targets[slot.entry] = std::move(target);
            return;
        }
        slot = {hash, targets.size()};
        keys += rest;
        key_starts.append(keys.size());
        targets.append(std::move(target));
    }

private:
    struct Slot {
        std::size_t hash = 0;
        qsizetype entry = -1;
    };

    [[nodiscard]] QByteArrayView key_of(qsizetype entry) const {
        return QByteArrayView(keys).sliced(key_starts[entry], key_starts[entry + 1] - key_starts[entry]);
    }

    // The slot that holds the key, or the empty slot where it belongs.
    [[nodiscard]] std::size_t slot_index(QByteArrayView rest, std::size_t hash) const {
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = table[i];
            if (slot.entry < 0 || (slot.hash == hash && key_of(slot.entry) == rest))
                return i;
        }
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(8, 2 * table.size()));
        std::swap(table, old);
        mask = table.size() - 1;
        for (const Slot& slot : old) {
            if (slot.entry < 0)
                continue;
            std::size_t i = slot.hash & mask;
            while (table[i].entry >= 0)
                i = (i + 1) & mask;
            table[i] = slot;
        }
    }

    std::vector<Slot> table;
    std::size_t mask = 0;
    // All rests in one buffer: rest i is keys[key_starts[i], key_starts[i + 1]).
    QByteArray keys;
    QList<qsizetype> key_starts{0};
    QList<QString> targets;
};

// The translations by the UTF-8 bytes of their keys, in one small table per language file: a
// flat table over a whole game's strings cost a cache miss, often a TLB miss, per lookup.
class Translations {
public:
    // Keys and targets trimmed; rows without either are left out; a later row replaces an
    // earlier one with the same key.
    explicit Translations(const TranslationRows& rows) {
        // Rows come mostly grouped by file: the last file's table serves the next row as well.
        QByteArray last_file;
        qsizetype last_index = -1;
        for (const TranslationRow& row : rows) {
            const QByteArray key = trim(row.Key).toUtf8();
            QString target = trim(row.Target);
            if (key.isEmpty() || target.isEmpty())
                continue;
            const QByteArrayView file = QByteArrayView(key).first(file_part_length(key));
            if (last_index < 0 || file != last_file) {
                last_file = file.toByteArray();
                const qsizetype new_index = qsizetype(files.size());
                last_index = files_by_part.value(last_file, new_index);
                if (last_index == new_index) {
                    files_by_part.insert(last_file, last_index);
                    files.emplace_back();
                }
            }
            files[std::size_t(last_index)].insert(QByteArrayView(key).sliced(file.size()), std::move(target));
        }
    }

    [[nodiscard]] bool is_empty() const { return files.empty(); }

    // The translations of the keys whose first "::" ends file_part, or nothing when there are none.
    [[nodiscard]] const FileTranslations* of_file(const QByteArray& file_part) const {
        const auto found = files_by_part.constFind(file_part);
        return found == files_by_part.cend() ? nullptr : &files[std::size_t(*found)];
    }

private:
    std::vector<FileTranslations> files;
    QHash<QByteArray, qsizetype> files_by_part;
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

// Sets the text of every string element whose key, key_rest followed by the id, has a
// translation in the file's table; returns how many were set.
int apply_translations(XmlDocument& document, QByteArrayView key_rest, const FileTranslations& translations) {
    const XmlDocument::Node strings = first_child_named(document, document.root(), "strings");
    if (strings == XmlDocument::no_node)
        return 0;
    // One key buffer for the whole file: the rest of the prefix stays, each id's UTF-8 bytes go after it.
    QByteArray key = key_rest.toByteArray();
    int replacements = 0;
    for (XmlDocument::Node child = document.first_child(strings); child != XmlDocument::no_node;
         child = document.next_sibling(child)) {
        if (!document.has_plain_name(child, "string"))
            continue;
        const std::optional<QByteArrayView> id = document.plain_attribute(child, "id");
        if (!id)
            continue;
        key.truncate(key_rest.size());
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

Error write_failure(const QString& path, const QString& reason) {
    return Error(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(QDir::toNativeSeparators(path), reason));
}

// New contents of files, each written to a temporary file beside the file it replaces and renamed
// over it, so that a failure leaves either the old file or the complete new one, with the old
// file's permission bits. The renames of a folder's files run together at its end: a rename over
// a file waits for the file system to release the old one's blocks, and the waits cost less
// back to back than spread between the parsing of the files.
// Unlike QSaveFile this does not sync every file to disk, which would make the import many times
// slower than its reading; and QSaveFile asks access(), which lets root replace a read-only file
// and then makes it writable. QTemporaryFile is not used either: its random names and unnamed
// files cost several system calls per file, while a name made unique by the process id costs none.
class FileReplacements {
public:
    FileReplacements() = default;
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    // Temporary files of replacements that were not carried out are removed.
    ~FileReplacements() {
        for (const Replacement& replacement : m_pending)
            QFile::remove(replacement.temporary);
    }

    // Writes the bytes that are to replace the file at path.
    void write(const QString& path, const QByteArray& bytes) {
        // Renaming over a file needs only the folder's permission, so the file's own is checked
        // here: the owner's write bit, which root would otherwise ignore (the game's read-only
        // files stay unwritten for every user), and the running user's own access.
        const QFileInfo info(path);
        const QFileDevice::Permissions mode = info.permissions() & mode_bits;
        if (!mode.testFlag(QFileDevice::WriteOwner) || !info.isWritable())
            throw write_failure(path, qt_error_string(EACCES));
        const QString stem = path + QStringLiteral(".lumivo-%1-").arg(QCoreApplication::applicationPid());
        QFile temporary;
        // A name left behind by a crashed process that had the same id is passed over.
        for (int attempt = 0;; ++attempt) {
            temporary.setFileName(stem + QString::number(attempt));
            if (temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
                break;
            if (!temporary.exists())
                throw write_failure(path, temporary.errorString());
        }
        m_pending.push_back({temporary.fileName(), path});
        if (temporary.write(bytes) != bytes.size() || !temporary.setPermissions(mode))
            throw write_failure(path, temporary.errorString());
        temporary.close();
        if (temporary.error() != QFileDevice::NoError)
            throw write_failure(path, temporary.errorString());
    }

    // Renames the written files over the files they replace, in the order they were written.
    void commit() {
        for (auto replacement = m_pending.begin(); replacement != m_pending.end(); ++replacement) {
            std::error_code error;
            std::filesystem::rename(std::filesystem::path(replacement->temporary.toStdU16String()),
                                    std::filesystem::path(replacement->target.toStdU16String()), error);
            if (error) {
                const Error failure =
                    write_failure(replacement->target, QString::fromStdString(error.message()));
                m_pending.erase(m_pending.begin(), replacement);
                throw failure;
            }
        }
        m_pending.clear();
    }

private:
    struct Replacement {
        QString temporary;
        QString target;
    };
    std::vector<Replacement> m_pending;
};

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
            if (is_target_folder(folder))
                import_folder(listing.files);
            pending.insert(pending.end(), listing.folders.crbegin(), listing.folders.crend());
        }
        return m_counts;
    }

private:
    void import_folder(const QStringList& files) {
        FileReplacements new_files;
        try {
            for (const QString& file : files)
                import_file(file, new_files);
        } catch (const Error&) {
            // The files before the one that failed count as written.
            new_files.commit();
            throw;
        }
        new_files.commit();
    }

    void import_file(const QString& path, FileReplacements& new_files) {
        if (!is_language_file_name(QFileInfo(path).fileName()))
            return;
        // Every key of the file starts with this prefix. A file that no key points to can't change,
        // so it is not even read.
        const QByteArray key_prefix = make_csv_key_from_de(m_modules_root, path, QString()).toUtf8();
        const qsizetype file_part = file_part_length(key_prefix);
        const FileTranslations* translations = m_translations.of_file(key_prefix.first(file_part));
        if (!translations)
            return;
        const std::optional<QByteArray> bytes = read_file(path);
        if (!bytes)
            return;
        std::optional<XmlDocument> document = parse_xml_document(*bytes);
        if (!document)
            return;
        const int replacements =
            apply_translations(*document, QByteArrayView(key_prefix).sliced(file_part), *translations);
        if (replacements == 0)
            return;
        new_files.write(path, serialize_xml_document(*document));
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
