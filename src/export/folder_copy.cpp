#include "export/folder_copy.h"

#include "data/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QDateTime>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace lumivo {

namespace {

// Why one entry could not be copied; the walk records it and goes on.
struct EntryFailure {
    QString reason;
};

enum class Kind { File, Folder, Other };

QString broken_link_reason() {
    return QStringLiteral("odkaz vede na neexistující cíl");
}

QString join(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

#ifdef Q_OS_UNIX

// Times and permission bits of a source folder, taken before it is listed.
struct Stamp {
    timespec accessed{};
    timespec modified{};
    mode_t mode = 0;
};

#else

// Qt's own file calls keep millisecond times.
struct Stamp {
    QFileDevice::Permissions permissions;
    QDateTime accessed;
    QDateTime modified;
};

#endif

struct Entry {
    Kind kind = Kind::Other;
    bool link = false;
    Stamp stamp;
};

#ifdef Q_OS_UNIX

EntryFailure system_failure() {
    return {QString::fromLocal8Bit(std::strerror(errno))};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    [[nodiscard]] int get() const { return m_fd; }

    // Closes now, so that a failing close (a full disk on some file systems) is seen.
    void close() {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw system_failure();
    }

private:
    int m_fd;
};

// Reading a file or listing a folder moves its access time; the owner (and root) may
// ask the kernel not to, which leaves the game's own folder exactly as it was.
int open_for_reading(const QByteArray& path, int flags) {
#ifdef O_NOATIME
    const int fd = ::open(path.constData(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return ::open(path.constData(), flags);
}

Entry inspect(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw system_failure();
    Entry entry;
    entry.link = S_ISLNK(info.st_mode);
    if (entry.link && ::stat(native.constData(), &info) != 0)
        throw errno == ENOENT ? EntryFailure{broken_link_reason()} : system_failure();
    entry.kind = S_ISREG(info.st_mode) ? Kind::File : S_ISDIR(info.st_mode) ? Kind::Folder : Kind::Other;
    entry.stamp = {info.st_atim, info.st_mtim, info.st_mode};
    return entry;
}

QStringList list_folder(const QString& path) {
    const int fd = open_for_reading(QFile::encodeName(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw system_failure();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        const EntryFailure failure = system_failure();
        ::close(fd);
        throw failure;
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item)
            break;
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.append(QFile::decodeName(item->d_name));
    }
    if (errno != 0)
        throw system_failure();
    return names;
}

void make_folder(const QString& path) {
    // Owner-only until the folder is finished: its own bits may forbid writing into it.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw system_failure();
}

void write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw system_failure();
        }
        data += written;
        size -= written;
    }
}

void copy_contents(int in, int out, off_t size) {
#ifdef Q_OS_LINUX
    // The kernel copies without a trip through user space (and may share blocks).
    constexpr size_t chunk = size_t{1} << 30;
    off_t total = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (copied > 0) {
            total += copied;
            continue;
        }
        // Some file systems report no data for files that have some: read those normally.
        if (copied == 0 && (total > 0 || size == 0))
            return;
        if (copied == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        if (errno != EINTR)
            throw system_failure();
    }
#else
    Q_UNUSED(size);
#endif
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw system_failure();
        }
        write_all(out, buffer.data(), got);
    }
}

