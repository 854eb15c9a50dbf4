#include "export/language_import.h"

#include "data/text.h"
#include "data/utf8.h"
#include "export/message_names.h"
#include "export/string_keys.h"
#include "export/xml_document.h"
#include "export/xml_writer.h"
#include "fs/error.h"
#include "fs/file_system.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <string>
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

// A translation as the rows keep it, trimmed: a slice of their UTF-8, or a string where they
// keep one (a translation the user set); decoded only when it is written.
struct Translation {
    QByteArrayView utf8;
    const QString* string = nullptr;
};

// The translations of one language file by the UTF-8 bytes of the rest of their keys. Every
// slot of the open-addressing table keeps its key's hash: a probe reads the key itself only
// when the hashes agree.
class FileTranslations {
public:
    // The translation stored under the key's rest, or nothing.
    [[nodiscard]] const Translation* find(QByteArrayView rest) const {
        if (table.empty())
            return nullptr;
        const Slot& slot = table[slot_index(rest, qHash(rest))];
        return slot.entry >= 0 ? &targets[slot.entry] : nullptr;
    }

    // Stores the target under the key's rest, replacing what an earlier row stored there.
    void insert(QByteArrayView rest, Translation target) {
        // Never more than half full, so that a probe always ends, and soon.
        if (2 * (targets.size() + 1) > qsizetype(table.size()))
            grow();
        const std::size_t hash = qHash(rest);
        Slot& slot = table[slot_index(rest, hash)];
        if (slot.entry >= 0) {
            targets[slot.entry] = target;
            return;
        }
        slot = {hash, targets.size()};
        keys += rest;
        key_starts.append(keys.size());
        targets.append(target);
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
    QList<Translation> targets;
};

// The translations by the UTF-8 bytes of their keys, in one small table per language file: a
// flat table over a whole game's strings cost a cache miss, often a TLB miss, per lookup.
// Keys are looked up as the bytes the rows hold and targets stay there: valid while the rows
// are unchanged.
class Translations {
public:
    // Keys and targets trimmed; rows without either are left out; a later row replaces an
    // earlier one with the same key.
    explicit Translations(const TranslationRows& rows) {
        // Rows come mostly grouped by file: the last file's table serves the next row as well.
        QByteArray last_file;
        qsizetype last_index = -1;
        // A key the rows keep as a string (one UTF-8 can't hold) is encoded as a string key
        // would be.
        QByteArray encoded_key;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            const TranslationRows::StoredText stored_target = rows.stored(row, TranslationRows::TARGET);
            Translation target;
            if (stored_target.string) {
                QString trimmed = trim(*stored_target.string);
                if (trimmed.isEmpty())
                    continue;
                target.string = &strings.emplace_back(std::move(trimmed));
            } else {
                target.utf8 = trim_utf8(stored_target.utf8);
                if (target.utf8.isEmpty())
                    continue;
            }
            const TranslationRows::StoredText stored_key = rows.stored(row, TranslationRows::KEY);
            QByteArrayView key;
            if (stored_key.string) {
                encoded_key = trim(*stored_key.string).toUtf8();
                key = encoded_key;
            } else {
                key = trim_utf8(stored_key.utf8);
            }
            if (key.isEmpty()) {
                if (target.string)
                    strings.pop_back();
                continue;
            }
            const QByteArrayView file = key.first(file_part_length(key));
            if (last_index < 0 || file != last_file) {
                last_file = file.toByteArray();
                const qsizetype new_index = qsizetype(files.size());
                last_index = files_by_part.value(last_file, new_index);
                if (last_index == new_index) {
                    files_by_part.insert(last_file, last_index);
                    files.emplace_back();
                }
            }
            files[std::size_t(last_index)].insert(key.sliced(file.size()), target);
        }
    }

    [[nodiscard]] bool is_empty() const { return files.empty(); }

    // Whether a key names a file below a subfolder of the folder whose keys start with prefix
    // ("" for the root), in a folder that the key shows as German.
    [[nodiscard]] bool names_german_file_below(const QByteArray& prefix) const {
        for (auto part = files_by_part.keyBegin(); part != files_by_part.keyEnd(); ++part) {
            if (part->startsWith(prefix) && part->indexOf('/', prefix.size()) >= 0 &&
                (part->startsWith("CZ/") || part->contains("/CZ/")))
                return true;
        }
        return false;
    }

