#include "fs/file_system.h"

#include "fs/file_system_private.h"
#include "fs/system_error.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivo {

using namespace file_system_detail;

NativeName native_name(const QString& text) {
    return QFile::encodeName(text);
}

// A byte-order mark that opens a name is part of the name: the decoders keep it.
std::optional<QString> name_text(const NativeName& name) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(name);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString display_name(const NativeName& name) {
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom).decode(name);
}

namespace {

[[noreturn]] void throw_system_error() {
    throw FileSystemError(system_error_text(errno));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    [[nodiscard]] int get() const noexcept { return m_fd; }

    // Closes now, so that a failing close (a full disk on some file systems) is seen.
    void close() {
        if (::close(std::exchange(m_fd, -1)) != 0)
            throw_system_error();
    }

private:
    int m_fd;
};

// Reading a file or listing a folder moves its access time; the owner (and root) may ask
// the kernel not to, which leaves the game's own folder exactly as it was.
int open_quietly(int at, const char* name, int flags) {
    int fd;
#ifdef O_NOATIME
    do
        fd = ::openat(at, name, flags | O_NOATIME);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    do
        fd = ::openat(at, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FileId id_of(const struct stat& info) {
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

EntryInfo entry_of(const struct stat& info, bool link) {
    EntryInfo entry;
    entry.kind = S_ISREG(info.st_mode)   ? EntryKind::File
                 : S_ISDIR(info.st_mode) ? EntryKind::Folder
                                         : EntryKind::Other;
    entry.link = link;
    entry.id = id_of(info);
    entry.stamp = {info.st_atim, info.st_mtim, info.st_mode & 07777};
    return entry;
}

void pwrite_all(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw_system_error();
        }
        data += written;
        size -= std::size_t(written);
        offset += written;
    }
}

// Copies the bytes from offset up to end to the same place in out; stops early when the
// source ends first.
void copy_range(int in, int out, off_t offset, off_t end) {
#ifdef Q_OS_LINUX
    // The kernel copies without a trip through user space (and may share blocks).
    bool in_kernel = true;
#endif
    std::vector<char> buffer;
    while (offset < end) {
        const std::size_t wanted = std::size_t(std::min<off_t>(end - offset, off_t{1} << 30));
        ssize_t copied = 0;
#ifdef Q_OS_LINUX
        if (in_kernel) {
            off_t in_offset = offset;
            off_t out_offset = offset;
            copied = ::copy_file_range(in, &in_offset, out, &out_offset, wanted, 0);
            if (copied < 0 && errno == EINTR)
                continue;
            // Some file systems report no data for files that have some: read those normally.
            if (copied == 0 || (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                                               errno == EOPNOTSUPP))) {
                in_kernel = false;
                continue;
            }
            if (copied < 0)
                throw_system_error();
        } else
#endif
        {
            buffer.resize(std::size_t{1} << 20);
            copied = ::pread(in, buffer.data(), std::min(wanted, buffer.size()), offset);
            if (copied < 0) {
                if (errno == EINTR)
                    continue;
                throw_system_error();
            }
            if (copied == 0)
                return;
            pwrite_all(out, buffer.data(), std::size_t(copied), offset);
        }
        offset += copied;
        copy_progress();
    }
}

// Copies the first size bytes of in to out, leaving holes where the file system reports them.
void copy_contents(int in, int out, off_t size) {
    off_t offset = 0;
    while (offset < size) {
        off_t data = offset;
        off_t hole = size;
#ifdef SEEK_DATA
        data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0) {
            // Only a hole is left.
            if (errno == ENXIO)
                break;
            // A file system that can't tell: all of it is data.
            if (errno != EINVAL && errno != EOPNOTSUPP)
                throw_system_error();
            data = offset;
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0)
                throw_system_error();
        }
#endif
        if (data >= size)
            break;
        hole = std::min(hole, size);
        copy_range(in, out, data, hole);
        offset = hole;
    }
    // A hole at the end is no data but part of the size.
    if (::ftruncate(out, size) != 0)
        throw_system_error();
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Creates a new file of a fresh temporary name in folder, for the owner only; sets name.
Descriptor create_temporary_file(int folder, NativeName& name) {
    Descriptor out;
    do {
        name = random_temporary_name();
        out = Descriptor(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    } while (out.get() < 0 && errno == EEXIST);
    if (out.get() < 0)
        throw_system_error();
    return out;
}

// Opens a regular file for reading; a fifo or device never blocks the program, it fails.
Descriptor open_file_for_reading(int at, const NativeName& name, struct stat& info) {
    Descriptor in(open_quietly(at, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        throw_system_error();
    if (::fstat(in.get(), &info) != 0)
        throw_system_error();
    if (!S_ISREG(info.st_mode))
        throw FileSystemError(S_ISDIR(info.st_mode) ? system_error_text(EISDIR) : not_a_file_reason());
    return in;
}

} // namespace

struct Folder::Handle {
    Descriptor fd;
};

bool Folder::is_open() const noexcept {
    return m_handle && m_handle->fd.get() >= 0;
}

Folder Folder::open(const QString& path) {
    observe(FileCall::Open, path);
    Descriptor fd(
        open_quietly(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw_system_error();
    return Folder(std::make_unique<Handle>(Handle{std::move(fd)}), QDir::cleanPath(path));
}

Folder Folder::open_folder(const NativeName& name, bool follow_links) const {
    observe(FileCall::OpenFolder, m_path, name);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    Descriptor fd(open_quietly(handle().fd.get(), name.constData(), flags));
    if (fd.get() < 0) {
        if (follow_links && errno == ENOENT) {
            struct stat info {};
            if (::fstatat(handle().fd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                throw FileSystemError(broken_link_reason());
        }
        throw_system_error();
    }
    return Folder(std::make_unique<Handle>(Handle{std::move(fd)}), path_of(name));
}

Folder Folder::open_parent() const {
    observe(FileCall::OpenParent, m_path);
    Descriptor fd(open_quietly(handle().fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw_system_error();
    return Folder(std::make_unique<Handle>(Handle{std::move(fd)}),
                  QDir::cleanPath(m_path + QStringLiteral("/..")));
}

EntryInfo Folder::info() const {
    observe(FileCall::Info, m_path);
    struct stat info {};
    if (::fstat(handle().fd.get(), &info) != 0)
        throw_system_error();
    return entry_of(info, false);
}

EntryInfo Folder::entry_info(const NativeName& name, bool follow_links) const {
    observe(FileCall::EntryInfo, m_path, name);
    struct stat info {};
    if (::fstatat(handle().fd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw_system_error();
    if (!S_ISLNK(info.st_mode) || !follow_links)
        return entry_of(info, S_ISLNK(info.st_mode));
    if (::fstatat(handle().fd.get(), name.constData(), &info, 0) != 0) {
        if (errno == ENOENT)
            throw FileSystemError(broken_link_reason());
        throw_system_error();
    }
    return entry_of(info, true);
}

FolderVersion Folder::version() const {
    struct stat info {};
    if (::fstat(handle().fd.get(), &info) != 0)
        throw_system_error();
    const auto nanoseconds = [](const timespec& time) {
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    return {nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::vector<NativeName> Folder::list() const {
    observe(FileCall::List, m_path);
    // The stream takes its own descriptor, so that this folder's stays usable.
    const int fd = ::fcntl(handle().fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw_system_error();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw FileSystemError(system_error_text(error));
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(dir, ::closedir);
    // The duplicate shares the reading position with earlier listings.
    ::rewinddir(dir);
    std::vector<NativeName> names;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item)
            break;
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.emplace_back(item->d_name);
    }
    if (errno != 0)
        throw_system_error();
    return names;
}

QByteArray Folder::read_file(const NativeName& name) const {
    observe(FileCall::ReadFile, m_path, name);
    struct stat info {};
    const Descriptor in = open_file_for_reading(handle().fd.get(), name, info);
    if (info.st_size > MAX_READ_FILE_SIZE)
        throw FileSystemError(too_large_reason());
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size) + 1);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0)
            return bytes;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw_system_error();
        }
        // The file grows while it is read.
        if (bytes.size() + got > MAX_READ_FILE_SIZE)
            throw FileSystemError(too_large_reason());
        bytes.append(buffer, qsizetype(got));
    }
}

void Folder::copy_file(const NativeName& name, const Folder& target, const NativeName& target_name) const {
    observe(FileCall::CopyIn, m_path, name, target.m_path, target_name);
    struct stat info {};
    const Descriptor in = open_file_for_reading(handle().fd.get(), name, info);
    const int folder = target.handle().fd.get();
    // Straight under its name, which costs a file system far less than a temporary name and a
    // rename: the folder copied into takes its own name only once all of it is complete.
    Descriptor out(::openat(folder, target_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw_system_error();
    try {
        copy_contents(in.get(), out.get(), info.st_size);
        // A file rewritten while it was copied may have been copied in neither form.
        struct stat after {};
        if (::fstat(in.get(), &after) != 0)
            throw_system_error();
        if (after.st_size != info.st_size || !same_time(after.st_mtim, info.st_mtim) ||
            !same_time(after.st_ctim, info.st_ctim))
            throw FileSystemError(changed_while_copied_reason());
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::futimens(out.get(), times) != 0 || ::fchmod(out.get(), info.st_mode & 07777) != 0)
            throw_system_error();
        out.close();
    } catch (const FileSystemError&) {
        ::unlinkat(folder, target_name.constData(), 0);
        throw;
    }
}

NativeName Folder::write_temporary_file(const std::function<void(const PieceWriter&)>& produce,
                                        const Stamp& permissions) const {
    observe(FileCall::WriteFile, m_path);
    const int folder = handle().fd.get();
    NativeName name;
    Descriptor out = create_temporary_file(folder, name);
    try {
        off_t offset = 0;
        produce([&](QByteArrayView piece) {
            pwrite_all(out.get(), piece.data(), std::size_t(piece.size()), offset);
            offset += off_t(piece.size());
        });
        if (::fchmod(out.get(), permissions.mode & 07777) != 0)
            throw_system_error();
        out.close();
    } catch (...) {
        ::unlinkat(folder, name.constData(), 0);
        throw;
    }
    if (FileSystemShim* installed = shim())
        installed->written(m_path, name);
    return name;
}

Stamp new_file_permissions() {
    // The umask can only be read by setting it; it is set back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    Stamp stamp;
    stamp.mode = 0666 & ~mask;
    return stamp;
}

void Folder::check_file_writable(const NativeName& name) const {
    observe(FileCall::CheckWritable, m_path, name);
    const int folder = handle().fd.get();
    // The access check first: it gives the system's reason (a read-only file system, an
    // immutable file), which the owner-write bit can't.
    if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0)
        throw_system_error();
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, 0) != 0)
        throw_system_error();
    if ((info.st_mode & S_IWUSR) == 0)
        throw FileSystemError(system_error_text(EACCES));
}

void Folder::sync_file(const NativeName& name) const {
    observe(FileCall::SyncFile, m_path, name);
    const Descriptor file(
        open_quietly(handle().fd.get(), name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0 || ::fsync(file.get()) != 0)
        throw_system_error();
}

void Folder::sync_contents() const {
    observe(FileCall::SyncContents, m_path);
#ifdef Q_OS_LINUX
    // One flush of the whole file system costs far less than one per file.
    if (::syncfs(handle().fd.get()) != 0)
        throw_system_error();
#else
    ::sync();
#endif
}

namespace file_system_detail {

bool sync_contents_flushes_files() noexcept {
#ifdef Q_OS_LINUX
    // syncfs writes back every dirty file of the file system, waits for it and reports a
    // failed write-back of any of them.
    return true;
#else
    // sync() may return before the data is on disk.
    return false;
#endif
}

} // namespace file_system_detail

void Folder::sync() const {
    observe(FileCall::SyncFolder, m_path);
    // A file system that keeps no folder data of its own to flush says so with EINVAL.
    if (::fsync(handle().fd.get()) != 0 && errno != EINVAL)
        throw_system_error();
}

void Folder::make_folder(const NativeName& name) const {
    observe(FileCall::MakeFolder, m_path, name);
    // Owner-only until the folder is finished: its own bits may forbid writing into it.
    if (::mkdirat(handle().fd.get(), name.constData(), 0700) != 0)
        throw_system_error();
}

void Folder::set_stamp(const Stamp& stamp) const {
    observe(FileCall::SetStamp, m_path);
    const timespec times[2] = {stamp.accessed, stamp.modified};
    if (::futimens(handle().fd.get(), times) != 0)
        throw_system_error();
    set_permissions(stamp);
}

std::optional<Stamp> Folder::allow_writing() const {
    observe(FileCall::AllowWriting, m_path);
    const EntryInfo own = info();
    if ((own.stamp.mode & S_IWUSR) != 0 || ::fchmod(handle().fd.get(), own.stamp.mode | S_IWUSR) != 0)
        return std::nullopt;
    return own.stamp;
}

void Folder::set_permissions(const Stamp& stamp) const {
    observe(FileCall::SetPermissions, m_path);
    if (::fchmod(handle().fd.get(), stamp.mode & 07777) != 0)
        throw_system_error();
}

void Folder::rename(const NativeName& from, const NativeName& to) const {
    observe(FileCall::Rename, m_path, from, m_path, to);
    if (::renameat(handle().fd.get(), from.constData(), handle().fd.get(), to.constData()) != 0)
        throw_system_error();
}

void Folder::move_to(const NativeName& from, const Folder& target, const NativeName& to) const {
    observe(FileCall::MoveTo, m_path, from, target.m_path, to);
    const int from_folder = handle().fd.get();
    const int to_folder = target.handle().fd.get();
#ifdef RENAME_NOREPLACE
    if (::renameat2(from_folder, from.constData(), to_folder, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw_system_error();
#endif
    // Without an atomic test, test first: a folder would replace an empty folder of that name.
    struct stat info {};
    if (::fstatat(to_folder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        throw FileSystemError(system_error_text(EEXIST));
    if (::renameat(from_folder, from.constData(), to_folder, to.constData()) != 0)
        throw_system_error();
}

void Folder::remove_file(const NativeName& name) const {
    observe(FileCall::RemoveFile, m_path, name);
    if (::unlinkat(handle().fd.get(), name.constData(), 0) != 0)
        throw_system_error();
}

void Folder::remove_tree(const NativeName& name) const {
    observe(FileCall::RemoveTree, m_path, name);
    const EntryInfo top = entry_info(name, false);
    if (top.kind != EntryKind::Folder || top.link) {
        remove_file(name);
        return;
    }
    const auto open_for_removal = [](const Folder& folder) {
        // Its contents can be removed only when the owner may write and list it.
        if (::fchmod(folder.handle().fd.get(), 0700) != 0)
            throw_system_error();
        return folder.list();
    };
    FolderPath path(open_folder(name, false));
    std::vector<std::vector<NativeName>> pending{open_for_removal(path.current())};
    std::vector<NativeName> entered;
    while (!pending.empty()) {
        if (pending.back().empty()) {
            pending.pop_back();
            if (pending.empty())
                break;
            path.leave();
            if (::unlinkat(path.current().handle().fd.get(), entered.back().constData(), AT_REMOVEDIR) != 0)
                throw_system_error();
            entered.pop_back();
            continue;
        }
        const NativeName entry = std::move(pending.back().back());
        pending.back().pop_back();
        const EntryInfo info = path.current().entry_info(entry, false);
        if (info.kind == EntryKind::Folder && !info.link) {
            path.enter(entry, false);
            entered.push_back(entry);
            pending.push_back(open_for_removal(path.current()));
        } else {
            path.current().remove_file(entry);
        }
    }
    if (::unlinkat(handle().fd.get(), name.constData(), AT_REMOVEDIR) != 0)
        throw_system_error();
}

} // namespace lumivo
