#include "data/overlay_file.h"

#include "data/error.h"
#include "data/overlay.h"
#include "data/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

namespace lumivo {

namespace {

// Whether anything sits at path, a link to nowhere included.
bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Renames without ever replacing what sits at to: nothing on success, otherwise the
// system's reason. (QFile::rename would copy where renaming fails and report the copy's failure.)
std::optional<QString> rename_without_replacing(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    // The C library of Windows refuses to rename onto an existing name.
    if (_wrename(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                 reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16())) == 0)
        return std::nullopt;
#else
    const QByteArray from_path = QFile::encodeName(from);
    const QByteArray to_path = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from_path.constData(), AT_FDCWD, to_path.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    // EINVAL: a file system that can't promise it; the caller has just found the name free.
    if (errno != EINVAL)
        return system_error_text(errno);
#endif
    if (std::rename(from_path.constData(), to_path.constData()) == 0)
        return std::nullopt;
#endif
    return system_error_text(errno);
}

// Writes all of content. A write that stops short is retried, so that the failure
// comes with the system's reason ("File too large", "No space left on device").
bool write_all(QSaveFile& file, QByteArrayView content) {
    qsizetype written = 0;
    while (written < content.size()) {
        const qint64 count = file.write(content.constData() + written, content.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace

OverlayFile::OverlayFile(QString path) : m_path(std::move(path)) {}

QHash<QString, QString> OverlayFile::read() {
    m_unreadable = false;
    if (!QFileInfo::exists(m_path))
        return {};
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        return {};
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return {};
    }
    return decode_overlay_to_dict(content);
}

void OverlayFile::keep_as_backup() {
    // The first free name, so that no earlier backup is ever replaced; the rename itself
    // refuses to replace a name taken meanwhile.
    QString backup_path = m_path + QStringLiteral(".bak");
    for (int number = 2; taken(backup_path); ++number)
        backup_path = m_path + QStringLiteral(".bak.%1").arg(number);
    if (const auto failure = rename_without_replacing(m_path, backup_path))
        throw Error(QStringLiteral("Dosavadní soubor nešel přečíst a nepodařilo se ho uschovat jako %1: %2")
                        .arg(QFileInfo(backup_path).fileName(), *failure));
}

void OverlayFile::write(const TranslationRows& rows) {
    if (m_unreadable) {
        keep_as_backup();
        m_unreadable = false;
    }
    QSaveFile file(m_path);
    // Unbuffered: each write reaches the system at once and so reports its own failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !encode_overlay_in_pieces(rows, [&](QByteArrayView piece) { return write_all(file, piece); }) ||
        !file.commit())
        throw Error(file.errorString());
}

void OverlayFile::remove_unless_unreadable() {
    if (!m_unreadable)
        QFile::remove(m_path);
}

void OverlayFile::remove() {
    QFile::remove(m_path);
    m_unreadable = false;
}

} // namespace lumivo
