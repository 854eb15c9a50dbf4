#include "export/folder_copy.h"

#include "export/message_names.h"
#include "fs/error.h"
#include "fs/file_system.h"
#include "fs/system_error.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lumivo {

namespace {

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString folder_changed_reason() {
    return QStringLiteral("složka se během kopírování změnila");
}

QString copy_folder_replaced_reason() {
    return QStringLiteral("složka kopie byla během kopírování nahrazena jinou složkou nebo odkazem");
}

// The copy as it runs: every folder is made owner-only, filled, and finished with the
// source's times and bits; the walk keeps its own stack, so a deep tree costs heap, not
// call stack, and its folder handles stay bounded.
class TreeCopier {
public:
    TreeCopier(Folder source, Folder target, QSet<FileId> forbidden)
        : m_source(std::move(source)), m_target(std::move(target)), m_forbidden(std::move(forbidden)) {}

    void run(std::vector<NativeName> root_names, const EntryInfo& root, const FolderVersion& root_version) {
        m_on_path.insert(root.id);
        // The copy's own folder is checked where it takes its name.
        m_copied.push_back({0, NativeName(), root.id, root_version, FileId()});
        m_frames.push_back({std::move(root_names), 0, root, 0});
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            if (frame.next == frame.names.size()) {
                finish_folder();
                continue;
            }
            copy_entry(frame.names[frame.next++]);
        }
    }

    // Records a failure unless every source folder is as it was when it was listed (a name
    // renamed from one folder into another that was listed before shows only there) and every
    // folder of the copy is still the one the copy made, with no link or other folder in its
    // place. Goes through the folders in the order they were copied; stops at the first failure.
    void verify() {
        std::vector<std::size_t> entered{0};
        QString at = m_source.current().path();
        try {
            if (m_source.current().version() != m_copied[0].source_version)
                throw FileSystemError(folder_changed_reason());
            for (std::size_t i = 1; i < m_copied.size(); ++i) {
                const CopiedFolder& folder = m_copied[i];
                while (entered.back() != folder.parent) {
                    at = m_source.current().path();
                    m_source.leave();
                    m_target.leave();
                    entered.pop_back();
                }
                at = m_source.current().path_of(folder.name);
                if (!enters(m_source, folder.name, true, folder.source_id) ||
                    m_source.current().version() != folder.source_version)
                    throw FileSystemError(folder_changed_reason());
                at = m_target.current().path_of(folder.name);
                if (!enters(m_target, folder.name, false, folder.copy_id))
                    throw FileSystemError(copy_folder_replaced_reason());
                entered.push_back(i);
            }
        } catch (const FileSystemError& failure) {
            record(at, failure);
        }
    }

    [[nodiscard]] const NameList& failures() const { return m_failures; }
    [[nodiscard]] QStringList& left_out() { return m_left_out; }

private:
    struct Frame {
        std::vector<NativeName> names;
        std::size_t next = 0;
        EntryInfo source;
        // The folder's place in m_copied.
        std::size_t copied = 0;
    };

    // A folder as the copy found and made it.
    struct CopiedFolder {
        std::size_t parent = 0;
        NativeName name;
        FileId source_id;
        FolderVersion source_version;
        FileId copy_id;
    };

    // Enters name and tells whether it is the folder of that id, and no link unless follow_links;
    // false when it is anything else. A call that fails throws.
    static bool enters(FolderPath& path, const NativeName& name, bool follow_links, const FileId& id) {
        const EntryInfo entry = path.current().entry_info(name, follow_links);
        if (entry.kind != EntryKind::Folder || entry.id != id || (entry.link && !follow_links))
            return false;
        path.enter(name, follow_links);
        return path.current().info().id == id;
    }

