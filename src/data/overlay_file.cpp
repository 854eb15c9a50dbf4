#include "data/overlay_file.h"

#include "data/overlay.h"
#include "fs/error.h"
#include "fs/file_system.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace lumivo {

namespace {


// A reason that stands on a line of its own begins as a sentence does.
QString as_sentence(QString reason) {
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return reason;
}

// Whether anything sits at path, a link to nowhere included.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// What a path leads to once its links are followed.
struct Destination {
    enum class Kind { Nothing, File, Other };
    QString path;
    Kind kind = Kind::Nothing;
};

Destination resolve(const QString& path) {
    QString current = path;
    // As many links as Linux follows before it gives up (ELOOP).
    for (int links = 0; links <= 40; ++links) {
        const QFileInfo info(current);
        if (info.isSymbolicLink()) {
            current = info.symLinkTarget();
            continue;
        }
        if (!info.exists())
            return {current, Destination::Kind::Nothing};
        return {current, info.isFile() ? Destination::Kind::File : Destination::Kind::Other};
    }
    return {current, Destination::Kind::Other};
}

// The open folder that holds a path, and the path's name in it: every operation on the file
// goes through the folder.
struct Place {
    Folder folder;
    NativeName name;
    QString path;
};

Place place_of(const QString& path) {
    const QFileInfo info(path);
    return {Folder::open(info.absolutePath()), native_name(info.fileName()), path};
}

// The place of a path that is to be written, renamed or deleted: never one inside a guarded
// folder, wherever the links that led there started.
Place writable_place_of(const QString& path, const QStringList& guarded) {
    Place place = place_of(path);
    if (guarded.isEmpty())
        return place;
    const QSet<FileId> folder_and_up = folder_and_above(place.folder);
    for (const QString& folder : guarded) {
        if (!QFileInfo(folder).isDir())
            continue;
        FileId id;
        try {
            id = Folder::open(folder).info().id;
        } catch (const FileSystemError&) {
            // A folder the program can't open is no folder it could write into through it either.
            continue;
        }
        if (folder_and_up.contains(id))
            throw Error(QStringLiteral("Odkaz vede do složky '%1', do které program nikdy nezapisuje")
                            .arg(QDir::toNativeSeparators(folder)));
    }
    return place;
}

// Removes the temporary files that saves cut short (a kill, a power cut) left beside the file.
void remove_leftover_temporaries(const Folder& folder) {
    std::vector<NativeName> names;
    try {
        names = folder.list();
    } catch (const FileSystemError&) {
        // They stay until a save can list the folder; they are never read.
        return;
    }
    for (const NativeName& name : names)
        remove_if_leftover(folder, name);
}

// Replaces the file at place (or creates it) with the overlay of rows, atomically and durably.
void replace_durably(const Place& place, const Stamp& permissions, const TranslationRows& rows) {
    remove_leftover_temporaries(place.folder);
    // Written piece by piece as it is encoded: the whole content is never held at once.
    place.folder.replace_file(
        place.name,
        [&](const Folder::PieceWriter& write) {
            (void)encode_overlay_in_pieces(rows, [&](QByteArrayView piece) {
                write(piece);
                return true;
            });
        },
        permissions);
}

// The first free backup name of path, so that no earlier backup is ever replaced.
QString free_backup_path(const QString& path) {
    QString backup_path = path + QStringLiteral(".bak");
    for (int number = 2; taken(backup_path); ++number)
        backup_path = path + QStringLiteral(".bak.%1").arg(number);
    return backup_path;
}

// Moves the file at place out of the way under the first free backup name; the rename itself
// refuses to replace a name taken meanwhile. unusable: whether the file is kept because it
// could not be read whole, which the failure then says.
void keep_as_backup(const Place& place, bool unusable) {
    const QString backup_name = QFileInfo(free_backup_path(place.path)).fileName();
    with_context(unusable ? QStringLiteral("Dosavadní soubor nešel načíst a nepodařilo se ho uschovat jako %1")
                                .arg(backup_name)
                          : QStringLiteral("Dosavadní soubor se nepodařilo uschovat jako %1").arg(backup_name),
                 [&] { place.folder.move_to(place.name, place.folder, native_name(backup_name)); });
}

// Deletes the file at place durably; a file already gone is no failure.
void remove_durably(const Place& place) {
    try {
        place.folder.remove_file(place.name);
    } catch (const FileSystemError&) {
        if (taken(place.path))
            throw;
    }
    place.folder.sync();
}

} // namespace

OverlayFile::OverlayFile(QString path, QStringList guarded_folders)
    : m_path(std::move(path)), m_guarded(std::move(guarded_folders)) {}

QHash<QString, QString> OverlayFile::read() {
    m_problem.reset();
    m_keep = false;
    const Destination destination = resolve(m_path);
    if (destination.kind == Destination::Kind::Nothing)
        return {};
    if (destination.kind == Destination::Kind::Other) {
        m_problem = as_sentence(not_a_file_reason());
        return {};
    }
    QByteArray content;
    try {
        const Place place = place_of(destination.path);
        content = place.folder.read_file(place.name);
    } catch (const FileSystemError& failure) {
        m_problem = as_sentence(failure.reason());
        // What became something else than a file since it was looked at stays as it is.
        m_keep = failure.reason() != not_a_file_reason();
        return {};
    }
    DecodedOverlay decoded = decode_overlay(content);
    // What a damaged file yields is used, but the file may hold edits its reading lost.
    if (decoded.damage) {
        m_problem = describe_damage(decoded.damage).join(u'\n');
        m_keep = true;
    }
    return std::move(decoded.entries);
}

std::optional<QString> OverlayFile::backup_path() const {
    if (!m_keep)
        return std::nullopt;
    return free_backup_path(resolve(m_path).path);
}

void OverlayFile::write(const TranslationRows& rows) {
    const Destination destination = resolve(m_path);
    if (destination.kind == Destination::Kind::Other)
        throw Error(as_sentence(not_a_file_reason()));
    const Place place = writable_place_of(destination.path, m_guarded);
    const bool exists = destination.kind == Destination::Kind::File;
    Stamp permissions = new_file_permissions();
    if (exists) {
        // A rename over the file needs only the folder's permission: the file's own is asked
        // for here, so that a read-only overlay stays as it is, for root as well.
        place.folder.check_file_writable(place.name);
        permissions = place.folder.entry_info(place.name, true).stamp;
    }
    if (m_keep && exists) {
        // The new file is no copy of the unusable one: it starts as any new file does.
        keep_as_backup(place, true);
        permissions = new_file_permissions();
    }
    m_keep = false;
    m_problem.reset();
    replace_durably(place, permissions, rows);
}

void OverlayFile::remove_unless_unreadable() {
    if (m_problem)
        return;
    const Destination destination = resolve(m_path);
    // Anything but a regular file is not the overlay and is never deleted.
    if (destination.kind == Destination::Kind::File)
        remove_durably(writable_place_of(destination.path, m_guarded));
}

void OverlayFile::remove() {
    const Destination destination = resolve(m_path);
    if (destination.kind != Destination::Kind::File)
        return;
    const Place place = writable_place_of(destination.path, m_guarded);
    keep_as_backup(place, m_keep);
    place.folder.sync();
    m_keep = false;
    m_problem.reset();
}

} // namespace lumivo