void copy_file(const QString& source, const QString& target) {
    const Descriptor in(open_for_reading(QFile::encodeName(source), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw system_failure();
    // Taken before reading: reading may move the access time.
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw system_failure();
    const QByteArray target_name = QFile::encodeName(target);
    Descriptor out(::open(target_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw system_failure();
    try {
        copy_contents(in.get(), out.get(), info.st_size);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::futimens(out.get(), times) != 0 || ::fchmod(out.get(), info.st_mode & 07777) != 0)
            throw system_failure();
        out.close();
    } catch (const EntryFailure&) {
        ::unlink(target_name.constData());
        throw;
    }
}

void finish_folder(const QString& path, const Stamp& stamp) {
    const QByteArray native = QFile::encodeName(path);
    const timespec times[2] = {stamp.accessed, stamp.modified};
    // Times first: once the bits are set, the folder may be read-only.
    if (::utimensat(AT_FDCWD, native.constData(), times, 0) != 0 ||
        ::chmod(native.constData(), stamp.mode & 07777) != 0)
        throw system_failure();
}

#else

Entry inspect(const QString& path) {
    const QFileInfo info(path);
    Entry entry;
    entry.link = info.isSymbolicLink() || info.isJunction();
    if (!info.exists())
        throw EntryFailure{entry.link ? broken_link_reason() : QStringLiteral("položka neexistuje")};
    entry.kind = info.isDir() ? Kind::Folder : info.isFile() ? Kind::File : Kind::Other;
    entry.stamp = {info.permissions(), info.fileTime(QFileDevice::FileAccessTime),
                   info.fileTime(QFileDevice::FileModificationTime)};
    return entry;
}

QStringList list_folder(const QString& path) {
    const QDir dir(path);
    if (!dir.exists() || !dir.isReadable())
        throw EntryFailure{QStringLiteral("složku nelze přečíst")};
    return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
}

void make_folder(const QString& path) {
    if (!QDir().mkdir(path))
        throw EntryFailure{QStringLiteral("složku nelze vytvořit")};
}

void copy_file(const QString& source, const QString& target) {
    const QFileInfo info(source);
    const QDateTime accessed = info.fileTime(QFileDevice::FileAccessTime);
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    const QFileDevice::Permissions permissions = info.permissions();
    QFile in(source);
    if (!in.copy(target))
        throw EntryFailure{in.errorString()};
    // The copy carries the source's bits, which may forbid opening it to set the times.
    QFile out(target);
    const bool stamped = out.setPermissions(permissions | QFileDevice::WriteOwner) &&
                         out.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) &&
                         out.setFileTime(accessed, QFileDevice::FileAccessTime) &&
                         out.setFileTime(modified, QFileDevice::FileModificationTime);
    out.close();
    if (!stamped || !out.setPermissions(permissions)) {
        const QString reason = out.errorString();
        out.remove();
        throw EntryFailure{reason};
    }
}

#ifdef Q_OS_WIN

FILETIME file_time(const QDateTime& time) {
    // FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is 11644473600 s later.
    const quint64 ticks = quint64(time.toMSecsSinceEpoch() + 11644473600000LL) * 10000ULL;
    return {DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

// Qt can't open a folder to set its times; Windows can, with backup semantics.
void set_folder_times(const QString& path, const Stamp& stamp) {
    const HANDLE folder =
        CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        throw EntryFailure{QStringLiteral("nelze nastavit časy složky")};
    const FILETIME accessed = file_time(stamp.accessed);
    const FILETIME modified = file_time(stamp.modified);
    const BOOL stamped = SetFileTime(folder, nullptr, &accessed, &modified);
    CloseHandle(folder);
    if (!stamped)
        throw EntryFailure{QStringLiteral("nelze nastavit časy složky")};
}

#endif

void finish_folder(const QString& path, const Stamp& stamp) {
#ifdef Q_OS_WIN
    // Times first: once the read-only attribute is set, they can't be changed.
    set_folder_times(path, stamp);
#endif
    if (!QFile::setPermissions(path, stamp.permissions))
        throw EntryFailure{QStringLiteral("nelze nastavit oprávnění")};
}

#endif

QString canonical_path(const QString& path) {
    QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        throw EntryFailure{broken_link_reason()};
    return canonical;
}

// The walk keeps its own stack, so a deep tree costs heap, not call stack.
class TreeCopier {
public:
    struct Folder {
        QString source;
        QString target;
        // Real path of source; the folders on the path from the root are matched by it.
        QString canonical;
        Stamp stamp;
    };

    void run(const Folder& root, const QStringList& names) {
        copy_contents_of(root, names);
        while (!m_pending.isEmpty()) {
            const Step step = m_pending.takeLast();
            try {
                if (step.finish) {
                    m_on_path.remove(step.folder.canonical);
                    finish_folder(step.folder.target, step.folder.stamp);
                } else {
                    const QStringList folder_names = list_folder(step.folder.source);
                    make_folder(step.folder.target);
                    copy_contents_of(step.folder, folder_names);
                }
            } catch (const EntryFailure& failure) {
                record(step.folder.source, failure);
            }
        }
    }

    [[nodiscard]] const QStringList& failures() const { return m_failures; }

private:
    struct Step {
        Folder folder;
        bool finish = false;
    };

    void copy_contents_of(const Folder& folder, const QStringList& names) {
        m_on_path.insert(folder.canonical);
        m_pending.append({folder, true});
        for (const QString& name : names) {
            const QString source = join(folder.source, name);
            try {
                const Entry entry = inspect(source);
                if (entry.kind == Kind::File) {
                    copy_file(source, join(folder.target, name));
                } else if (entry.kind == Kind::Folder) {
                    QString canonical = entry.link ? canonical_path(source) : join(folder.canonical, name);
                    if (m_on_path.contains(canonical))
                        throw EntryFailure{QStringLiteral(
                            "odkaz vede do složky, ve které sám leží, a kopírování by nikdy neskončilo")};
                    m_pending.append({{source, join(folder.target, name), canonical, entry.stamp}, false});
                } else {
                    throw EntryFailure{QStringLiteral("není obyčejný soubor ani složka")};
                }
            } catch (const EntryFailure& failure) {
                record(source, failure);
            }
        }
    }

    void record(const QString& path, const EntryFailure& failure) {
        m_failures.append(QDir::toNativeSeparators(path) + QStringLiteral(": ") + failure.reason);
    }

    QList<Step> m_pending;
    QSet<QString> m_on_path;
    QStringList m_failures;
};

} // namespace

void copy_tree(const QString& source, const QString& target) {
    TreeCopier::Folder root{source, target, {}, {}};
    QStringList names;
    try {
        root.stamp = inspect(source).stamp;
        root.canonical = canonical_path(source);
        names = list_folder(source);
    } catch (const EntryFailure& failure) {
        throw Error(QStringLiteral("Složku '%1' nelze přečíst: %2")
                        .arg(QDir::toNativeSeparators(source), failure.reason));
    }
    try {
        make_folder(target);
    } catch (const EntryFailure& failure) {
        throw Error(QStringLiteral("Složku '%1' nelze vytvořit: %2")
                        .arg(QDir::toNativeSeparators(target), failure.reason));
    }
    TreeCopier copier;
    copier.run(root, names);
    if (!copier.failures().isEmpty())
        throw Error(QStringLiteral("Tyto položky se nepodařilo zkopírovat:\n") +
                    copier.failures().join(QLatin1Char('\n')));
}

} // namespace lumivo