    void copy_entry(const NativeName& name) {
        try {
            const Folder& source = m_source.current();
            const EntryInfo entry = source.entry_info(name, true);
            if (entry.kind == EntryKind::File) {
                source.copy_file(name, m_target.current(), name);
            } else if (entry.kind == EntryKind::Folder) {
                if (m_on_path.contains(entry.id))
                    throw FileSystemError(QStringLiteral(
                        "odkaz vede do složky, ve které sám leží, a kopírování by nikdy neskončilo"));
                if (m_forbidden.contains(entry.id))
                    throw FileSystemError(
                        QStringLiteral("odkaz vede do složky, do které se kopíruje, nebo nad ni, a kopie by "
                                       "kopírovala sama sebe"));
                enter_folder(name, entry);
            } else {
                // A fifo, socket or device: no copy holds one, and no game uses one.
                m_left_out.append(one_line(shown(relative_path(name))));
            }
        } catch (const FileSystemError& failure) {
            // A folder that could not be entered has been left again: the current folder holds name.
            record(m_source.current().path_of(name), failure);
        }
    }

    void enter_folder(const NativeName& name, const EntryInfo& entry) {
        m_source.enter(name, true);
        std::vector<NativeName> names;
        FolderVersion version;
        try {
            // Taken before the listing, so that any change to the entries after it shows.
            version = m_source.current().version();
            names = m_source.current().list();
            m_target.current().make_folder(name);
            m_target.enter(name, false);
        } catch (const FileSystemError&) {
            m_source.leave();
            throw;
        }
        const FileId copy_id = m_target.current().info().id;
        m_forbidden.insert(copy_id);
        m_on_path.insert(entry.id);
        m_relative.append(display_name(name));
        m_copied.push_back({m_frames.back().copied, name, entry.id, version, copy_id});
        m_frames.push_back({std::move(names), 0, entry, m_copied.size() - 1});
    }

    void finish_folder() {
        const Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        m_on_path.remove(frame.source.id);
        if (!m_relative.isEmpty())
            m_relative.removeLast();
        try {
            m_target.current().set_stamp(frame.source.stamp);
        } catch (const FileSystemError& failure) {
            record(m_source.current().path(), failure);
        }
        if (m_frames.empty())
            return;
        try {
            m_source.leave();
            m_target.leave();
        } catch (const FileSystemError& failure) {
            // The way back up is gone: nothing more can be copied safely.
            record(m_source.current().path(), failure);
            m_frames.clear();
        }
    }

    void record(const QString& path, const FileSystemError& failure) {
        m_failures.add(shown(path) + QStringLiteral(": ") + failure.reason());
    }

    [[nodiscard]] QString relative_path(const NativeName& name) const {
        return (m_relative + QStringList{display_name(name)}).join(QLatin1Char('/'));
    }

    FolderPath m_source;
    FolderPath m_target;
    // Folders the copy must not enter: the one it fills, those above it and those it made.
    QSet<FileId> m_forbidden;
    // The source folders from the root down to the current one, to stop link cycles.
    QSet<FileId> m_on_path;
    std::vector<Frame> m_frames;
    // Every folder copied, each after the one it lies in.
    std::vector<CopiedFolder> m_copied;
    // Names of the folders from the root down to the current one, for the left-out entries.
    QStringList m_relative;
    NameList m_failures;
    QStringList m_left_out;
};

bool exists_in(const Folder& folder, const NativeName& name) {
    try {
        (void)folder.entry_info(name, false);
        return true;
    } catch (const FileSystemError&) {
        return false;
    }
}

} // namespace

NativeName partial_copy_name(const NativeName& target_name) {
    return target_name + native_name(QStringLiteral(".lumivo-partial"));
}

QString left_out_text(const CopyResult& result) {
    if (result.left_out.isEmpty())
        return {};
    NameList names;
    for (const QString& entry : result.left_out)
        names.add(entry);
    return (QStringList{
                QStringLiteral("Vynecháno položek (nejsou soubor ani složka): %1").arg(names.count())} +
            names.lines())
        .join(QLatin1Char('\n'));
}

CopyResult copy_tree(const QString& source, const QString& target) {
    PartialCopy copy = copy_to_partial(source, target);
    copy.take_name();
    return copy.result();
}

