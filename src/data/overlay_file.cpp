#include "data/overlay_file.h"

#include "data/error.h"
#include "data/overlay.h"
#include "data/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumivo {

namespace {

// Far beyond any real overlay (the whole carried table masked is a few MB): a larger file is
// refused unread, so that no read is unbounded.
constexpr qint64 largest_overlay = qint64(256) * 1024 * 1024;

const QString not_a_file_text = QStringLiteral("Není to běžný soubor");
const QString too_large_text = QStringLiteral("Soubor je větší než 256 MiB");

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

// A file that is there but can't be read: why, and whether it is a regular file at all.
struct Unusable {
    QString reason;
    bool regular = true;
};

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

#ifdef Q_OS_WIN

// Opens path for reading when it is a regular file on a disk (not a pipe or a device).
std::optional<Unusable> open_regular_file(QFile& file, const QString& path) {
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Unusable{qt_error_string(int(GetLastError()))};
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return Unusable{not_a_file_text, false};
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return Unusable{system_error_text(errno)};
    }
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        _close(descriptor);
        return Unusable{file.errorString()};
    }
    return std::nullopt;
}

// The temporary file is closed, its data flushed, and it is moved over target; the move
// returns only once it is on disk. (Windows gives no flush of a folder's entries; the
// write-through move is its way of making a rename durable.)
std::optional<QString> commit_durably(QFile& temporary, const QString& target) {
    const QString temporary_path = temporary.fileName();
    temporary.close();
    if (temporary.error() != QFileDevice::NoError)
        return temporary.errorString();
    const QString temporary_native = QDir::toNativeSeparators(temporary_path);
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(temporary_native.utf16()), GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return qt_error_string(int(GetLastError()));
    const bool flushed = FlushFileBuffers(handle) != FALSE;
    const DWORD flush_error = GetLastError();
    CloseHandle(handle);
    if (!flushed)
        return qt_error_string(int(flush_error));
    const QString target_native = QDir::toNativeSeparators(target);
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(temporary_native.utf16()),
                     reinterpret_cast<const wchar_t*>(target_native.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return qt_error_string(int(GetLastError()));
    return std::nullopt;
}

// Windows has no flush of a folder's entries for ordinary users; NTFS logs them in its journal.
std::optional<QString> flush_folder_of(const QString&) {
    return std::nullopt;
}

#else

// Opens path for reading when it is a regular file. The open never waits (a fifo would block
// until a writer came), and the type is checked on the open file, so a name swapped after
// the caller looked at it is caught too.
std::optional<Unusable> open_regular_file(QFile& file, const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return Unusable{system_error_text(errno)};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        return Unusable{system_error_text(error)};
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return Unusable{not_a_file_text, false};
    }
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return Unusable{file.errorString()};
    }
    return std::nullopt;
}

// Makes the entries of the folder holding path durable: a rename or deletion in it is on
// disk once this returns.
std::optional<QString> flush_folder_of(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return system_error_text(errno);
    const int result = ::fsync(descriptor);
    const int error = errno;
    ::close(descriptor);
    // EINVAL: a file system that has no way to flush a folder; there is nothing more to wait for.
    if (result != 0 && error != EINVAL)
        return system_error_text(error);
    return std::nullopt;
}

// The temporary file's data is flushed before it takes target's name, and the rename is
// flushed before this returns, so that after a power cut the file is the old or the complete
// new one, and the new one once this has returned.
std::optional<QString> commit_durably(QFile& temporary, const QString& target) {
    if (::fsync(temporary.handle()) != 0)
        return system_error_text(errno);
    temporary.close();
    if (temporary.error() != QFileDevice::NoError)
        return temporary.errorString();
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        return system_error_text(errno);
    return flush_folder_of(target);
}

#endif

// Reads the regular file at path whole, within largest_overlay.
std::optional<Unusable> read_regular_file(const QString& path, QByteArray& content) {
    QFile file(path);
    if (auto failure = open_regular_file(file, path))
        return failure;
    if (file.size() > largest_overlay)
        return Unusable{too_large_text};
    content.reserve(file.size());
    char chunk[64 * 1024];
    for (;;) {
        const qint64 count = file.read(chunk, sizeof chunk);
        if (count < 0)
            return Unusable{file.errorString()};
        if (count == 0)
            return std::nullopt;
        // The file may grow while it is read.
        if (content.size() + count > largest_overlay)
            return Unusable{too_large_text};
        content.append(chunk, count);
    }
}

