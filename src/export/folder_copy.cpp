#include "export/folder_copy.h"

#include "fs/error.h"
#include "fs/system_error.h"
#include "fs/file_system.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lumivo {

namespace {

// Entries a message names at most; the rest it counts.
constexpr qsizetype listed_entries = 10;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The first entries of a list, one per line, and then the number of the others.
struct EntryList {
    QStringList first;
    qsizetype count = 0;

    void add(const QString& line) {
        if (count++ < listed_entries)
            first.append(one_line(line));
    }
};

// The copy as it runs: every folder is made owner-only, filled, and finished with the
// source's times and bits; the walk keeps its own stack, so a deep tree costs heap, not
// call stack, and its folder handles stay bounded.
class TreeCopier {
public:
    TreeCopier(Folder source, Folder target, QSet<FileId> forbidden)
        : m_source(std::move(source)), m_target(std::move(target)), m_forbidden(std::move(forbidden)) {}

    void run(std::vector<NativeName> root_names, const EntryInfo& root) {
        m_on_path.insert(root.id);
        m_frames.push_back({std::move(root_names), 0, root});
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            if (frame.next == frame.names.size()) {
                finish_folder();
                continue;
            }
            copy_entry(frame.names[frame.next++]);
        }
    }

    [[nodiscard]] const EntryList& failures() const { return m_failures; }
    [[nodiscard]] QStringList& left_out() { return m_left_out; }

private:
    struct Frame {
        std::vector<NativeName> names;
        std::size_t next = 0;
        EntryInfo source;
    };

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
        try {
            names = m_source.current().list();
            m_target.current().make_folder(name);
        } catch (const FileSystemError&) {
            m_source.leave();
            throw;
        }
        try {
            m_target.enter(name, false);
        } catch (const FileSystemError&) {
            m_source.leave();
            throw;
        }
        m_forbidden.insert(m_target.current().info().id);
        m_on_path.insert(entry.id);
        m_relative.append(display_name(name));
        m_frames.push_back({std::move(names), 0, entry});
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
    // Names of the folders from the root down to the current one, for the left-out entries.
    QStringList m_relative;
    EntryList m_failures;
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

QString one_line(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        const char16_t code = c.unicode();
        // Each control character shows as its own symbol from the Control Pictures block.
        if (code < 0x20)
            c = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            c = QChar(char16_t(0x2421));
        else if (code == 0x85 || code == 0x2028 || code == 0x2029)
            c = QChar(char16_t(0x2424));
    }
    return line;
}

QString left_out_text(const CopyResult& result) {
    if (result.left_out.isEmpty())
        return {};
    QStringList lines{
        QStringLiteral("Vynecháno položek (nejsou soubor ani složka): %1").arg(result.left_out.size())};
    lines += result.left_out.first(std::min(result.left_out.size(), listed_entries));
    if (result.left_out.size() > listed_entries)
        lines.append(QStringLiteral("…"));
    return lines.join(QLatin1Char('\n'));
}

CopyResult copy_tree(const QString& source, const QString& target) {
    Folder source_root;
    EntryInfo source_info;
    std::vector<NativeName> names;
    try {
        source_root = Folder::open(source);
        source_info = source_root.info();
        names = source_root.list();
    } catch (const FileSystemError& failure) {
        throw Error(QStringLiteral("Složku '%1' nelze přečíst: %2").arg(shown(source), failure.reason()));
    }

    const QFileInfo target_info(target);
    const NativeName target_name = native_name(target_info.fileName());
    const NativeName partial_name = partial_copy_name(target_name);
    Folder parent;
    Folder partial;
    QSet<FileId> forbidden;
    try {
        parent = Folder::open(target_info.absolutePath());
        if (exists_in(parent, target_name))
            throw FileSystemError(system_error_text(EEXIST));
        // What a copy that never ended left behind: it is ours and is never used.
        if (exists_in(parent, partial_name)) {
            try {
                parent.remove_tree(partial_name);
            } catch (const FileSystemError& failure) {
                throw Error(QStringLiteral("Nedokončenou kopii '%1' nelze odstranit: %2")
                                .arg(shown(parent.path_of(partial_name)), failure.reason()));
            }
        }
        parent.make_folder(partial_name);
        try {
            partial = parent.open_folder(partial_name, false);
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
    } catch (const FileSystemError& failure) {
        throw Error(QStringLiteral("Složku '%1' nelze vytvořit: %2").arg(shown(target), failure.reason()));
    }

    EntryList failures;
    QStringList left_out;
    {
        // The copy's folders are closed before the partial copy takes its name: an open
        // folder can't be renamed on every system.
        TreeCopier copier(std::move(source_root), std::move(partial), std::move(forbidden));
        copier.run(std::move(names), source_info);
        failures = copier.failures();
        left_out = std::move(copier.left_out());
    }

    // A copy that missed an entry keeps the partial folder's name, which the next export
    // removes: it is never taken for the game's files.
    if (failures.count > 0) {
        QString text = QStringLiteral("Tyto položky se nepodařilo zkopírovat:\n") +
                       failures.first.join(QLatin1Char('\n'));
        if (failures.count > listed_entries)
            text += QStringLiteral("\n… a další: %1").arg(failures.count - listed_entries);
        throw Error(text);
    }

    // All of the copy is on disk before it takes the name, and the name after it.
    try {
        parent.sync_contents();
    } catch (const FileSystemError& failure) {
        throw Error(QStringLiteral("Kopii '%1' nelze uložit na disk: %2")
                        .arg(shown(parent.path_of(partial_name)), failure.reason()));
    }
    try {
        parent.move_to(partial_name, parent, target_name);
    } catch (const FileSystemError& failure) {
        throw Error(QStringLiteral("Kopii '%1' nelze přejmenovat na '%2': %3")
                        .arg(shown(parent.path_of(partial_name)), shown(target), failure.reason()));
    }
    try {
        parent.sync();
    } catch (const FileSystemError& failure) {
        throw Error(QStringLiteral("Složku '%1' nelze uložit na disk: %2")
                        .arg(shown(parent.path()), failure.reason()));
    }
    return {std::move(left_out)};
}

} // namespace lumivo