PartialCopy copy_to_partial(const QString& source, const QString& target) {
    Folder source_root;
    EntryInfo source_info;
    FolderVersion source_version;
    std::vector<NativeName> names;
    with_context(QStringLiteral("Složku '%1' nelze přečíst").arg(shown(source)), [&] {
        source_root = Folder::open(source);
        source_info = source_root.info();
        source_version = source_root.version();
        names = source_root.list();
    });

    PartialCopy copy;
    const QFileInfo target_info(target);
    copy.m_target = target;
    copy.m_target_name = native_name(target_info.fileName());
    copy.m_partial_name = partial_copy_name(copy.m_target_name);
    const NativeName& partial_name = copy.m_partial_name;
    Folder& parent = copy.m_parent;
    Folder partial;
    QSet<FileId> forbidden;
    with_context(QStringLiteral("Složku '%1' nelze vytvořit").arg(shown(target)), [&] {
        parent = Folder::open(target_info.absolutePath());
        if (exists_in(parent, copy.m_target_name))
            throw FileSystemError(system_error_text(EEXIST));
        // What a copy that never ended left behind: it is ours and is never used.
        if (exists_in(parent, partial_name))
            with_context(QStringLiteral("Nedokončenou kopii '%1' nelze odstranit")
                             .arg(shown(parent.path_of(partial_name))),
                         [&] { parent.remove_tree(partial_name); });
        parent.make_folder(partial_name);
        try {
            partial = parent.open_folder(partial_name, false);
            copy.m_partial_id = partial.info().id;
            forbidden = folder_and_above(partial);
        } catch (const FileSystemError&) {
            partial = Folder();
            try {
                parent.remove_tree(partial_name);
            } catch (const FileSystemError&) {
                // The next export removes it.
            }
            throw;
        }
    });

    NameList failures;
    {
        // The copy's folders are closed before the partial copy takes its name: an open
        // folder can't be renamed on every system.
        TreeCopier copier(std::move(source_root), std::move(partial), std::move(forbidden));
        copier.run(std::move(names), source_info, source_version);
        if (copier.failures().count() == 0)
            copier.verify();
        failures = copier.failures();
        copy.m_result.left_out = std::move(copier.left_out());
    }

    // A copy that missed an entry keeps the partial folder's name, which the next export
    // removes: it is never taken for the game's files.
    if (failures.count() > 0)
        throw Error((QStringList{QStringLiteral("Tyto položky se nepodařilo zkopírovat:")} + failures.lines())
                        .join(QLatin1Char('\n')));
    return copy;
}

namespace {

// The partial folder no longer holds the copy, for the reason given.
Error replaced_copy(const Folder& parent, const NativeName& partial_name, const QString& reason) {
    return Error(QStringLiteral("Tyto položky se nepodařilo zkopírovat:\n") +
                 one_line(shown(parent.path_of(partial_name)) + QStringLiteral(": ") + reason));
}

} // namespace

Folder PartialCopy::open() const {
    QString reason = copy_folder_replaced_reason();
    try {
        Folder root = m_parent.open_folder(m_partial_name, false);
        if (root.info().id == m_partial_id)
            return root.shown_as(QDir::cleanPath(m_target));
    } catch (const FileSystemError& failure) {
        reason = failure.reason();
    }
    throw replaced_copy(m_parent, m_partial_name, reason);
}

void PartialCopy::take_name() {
    const Folder& parent = m_parent;
    const NativeName& partial_name = m_partial_name;
    // The name about to be given must still be the copy's own folder, not a link or another folder.
    try {
        const EntryInfo entry = parent.entry_info(partial_name, false);
        if (entry.kind != EntryKind::Folder || entry.link || entry.id != m_partial_id)
            throw replaced_copy(parent, partial_name, copy_folder_replaced_reason());
    } catch (const FileSystemError& failure) {
        throw replaced_copy(parent, partial_name, failure.reason());
    }

    // All of the copy is on disk before it takes the name, and the name after it.
    with_context(QStringLiteral("Kopii '%1' nelze uložit na disk").arg(shown(parent.path_of(partial_name))),
                 [&] { parent.sync_contents(); });
    with_context(QStringLiteral("Kopii '%1' nelze přejmenovat na '%2'")
                     .arg(shown(parent.path_of(partial_name)), shown(m_target)),
                 [&] { parent.move_to(partial_name, parent, m_target_name); });
    with_context(QStringLiteral("Složku '%1' nelze uložit na disk").arg(shown(parent.path())),
                 [&] { parent.sync(); });
}

} // namespace lumivo