// Writes all of content. A write that stops short is retried, so that the failure
// comes with the system's reason ("File too large", "No space left on device").
bool write_all(QFile& file, QByteArrayView content) {
    qsizetype written = 0;
    while (written < content.size()) {
        const qint64 count = file.write(content.constData() + written, content.size() - written);
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

constexpr char temporary_characters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int temporary_random_length = 8;

// Removes the temporary files that saves cut short (a kill, a power cut) left beside target.
void remove_leftover_temporaries(const QString& target) {
    const QFileInfo info(target);
    const QString prefix = info.fileName() + QStringLiteral(".lumivo-");
    const QString suffix = QStringLiteral(".tmp");
    const QDir folder = info.dir();
    const QStringList names = folder.entryList({prefix + QLatin1Char('*') + suffix},
                                               QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString random = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (random.size() == temporary_random_length &&
            std::all_of(random.cbegin(), random.cend(),
                        [](QChar c) { return QLatin1String(temporary_characters).contains(c); }))
            QFile::remove(folder.filePath(name));
    }
}

// Opens a new file of a fresh name beside target: target's name, ".lumivo-", eight random
// characters and ".tmp".
void open_temporary_beside(QFile& temporary, const QString& target) {
    // Only a name taken meanwhile is worth another try, and few of those.
    for (int attempt = 1;; ++attempt) {
        QString name = target + QStringLiteral(".lumivo-");
        for (int i = 0; i < temporary_random_length; ++i)
            name += QLatin1Char(temporary_characters[QRandomGenerator::global()->bounded(
                int(sizeof temporary_characters) - 1)]);
        temporary.setFileName(name + QStringLiteral(".tmp"));
        // Unbuffered: each write reaches the system at once and so reports its own failure.
        if (temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return;
        if (!taken(temporary.fileName()) || attempt == 100)
            throw Error(temporary.errorString());
    }
}

// Replaces the regular file at target (or creates it) with the overlay of rows, atomically and durably;
// an existing file's permissions carry over.
void replace_durably(const QString& target, bool exists, const TranslationRows& rows) {
    remove_leftover_temporaries(target);
    QFile temporary;
    open_temporary_beside(temporary, target);
    const auto fail = [&](const QString& reason) {
        temporary.close();
        QFile::remove(temporary.fileName());
        throw Error(reason);
    };
    // Written piece by piece as it is encoded: the whole content is never held at once.
    if (!encode_overlay_in_pieces(rows, [&](QByteArrayView piece) { return write_all(temporary, piece); }))
        fail(temporary.errorString());
    if (exists && !temporary.setPermissions(QFileInfo(target).permissions()))
        fail(temporary.errorString());
    if (const auto failure = commit_durably(temporary, target)) {
        if (QFileInfo::exists(temporary.fileName()))
            QFile::remove(temporary.fileName());
        throw Error(*failure);
    }
}

// The first free backup name of path, so that no earlier backup is ever replaced.
QString free_backup_path(const QString& path) {
    QString backup_path = path + QStringLiteral(".bak");
    for (int number = 2; taken(backup_path); ++number)
        backup_path = path + QStringLiteral(".bak.%1").arg(number);
    return backup_path;
}

// Moves the file at path out of the way under the first free backup name; the rename itself
// refuses to replace a name taken meanwhile. unusable: whether the file is kept because it
// could not be read whole, which the failure then says.
void keep_as_backup(const QString& path, bool unusable) {
    const QString backup_path = free_backup_path(path);
    if (const auto failure = rename_without_replacing(path, backup_path))
        throw Error((unusable ? QStringLiteral(
                                    "Dosavadní soubor nešel načíst a nepodařilo se ho uschovat jako %1: %2")
                              : QStringLiteral("Dosavadní soubor se nepodařilo uschovat jako %1: %2"))
                        .arg(QFileInfo(backup_path).fileName(), *failure));
}

// Deletes the regular file at path durably; a file already gone is no failure.
void remove_durably(const QString& path) {
    QFile file(path);
    if (!file.remove() && QFileInfo::exists(path))
        throw Error(file.errorString());
    if (const auto failure = flush_folder_of(path))
        throw Error(*failure);
}

} // namespace

OverlayFile::OverlayFile(QString path) : m_path(std::move(path)) {}

QHash<QString, QString> OverlayFile::read() {
    m_problem.reset();
    m_keep = false;
    const Destination destination = resolve(m_path);
    if (destination.kind == Destination::Kind::Nothing)
        return {};
    if (destination.kind == Destination::Kind::Other) {
        m_problem = not_a_file_text;
        return {};
    }
    QByteArray content;
    if (const auto failure = read_regular_file(destination.path, content)) {
        m_problem = failure->reason;
        m_keep = failure->regular;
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
    Destination destination = resolve(m_path);
    if (destination.kind == Destination::Kind::Other)
        throw Error(not_a_file_text);
    if (m_keep && destination.kind == Destination::Kind::File) {
        keep_as_backup(destination.path, true);
        destination.kind = Destination::Kind::Nothing;
    }
    m_keep = false;
    m_problem.reset();
    replace_durably(destination.path, destination.kind == Destination::Kind::File, rows);
}

void OverlayFile::remove_unless_unreadable() {
    if (m_problem)
        return;
    const Destination destination = resolve(m_path);
    // Anything but a regular file is not the overlay and is never deleted.
    if (destination.kind == Destination::Kind::File)
        remove_durably(destination.path);
}

void OverlayFile::remove() {
    const Destination destination = resolve(m_path);
    if (destination.kind != Destination::Kind::File)
        return;
    keep_as_backup(destination.path, m_keep);
    if (const auto failure = flush_folder_of(destination.path))
        throw Error(*failure);
    m_keep = false;
    m_problem.reset();
}

} // namespace lumivo