    // The translations of the keys whose first "::" ends file_part, or nothing when there are none.
    [[nodiscard]] const FileTranslations* of_file(const QByteArray& file_part) const {
        const auto found = files_by_part.constFind(file_part);
        return found == files_by_part.cend() ? nullptr : &files[std::size_t(*found)];
    }

private:
    std::vector<FileTranslations> files;
    QHash<QByteArray, qsizetype> files_by_part;
    // The trimmed translations that the rows keep as strings; a deque keeps each in its place.
    std::deque<QString> strings;
};

QString absolute_path_with_links_resolved(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool is_language_file_name(const QString& name) {
    return fold_case(name).endsWith(QLatin1String(".xml")) && !SKIP_FILES.contains(name);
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
    // One buffer for the decoded translations, as large as the largest so far.
    std::u16string decoded;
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
        const Translation* translation = translations.find(key);
        if (!translation)
            continue;
        if (translation->string) {
            document.set_plain_attribute(child, "text", *translation->string);
        } else {
            // UTF-8 never takes fewer bytes than UTF-16 takes units.
            if (decoded.size() < std::size_t(translation->utf8.size()))
                decoded.resize(std::size_t(translation->utf8.size()));
            const char16_t* end = decode_valid_utf8_to(translation->utf8, decoded.data());
            document.set_plain_attribute(child, "text", QStringView(decoded.data(), end));
        }
        ++replacements;
    }
    return replacements;
}

// What a failed write of a language file (or of its folder's entries) says before the reason.
QString write_failure(const QString& path) {
    return QStringLiteral("Soubor %1 nelze zapsat").arg(QDir::toNativeSeparators(path));
}

// New contents of the German folders' files, with the old files' permission bits, replaced
// together (FileReplacements) for many folders at once: one flush of the file system serves all
// of their files, where a flush per file waits for each in turn, and the renames run back to
// back. The files wait for that as temporary files on disk, so what is held is their names:
// a commit comes at least every few thousand files or few hundred folders, or sooner when the
// files hold many megabytes (they hold disk space twice until their renames).
// Each folder ends with the final permissions it is given (those of the game's folder that it
// copies, which an import cut short may have left it without), or else with its own, once its
// files are renamed.
class LanguageFileWriter {
public:
    explicit LanguageFileWriter(ReplacementFlush flush) : m_replacements(flush) {}
    LanguageFileWriter(const LanguageFileWriter&) = delete;
    LanguageFileWriter& operator=(const LanguageFileWriter&) = delete;

    // Temporary files of replacements that were not carried out are removed while their
    // folders are still writable.
    ~LanguageFileWriter() {
        m_replacements.abandon();
        restore_folders(m_folders.size());
    }

    // The folder whose files write() replaces from now on, until end_folder().
    void begin_folder(const Folder& folder, std::optional<Stamp> final_permissions) {
        m_folders.push_back({folder.share(), std::move(final_permissions), std::nullopt, false, false});
        m_in_folder = true;
    }

    // Writes the bytes that are to replace the file name of the current folder.
    void write(const NativeName& name, const QByteArray& bytes) {
        FolderState& current = m_folders.back();
        const Folder& folder = current.folder;
        with_context(write_failure(folder.path_of(name)), [&] {
            // Renaming over a file needs only the folder's permission, so the file's own is
            // checked here: the game's read-only files stay unwritten, for root as well.
            folder.check_file_writable(name);
            const Stamp permissions = folder.entry_info(name, true).stamp;
            // A read-only folder that we may make writable: the file in it is still written.
            if (!current.checked) {
                current.checked = true;
                current.own_permissions = folder.allow_writing();
            }
            m_replacements.add(folder, name, bytes, permissions);
        });
        current.written = true;
        m_pending_bytes += bytes.size();
        if (m_replacements.pending_files() >= max_pending_files)
            commit();
    }

    // Ends the current folder; a folder with nothing left to rename gets its permissions now.
    void end_folder() {
        m_in_folder = false;
        if (!m_folders.back().written) {
            restore(m_folders.back());
            m_folders.pop_back();
        }
        if (m_replacements.pending_folders() >= max_pending_folders || m_pending_bytes >= max_pending_bytes)
            commit();
    }

    // Renames every written file over the file it replaces, in the order they were written.
    void commit() {
        try {
            m_replacements.commit(write_failure);
        } catch (const Error&) {
            m_failed = true;
            throw;
        }
        m_pending_bytes = 0;
        // The current folder keeps its write permission while its files are still written.
        const std::size_t finished = m_in_folder ? m_folders.size() - 1 : m_folders.size();
        restore_folders(finished);
        if (m_in_folder)
            m_folders.back().written = false;
    }

