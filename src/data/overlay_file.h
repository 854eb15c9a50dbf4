#pragma once

#include "data/translation_row.h"

#include <QHash>
#include <QString>

namespace lumivo {

// The user overlay file on disk: reads it, replaces it atomically and deletes it.
// An existing file that can't be read is never lost: it is not deleted after a
// save without changes, and a write first keeps it beside itself as path + ".bak"
// (or ".bak.2", ".bak.3" and so on: an earlier backup is never replaced).
class OverlayFile {
public:
    explicit OverlayFile(QString path);

    [[nodiscard]] const QString& path() const noexcept { return m_path; }

    // The file's entries; empty when it is absent, can't be read or can't be decoded.
    [[nodiscard]] QHash<QString, QString> read();

    // Replaces the file with all rows, so that it holds either the old or the complete
    // new content. Throws Error, naming the system's reason, when the file can't be
    // written or an unreadable one can't be kept as a backup (the file is then left as it was).
    void write(const TranslationRows& rows);

    // Deletes the file, unless the last read() found it but could not read it. Failures are ignored.
    void remove_unless_unreadable();

    // Deletes the file unconditionally. Failures are ignored.
    void remove();

private:
    // Moves the unreadable file out of the way under the first free backup name.
    void keep_as_backup();

    QString m_path;
    bool m_unreadable = false;
};

} // namespace lumivo
