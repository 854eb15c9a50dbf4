#include "fs/file_system.h"

#include "fs/file_system_private.h"

#include <QRandomGenerator>

#include <algorithm>

namespace lumivo {

namespace {

// Folders kept open below the root of a FolderPath; far below any process's handle limit.
constexpr std::size_t open_levels = 32;

const char temporary_prefix[] = ".lumivo-";
const char temporary_suffix[] = ".tmp";
constexpr qsizetype temporary_random_length = 8;

std::function<void()>& copy_progress_hook() {
    static std::function<void()> hook;
    return hook;
}

template <typename Char> bool is_digit_or_small_letter(Char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

FileSystemShim* installed_shim = nullptr;

} // namespace

namespace file_system_detail {

QString changed_reason() {
    return QStringLiteral("složka se během práce změnila");
}

QString broken_link_reason() {
    return QStringLiteral("odkaz vede na neexistující cíl");
}

NativeName random_temporary_name() {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray name(temporary_prefix);
    for (qsizetype i = 0; i < temporary_random_length; ++i)
        name += alphabet[QRandomGenerator::global()->bounded(36)];
    name += temporary_suffix;
#ifdef Q_OS_WIN
    return QString::fromLatin1(name);
#else
    return name;
#endif
}

QString changed_while_copied_reason() {
    return QStringLiteral("soubor se během kopírování změnil");
}

FileSystemShim* shim() noexcept {
    return installed_shim;
}

void copy_progress() {
    if (copy_progress_hook())
        copy_progress_hook()();
}

} // namespace file_system_detail

QString not_a_file_reason() {
    return QStringLiteral("není to běžný soubor");
}

QString too_large_reason() {
    return QStringLiteral("soubor je větší než %1 MiB").arg(MAX_READ_FILE_SIZE >> 20);
}

ScopedFileSystemShim::ScopedFileSystemShim(FileSystemShim& shim) {
    installed_shim = &shim;
}

ScopedFileSystemShim::~ScopedFileSystemShim() {
    installed_shim = nullptr;
}

NativeName Folder::write_temporary_file(const QByteArray& bytes, const Stamp& permissions) const {
    return write_temporary_file([&](const PieceWriter& write) { write(bytes); }, permissions);
}

void Folder::replace_file(const NativeName& name, const std::function<void(const PieceWriter&)>& produce,
                          const Stamp& permissions) const {
    FileReplacements replacement;
    replacement.add(*this, name, produce, permissions);
    replacement.commit();
}

std::size_t FileReplacements::folder_index(const Folder& folder) {
    // Files come folder by folder: the last folder is the one, or a new one.
    if (m_folders.empty() || !m_folders.back().shares_handle_with(folder))
        m_folders.push_back(folder.share());
    return m_folders.size() - 1;
}

void FileReplacements::add(const Folder& folder, const NativeName& name,
                           const std::function<void(const Folder::PieceWriter&)>& produce,
                           const Stamp& permissions) {
    const std::size_t index = folder_index(folder);
    try {
        m_pending.push_back({index, m_folders[index].write_temporary_file(produce, permissions), name});
    } catch (...) {
        if (index + 1 == m_folders.size() &&
            (m_pending.empty() || m_pending.back().folder != index))
            m_folders.pop_back();
        throw;
    }
}

void FileReplacements::add(const Folder& folder, const NativeName& name, const QByteArray& bytes,
                           const Stamp& permissions) {
    add(folder, name, [&](const Folder::PieceWriter& write) { write(bytes); }, permissions);
}

void FileReplacements::commit(const std::function<QString(const QString& path)>& context) {
    const auto step = [&](const QString& path, const auto& work) {
        if (context)
            return with_context(context(path), work);
        return work();
    };
    // A tree not yet named is flushed whole before it takes its name; until then no name that
    // anyone takes for complete shows these files, so the renames need no flush of their own.
    const bool flushed_with_tree =
        m_flush == ReplacementFlush::BeforeTreeIsNamed && file_system_detail::sync_contents_flushes_files();
    if (flushed_with_tree) {
        // Nothing to wait for before the renames.
    } else if (m_pending.size() > 1 && file_system_detail::sync_contents_flushes_files()) {
        // One flush of each file system that holds the files, through the first folder on it:
        // it waits for all of them at once, where one flush per file waits for each in turn.
        std::vector<quint64> flushed;
        for (const Folder& folder : m_folders) {
            const quint64 device = step(folder.path(), [&] { return folder.info().id.device; });
            if (std::find(flushed.cbegin(), flushed.cend(), device) != flushed.cend())
                continue;
            step(folder.path(), [&] { folder.sync_contents(); });
            flushed.push_back(device);
        }
    } else {
        for (const Replacement& replacement : m_pending) {
            const Folder& folder = m_folders[replacement.folder];
            step(folder.path_of(replacement.target), [&] { folder.sync_file(replacement.temporary); });
        }
    }
    std::size_t renamed = 0;
    try {
        for (; renamed < m_pending.size(); ++renamed) {
            const Replacement& replacement = m_pending[renamed];
            const Folder& folder = m_folders[replacement.folder];
            step(folder.path_of(replacement.target),
                 [&] { folder.rename(replacement.temporary, replacement.target); });
        }
    } catch (const Error&) {
        // The renames made stay, and their folders are flushed as far as they can be, so that
        // what the failure leaves is also what a power cut after it leaves.
        std::vector<std::size_t> synced;
        for (std::size_t i = 0; i < renamed && !flushed_with_tree; ++i) {
            const std::size_t index = m_pending[i].folder;
            if (std::find(synced.cbegin(), synced.cend(), index) != synced.cend())
                continue;
            synced.push_back(index);
            try {
                m_folders[index].sync();
            } catch (const Error&) {
                // The failure told is the rename's.
            }
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(renamed));
        throw;
    }
    m_pending.clear();
    std::vector<Folder> folders = std::move(m_folders);
    m_folders.clear();
    if (flushed_with_tree)
        return;
    for (const Folder& folder : folders)
        step(folder.path(), [&] { folder.sync(); });
}

void FileReplacements::abandon() noexcept {
    for (const Replacement& replacement : m_pending) {
        try {
            m_folders[replacement.folder].remove_file(replacement.temporary);
        } catch (const Error&) {
            // A leftover of ours: the next sweep of this folder removes it.
        }
    }
    m_pending.clear();
    m_folders.clear();
}

void set_copy_progress_hook(std::function<void()> hook) {
    copy_progress_hook() = std::move(hook);
}

bool is_temporary_name(const NativeName& name) {
    constexpr qsizetype prefix = sizeof(temporary_prefix) - 1;
    constexpr qsizetype suffix = sizeof(temporary_suffix) - 1;
    if (name.size() == prefix + temporary_random_length + suffix && name.startsWith(temporary_prefix) &&
        name.endsWith(temporary_suffix)) {
        for (qsizetype i = prefix; i < prefix + temporary_random_length; ++i) {
            if (!is_digit_or_small_letter(name[i]))
                return false;
        }
        return true;
    }
    return false;
}

bool remove_if_leftover(const Folder& folder, const NativeName& name) {
    if (!is_temporary_name(name))
        return false;
    try {
        const EntryInfo entry = folder.entry_info(name, false);
        if (entry.kind != EntryKind::File || entry.link)
            return false;
        folder.remove_file(name);
    } catch (const FileSystemError&) {
        // Gone already, or left for the next time.
    }
    return true;
}

// The handle's own type is the platform's; the folder only shares it.
Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Folder::Folder(std::shared_ptr<const Handle> handle, QString path)
    : m_handle(std::move(handle)), m_path(std::move(path)) {}

QString Folder::path_of(const NativeName& name) const {
    return m_path.endsWith(QLatin1Char('/')) ? m_path + display_name(name)
                                             : m_path + QLatin1Char('/') + display_name(name);
}

const Folder::Handle& Folder::handle() const {
    if (!is_open())
        throw FileSystemError(QStringLiteral("složka není otevřená"));
    return *m_handle;
}

QSet<FileId> folder_and_above(const Folder& folder) {
    QSet<FileId> ids{folder.info().id};
    // The root is its own parent.
    try {
        for (Folder above = folder.open_parent();; above = above.open_parent()) {
            const FileId id = above.info().id;
            if (ids.contains(id))
                return ids;
            ids.insert(id);
        }
    } catch (const FileSystemError&) {
        // A folder above that can't be opened (a share's root): the ones below it are known.
        return ids;
    }
}

QSet<FileId> folder_and_below(Folder folder) {
    QSet<FileId> ids;
    FolderPath path(std::move(folder));
    ids.insert(path.current().info().id);
    std::vector<std::vector<NativeName>> pending;
    const auto list = [&path] {
        try {
            return path.current().list();
        } catch (const FileSystemError&) {
            return std::vector<NativeName>();
        }
    };
    pending.push_back(list());
    while (!pending.empty()) {
        if (pending.back().empty()) {
            pending.pop_back();
            if (!pending.empty())
                path.leave();
            continue;
        }
        const NativeName name = std::move(pending.back().back());
        pending.back().pop_back();
        try {
            const EntryInfo entry = path.current().entry_info(name, false);
            if (entry.kind != EntryKind::Folder || entry.link)
                continue;
            ids.insert(entry.id);
            path.enter(name, false);
        } catch (const FileSystemError&) {
            continue;
        }
        pending.push_back(list());
    }
    return ids;
}

FolderPath::FolderPath(Folder root) {
    const FileId id = root.info().id;
    m_levels.push_back({NativeName(), true, id, std::move(root)});
}

void FolderPath::enter(const NativeName& name, bool follow_links) {
    Folder folder = current().open_folder(name, follow_links);
    const FileId id = folder.info().id;
    m_levels.push_back({name, follow_links, id, std::move(folder)});
    // The root stays open; so do the deepest levels, where the work goes on.
    if (m_levels.size() > open_levels + 1)
        m_levels[m_levels.size() - 1 - open_levels].folder = Folder();
}

void FolderPath::leave() {
    if (m_levels.size() <= 1)
        return;
    const Level left = std::move(m_levels.back());
    m_levels.pop_back();
    Level& level = m_levels.back();
    if (level.folder.is_open())
        return;
    // Through "..", unless a link led here: then ".." is the parent of the link's target.
    try {
        Folder parent = left.folder.open_parent();
        if (parent.info().id == level.id) {
            level.folder = std::move(parent);
            return;
        }
    } catch (const FileSystemError&) {
        // The names from above still lead there.
    }
    reopen_current();
}

void FolderPath::reopen_current() {
    std::size_t open = m_levels.size() - 1;
    while (!m_levels[open].folder.is_open())
        --open;
    for (std::size_t i = open + 1; i < m_levels.size(); ++i) {
        Folder folder = m_levels[i - 1].folder.open_folder(m_levels[i].name, m_levels[i].follow_links);
        if (folder.info().id != m_levels[i].id)
            throw FileSystemError(file_system_detail::changed_reason());
        m_levels[i].folder = std::move(folder);
    }
}

} // namespace lumivo