    // After a failure elsewhere: the files written before it count as written, unless it was
    // the commit itself that failed. A failure here is not the one to tell.
    void commit_after_failure() noexcept {
        if (m_failed)
            return;
        try {
            commit();
        } catch (const Error&) {
            // The temporary files go with the writer; the first failure is told.
        }
    }

private:
    static constexpr std::size_t max_pending_files = 4096;
    // Far below any process's limit of open handles.
    static constexpr std::size_t max_pending_folders = 256;
    static constexpr qint64 max_pending_bytes = qint64(64) << 20;

    struct FolderState {
        Folder folder;
        std::optional<Stamp> final_permissions;
        // What allow_writing changed, to be given back.
        std::optional<Stamp> own_permissions;
        bool checked = false;
        bool written = false;
    };

    static void restore(FolderState& state) {
        const std::optional<Stamp> permissions =
            state.final_permissions ? state.final_permissions : state.own_permissions;
        if (!permissions)
            return;
        try {
            state.folder.set_permissions(*permissions);
            state.own_permissions.reset();
            state.final_permissions.reset();
        } catch (const FileSystemError&) {
            // The folder stays writable by its owner; its files are unharmed.
        }
    }

    // Restores and forgets the first count folders.
    void restore_folders(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            restore(m_folders[i]);
        m_folders.erase(m_folders.begin(), m_folders.begin() + std::ptrdiff_t(count));
    }

    std::vector<FolderState> m_folders;
    FileReplacements m_replacements;
    qint64 m_pending_bytes = 0;
    bool m_in_folder = false;
    bool m_failed = false;
};

// A folder's entries as the walk needs them, in the order the file system lists them.
struct FolderListing {
    std::vector<NativeName> files;
    std::vector<NativeName> folders;
    // Entries listed but not found again: a folder among them may hold German files.
    std::vector<NativeName> unknown;
    // Files named as this program names its temporary files.
    std::vector<NativeName> temporary;
};

