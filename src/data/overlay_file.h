#pragma once

#include "data/translation_row.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumivo {

// The user overlay file on disk: reads it, replaces it atomically and durably, and deletes it.
// Only a regular file is ever read, written or deleted; a link is followed to a regular file or
// to nothing and written through. Anything else at the path (a folder, a fifo, a socket, a
// device, a link to any of them) is left as it is, and a save refuses to replace it.
// A regular file that is there but can't be used as it is (it can't be read, is too large, or
// its decoding had to drop or stop at anything, see OverlayDamage) is never lost: a save
// without changes leaves it, and before it is replaced or deleted it is kept beside itself as
// its name + ".bak" (or ".bak.2", ".bak.3" and so on: an earlier backup is never replaced). A
// reset keeps the file it takes away the same way.
// No save, backup or deletion reaches inside the guarded folders (the game's), whatever links
// lead there: it fails instead.
class OverlayFile {
public:
    explicit OverlayFile(QString path, QStringList guarded_folders = {});

    [[nodiscard]] const QString& path() const noexcept { return m_path; }

    // The file's entries; empty when it is absent or can't be read. A damaged file gives
    // what can be read from it (see problem()).
    [[nodiscard]] QHash<QString, QString> read();

    // Why the last read() could not use what sits at the path, or not all of it: the system's
    // reason or what is wrong with it, a line each. Nothing when it was absent or read intact.
    [[nodiscard]] const std::optional<QString>& problem() const noexcept { return m_problem; }
    // Where the unusable file of the last read() will be kept before it is replaced or deleted;
    // nothing when there is none, or when what sits there is not a file and stays as it is.
    [[nodiscard]] std::optional<QString> backup_path() const;

    // Replaces the file with all rows, so that it holds either the old or the complete new
    // content with the old one's permissions, and returns only once the new content is on
    // disk under the file's name. Throws Error, naming the system's reason, when the file
    // can't be written (a read-only file included), what sits at the path is not a regular
    // file, it lies in a guarded folder, or an unusable file can't be kept as a backup (all
    // are then left as they were).
    void write(const TranslationRows& rows);

    // Deletes the file after a save without changes: a file the last read() could not use
    // stays. Throws Error with the system's reason when the deletion fails or can't be made durable.
    void remove_unless_unreadable();

    // Takes the file away from its name for a reset, keeping it as a backup (see above), so that
    // the edits thrown away can be brought back. Throws Error with the system's reason on failure.
    void remove();

private:
    QString m_path;
    QStringList m_guarded;
    std::optional<QString> m_problem;
    // Whether m_problem is about a regular file, which is kept as a backup.
    bool m_keep = false;
};

} // namespace lumivo