std::optional<EntryInfo> entry_info(const Folder& folder, const NativeName& name, bool follow_links) {
    try {
        return folder.entry_info(name, follow_links);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

// Files (links to files included) and the subfolders to enter (links to folders are not).
// A link that leads nowhere (a broken link, a link loop) goes with the files: its reading
// fails, and the import says so when it needed the file.
FolderListing list_folder(const Folder& folder) {
    FolderListing listing;
    for (NativeName& name : folder.list()) {
        std::optional<EntryInfo> entry = entry_info(folder, name, false);
        if (!entry) {
            listing.unknown.push_back(std::move(name));
            continue;
        }
        if (entry->kind == EntryKind::Folder && !entry->link) {
            listing.folders.push_back(std::move(name));
            continue;
        }
        if (entry->kind == EntryKind::File && !entry->link && is_temporary_name(name)) {
            listing.temporary.push_back(std::move(name));
            continue;
        }
        if (entry->link)
            entry = entry_info(folder, name, true);
        if (!entry || entry->kind == EntryKind::File)
            listing.files.push_back(std::move(name));
    }
    return listing;
}

// The game's own folders, by id: a mount or link below the module tree that leads into one
// of them would have the import write the game's files.
QSet<FileId> game_folders(const QString& game_root) {
    return with_context(QStringLiteral("Složku '%1' nelze přečíst").arg(QDir::toNativeSeparators(game_root)),
                        [&] {
                            QSet<FileId> folders = folder_and_below(Folder::open(game_root));
                            folders.unite(folder_and_above(Folder::open(game_root)));
                            return folders;
                        });
}

class Import {
public:
    Import(const QString& root_name, Translations translations, const QString& game_root,
           ReplacementFlush flush)
        : m_root_name(root_name), m_translations(std::move(translations)), m_game_root(game_root),
          m_writer(flush) {
        if (!game_root.isEmpty())
            m_game_folders = game_folders(game_root);
    }

    // Top-down and depth first: a folder's files before its subfolders, each subfolder with
    // everything below it before the next. Folders that can't be listed are passed over, and
    // counted when they are German language folders.
    ImportCounts run(Folder root) {
        try {
            walk(std::move(root));
            m_writer.commit();
        } catch (const Error&) {
            m_writer.commit_after_failure();
            throw;
        }
        return m_counts;
    }

private:
    void walk(Folder root) {
        FolderPath path(std::move(root));
        refuse_game_folder(path.current());
        visit(path.current(), m_root_name);
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            if (frame.next == frame.folders.size()) {
                m_frames.pop_back();
                if (!m_frames.empty()) {
                    path.leave();
                    m_components.pop_back();
                }
                continue;
            }
            const NativeName& name = frame.folders[frame.next++];
            m_components.push_back({name_text(name), display_name(name), name});
            try {
                path.enter(name, false);
            } catch (const FileSystemError&) {
                pass_over_folder(m_components.back().text);
                m_components.pop_back();
                continue;
            }
            refuse_game_folder(path.current());
            if (!visit(path.current(), m_components.back().text)) {
                path.leave();
                m_components.pop_back();
            }
        }
    }

    struct Frame {
        std::vector<NativeName> folders;
        std::size_t next = 0;
    };
    // A folder's name below the root: as text where it is text, and as a message shows it.
    struct Component {
        std::optional<QString> text;
        QString shown;
        NativeName name;
    };

    void refuse_game_folder(const Folder& folder) const {
        if (m_game_folders.isEmpty())
            return;
        const FileId id = with_context(
            QStringLiteral("Složku '%1' nelze přečíst").arg(QDir::toNativeSeparators(folder.path())),
            [&] { return folder.info().id; });
        if (m_game_folders.contains(id))
            throw Error(
                QStringLiteral("Složka '%1' je jednou ze složek hry v '%2' (připojená do kopie), "
                               "import do ní nevstoupí. Soubory hry se nikdy nepřepisují.")
                    .arg(QDir::toNativeSeparators(folder.path()), QDir::toNativeSeparators(m_game_root)));
    }

    // The game's folder at the place of the current one, links followed as the copy followed
    // them; not open when no game folder was given or there is none at that place.
    [[nodiscard]] Folder game_folder() const {
        if (m_game_root.isEmpty())
            return Folder();
        try {
            Folder folder = Folder::open(m_game_root);
            for (const Component& component : m_components)
                folder = folder.open_folder(component.name, true);
            return folder;
        } catch (const FileSystemError&) {
            return Folder();
        }
    }

    // Removes the temporary files that an import of ours cut short left in a German folder,
    // but never a file of a name that the game's folder holds: that one was copied from it.
    // Where a game folder was given but has no folder at this place, nothing tells them apart.
    void remove_leftovers(const Folder& folder, const Folder& game,
                          const std::vector<NativeName>& names) const {
        if (!m_game_root.isEmpty() && !game.is_open())
            return;
        for (const NativeName& name : names) {
            if (!game.is_open() || !entry_info(game, name, false))
                (void)remove_if_leftover(folder, name);
        }
    }

    // Handles the folder's files when it is a language folder and queues its subfolders;
    // false when it can't be listed.
    bool visit(const Folder& folder, const std::optional<QString>& name) {
        FolderListing listing;
        try {
            listing = list_folder(folder);
        } catch (const FileSystemError&) {
            pass_over_folder(name);
            return false;
        }
        // An entry listed but not found again is counted where a folder that can't be listed is.
        for (const NativeName& entry : listing.unknown) {
            const std::optional<QString> text = name_text(entry);
            if (text && ((name && is_target_folder(*name)) || translations_below_current()))
                count_unreadable(*text);
        }
        if (name && is_target_folder(*name)) {
            const Folder game = game_folder();
            remove_leftovers(folder, game, listing.temporary);
            import_folder(folder, game, listing.files);
        }
        m_frames.push_back({std::move(listing.folders), 0});
        return true;
    }

    // A German folder that can't be entered or listed is counted, as the files in it may not be
    // read; so is any other when a translation names a German file below it.
    void pass_over_folder(const std::optional<QString>& name) {
        if (name && (is_target_folder(*name) || translations_below_current()))
            count_unreadable(QString());
    }

    // Whether a translation's key names a file in a German folder below the current folder.
    [[nodiscard]] bool translations_below_current() const {
        QStringList components;
        for (const Component& component : m_components) {
            if (!component.text)
                return false;
            components.append(*component.text);
        }
        QByteArray prefix = components.join(QLatin1Char('/')).toUtf8();
        if (!prefix.isEmpty())
            prefix += '/';
        return m_translations.names_german_file_below(prefix);
    }

    // Counts what could not be read, keeping the first few paths: the current folder's,
    // followed by file_name when there is one.
    void count_unreadable(const QString& file_name) {
        ++m_counts.unreadable;
        if (m_counts.unreadable_paths.size() >= LISTED_NAMES)
            return;
        QStringList shown;
        for (const Component& component : m_components)
            shown.append(one_line(component.shown));
        if (!file_name.isEmpty())
            shown.append(one_line(file_name));
        m_counts.unreadable_paths.append(
            shown.isEmpty() ? QStringLiteral(".") : QDir::toNativeSeparators(shown.join(QLatin1Char('/'))));
    }

    void import_folder(const Folder& folder, const Folder& game, const std::vector<NativeName>& files) {
        // A name that is no text matches no key, and so do the files below it.
        QStringList components;
        for (const Component& component : m_components) {
            if (!component.text)
                return;
            components.append(*component.text);
        }
        std::optional<Stamp> game_permissions;
        try {
            if (game.is_open())
                game_permissions = game.info().stamp;
        } catch (const FileSystemError&) {
            // The folder keeps its own.
        }
        m_writer.begin_folder(folder, game_permissions);
        for (const NativeName& file : files)
            import_file(folder, components, file);
        m_writer.end_folder();
    }

    void import_file(const Folder& folder, QStringList& components, const NativeName& name) {
        const std::optional<QString> file_name = name_text(name);
        if (!file_name || !is_language_file_name(*file_name))
            return;
        // Every key of the file starts with this prefix. A file that no key points to can't change,
        // so it is not even read.
        components.append(*file_name);
        const QByteArray key_prefix = make_csv_key(components, QString()).toUtf8();
        components.removeLast();
        const qsizetype file_part = file_part_length(key_prefix);
        const FileTranslations* translations = m_translations.of_file(key_prefix.first(file_part));
        if (!translations)
            return;
        QByteArray written;
        int replacements = 0;
        // A file too large for the memory at hand is skipped as one that can't be read.
        try {
            QByteArray bytes;
            try {
                bytes = folder.read_file(name);
            } catch (const FileSystemError&) {
                count_unreadable(*file_name);
                return;
            }
            std::optional<XmlDocument> document = parse_xml_document(bytes);
            if (!document) {
                count_unreadable(*file_name);
                return;
            }
            replacements =
                apply_translations(*document, QByteArrayView(key_prefix).sliced(file_part), *translations);
            if (replacements == 0)
                return;
            written = serialize_xml_document(*document);
        } catch (const std::bad_alloc&) {
            count_unreadable(*file_name);
            return;
        }
        m_writer.write(name, written);
        ++m_counts.changed_files;
        m_counts.total_replacements += replacements;
    }

    const QString m_root_name;
    const Translations m_translations;
    const QString m_game_root;
    QSet<FileId> m_game_folders;
    // The folders from the root down to the current one, the root left out.
    std::vector<Component> m_components;
    std::vector<Frame> m_frames;
    ImportCounts m_counts;
    // Declared last: its pending files are abandoned before anything else of the import goes.
    LanguageFileWriter m_writer;
};

} // namespace

QString import_summary_text(const ImportCounts& counts) {
    QString text = QStringLiteral("Upraveno souborů: %1\nCelkem přepsáno řetězců: %2")
                       .arg(counts.changed_files)
                       .arg(counts.total_replacements);
    if (counts.unreadable == 0)
        return text;
    text += QStringLiteral("\nPřeskočeno souborů (nelze přečíst): %1").arg(counts.unreadable);
    for (const QString& line : listed_lines(counts.unreadable_paths, counts.unreadable))
        text += QLatin1Char('\n') + line;
    return text;
}

Folder open_modules_root(const QString& path) {
    try {
        return Folder::open(absolute_path_with_links_resolved(path));
    } catch (const FileSystemError&) {
        return Folder();
    }
}

std::optional<ImportCounts> import_translations(Folder modules_root, const TranslationRows& rows,
                                                const QString& game_root) {
    ImportTarget target;
    target.root = std::move(modules_root);
    target.game_root = game_root;
    return import_translations(std::move(target), rows);
}

std::optional<ImportCounts> import_translations(ImportTarget target, const TranslationRows& rows) {
    // The copy's folders are all closed before it is renamed: an open one can't be on every system.
    const auto end = [&target] {
        target.root = Folder();
        if (target.after_writing)
            target.after_writing();
    };
    std::optional<ImportCounts> counts;
    try {
        Translations translations(rows);
        // Nothing to walk: no folder there, or one that can't be opened.
        if (!translations.is_empty())
            counts = target.root.is_open() ? Import(QFileInfo(target.root.path()).fileName(),
                                                    std::move(translations), target.game_root, target.flush)
                                                 .run(std::move(target.root))
                                           : ImportCounts{};
    } catch (const Error&) {
        end();
        throw;
    }
    end();
    return counts;
}

} // namespace lumivo
