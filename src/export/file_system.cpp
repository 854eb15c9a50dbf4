/*
 * Does the program's folder work, such as listing, reading, copying and removing, in one POSIX and
 * one Windows form behind the same Folder methods. A Folder stands for an opened place, a
 * descriptor on POSIX and a full path on Windows, and its methods take the name of an entry in it.
 * Failures are thrown as FileSystemError, with the system's text or a reason kept here. New file
 * content is written under a random temporary name, which is_temporary_name recognises, before a
 * rename gives the final one. FolderPath and folder_and_above, at the end, are built on Folder and
 * shared by both platforms.
 */
#include "export/file_system.h"

#include "data/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumivo {

namespace {

// Folders kept open below the root of a FolderPath; far below any process's handle limit.
constexpr std::size_t open_levels = 32;

// is_temporary_name tests for this prefix, this suffix and the random length between them, so a
// change here also changes which files on disk are recognised as temporary.
const char temporary_prefix[] = ".lumivo-";
const char temporary_suffix[] = ".tmp";
constexpr qsizetype temporary_random_length = 8;

QString broken_link_reason() {
    return QStringLiteral("odkaz vede na neexistující cíl");
}

QString not_a_file_reason() {
    return QStringLiteral("není obyčejný soubor");
}

QString changed_reason() {
    return QStringLiteral("složka se během práce změnila");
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

template <typename Char> bool is_digit(Char c) {
    return c >= '0' && c <= '9';
}

template <typename Char> bool is_digit_or_small_letter(Char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z');
}

// An earlier version named its temporary files "<file>.lumivo-<pid>-<n>".
template <typename Name> bool is_legacy_temporary_name(const Name& name) {
    // For "a.xml.lumivo-12-3" marker is 5 and i starts at 13, after the eight characters of the
    // prefix. The first digits end at the "-" at 15, the counter is the "3" at 16, and i ends at
    // 17, the length of the name. A marker of 0 would leave no file name in front and -1 means no
    // marker, so both are refused.
    const qsizetype marker = name.lastIndexOf(temporary_prefix);
    if (marker <= 0)
        return false;
    qsizetype i = marker + qsizetype(sizeof(temporary_prefix)) - 1;
    const qsizetype pid_start = i;
    while (i < name.size() && is_digit(name[i]))
        ++i;
    if (i == pid_start || i == name.size() || name[i] != '-')
        return false;
    const qsizetype counter_start = ++i;
    while (i < name.size() && is_digit(name[i]))
        ++i;
    return i > counter_start && i == name.size();
}

} // namespace

bool is_temporary_name(const NativeName& name) {
    constexpr qsizetype prefix = sizeof(temporary_prefix) - 1;
    constexpr qsizetype suffix = sizeof(temporary_suffix) - 1;
    // Eight characters of prefix, eight random ones and four of suffix make 20, with the random
    // ones at indexes 8 to 15. A name of this shape with another character there, such as a
    // capital letter, is refused at once: it ends in ".tmp", so the older form, which ends in a
    // digit, could not match it either.
    if (name.size() == prefix + temporary_random_length + suffix && name.startsWith(temporary_prefix) &&
        name.endsWith(temporary_suffix)) {
        for (qsizetype i = prefix; i < prefix + temporary_random_length; ++i) {
            if (!is_digit_or_small_letter(name[i]))
                return false;
        }
        return true;
    }
    return is_legacy_temporary_name(name);
}

QString Folder::path_of(const NativeName& name) const {
    // The path of a root ends in "/" already and gets no second one.
    return m_path.endsWith(QLatin1Char('/')) ? m_path + display_name(name)
                                             : m_path + QLatin1Char('/') + display_name(name);
}

const Folder::Handle& Folder::handle() const {
    // The methods below reach their folder through here, so a default-made, moved-from or closed
    // Folder gives an error instead of a null dereference.
    if (!is_open())
        throw FileSystemError(QStringLiteral("složka není otevřená"));
    return *m_handle;
}

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

#ifndef Q_OS_WIN

NativeName native_name(const QString& text) {
    return QFile::encodeName(text);
}

std::optional<QString> name_text(const NativeName& name) {
    // The Stateless flag makes a sequence cut off at the end of the name count as an error,
    // instead of being held back for more input. A name that is not UTF-8 gives nullopt here,
    // while display_name shows it with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(name);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString display_name(const NativeName& name) {
    return QString::fromUtf8(name);
}

namespace {

[[noreturn]] void throw_system_error() {
    // Reads errno, so it has to be called before anything that may change it, such as a close or a
    // clean-up call.
    throw FileSystemError(system_error_text(errno));
}

// Owns one file descriptor, with -1 for none. Moving from it leaves -1 behind, so that two owners
// do not close the same number.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // The old descriptor goes to other, which closes it when it is destroyed.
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
        // m_fd is emptied before the result is known: after a failed close the number may already
        // belong to another file, so the destructor must not close it again.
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
    // Repeated when a signal interrupts it. A refusal of O_NOATIME, told by EPERM, leads on to the
    // plain open below; any other outcome is final, and errno is left for the caller to read.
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
    // st_mode is what the caller's stat call saw, so a link that was not followed is neither file
    // nor folder and becomes Other. link is passed in because a stat that followed a link no
    // longer shows it.
    entry.kind = S_ISREG(info.st_mode)   ? EntryKind::File
                 : S_ISDIR(info.st_mode) ? EntryKind::Folder
                                         : EntryKind::Other;
    entry.link = link;
    entry.id = id_of(info);
    // 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type.
    entry.stamp = {info.st_atim, info.st_mtim, info.st_mode & 07777};
    return entry;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write may take less than it was given; the loop moves on by what was taken, and an
        // interrupted call is repeated with the same data.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw_system_error();
        }
        data += written;
        size -= std::size_t(written);
    }
}

void copy_contents(int in, int out, off_t size) {
#ifdef Q_OS_LINUX
    // The kernel copies without a trip through user space (and may share blocks).
    constexpr size_t chunk = size_t{1} << 30;
    off_t total = 0;
    for (;;) {
        // Null offsets make the call use and advance the files' own positions. If it gives up part
        // way, the read loop below therefore goes on where it stopped, with nothing copied twice
        // or left out.
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (copied > 0) {
            total += copied;
            continue;
        }
        // Some file systems report no data for files that have some: read those normally.
        if (copied == 0 && (total > 0 || size == 0))
            return;
        // With a size of 5000, a first return of 0 goes on to the read loop, as nothing has been
        // copied yet, while 5000 followed by 0 was the end. The 0 is tested before errno, which
        // has a meaning only after a negative return. The codes listed are taken to mean that
        // these two files cannot be copied this way, not that the data is unreadable.
        if (copied == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        if (errno != EINTR)
            throw_system_error();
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
            throw_system_error();
        }
        write_all(out, buffer.data(), std::size_t(got));
    }
}

// Creates a new file of a fresh temporary name in folder, for the owner only; sets name.
Descriptor create_temporary_file(int folder, NativeName& name) {
    Descriptor out;
    do {
        name = random_temporary_name();
        // O_EXCL makes the open fail when the name exists, even as a link, so no existing file is
        // written to; a taken name leads to another random one. The assignment closes nothing
        // here, as out is still empty, so errno survives for the loop's test.
        out = Descriptor(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    } while (out.get() < 0 && errno == EEXIST);
    if (out.get() < 0)
        throw_system_error();
    return out;
}

// Opens a regular file for reading; a fifo or device never blocks the program, it fails.
Descriptor open_file_for_reading(int at, const NativeName& name, struct stat& info) {
    // O_NONBLOCK lets the open of a fifo without a writer return at once, and the type test below
    // then refuses it.
    Descriptor in(open_quietly(at, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        throw_system_error();
    // The type is asked of the opened file, not of its name, so it holds for the file that will be
    // read even if the name changes hands meanwhile. A folder can be opened for reading as well,
    // hence the separate reason for it.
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

Folder::Folder(std::unique_ptr<Handle> handle, QString path)
    : m_handle(std::move(handle)), m_path(std::move(path)) {}

bool Folder::is_open() const noexcept {
    return m_handle && m_handle->fd.get() >= 0;
}

Folder Folder::open(const QString& path) {
    // O_DIRECTORY makes the open fail for anything but a folder; a link to a folder is followed.
    Descriptor fd(
        open_quietly(AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw_system_error();
    return Folder(std::make_unique<Handle>(Handle{std::move(fd)}), QDir::cleanPath(path));
}

Folder Folder::open_folder(const NativeName& name, bool follow_links) const {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    Descriptor fd(open_quietly(handle().fd.get(), name.constData(), flags));
    if (fd.get() < 0) {
        // ENOENT comes both for a name that does not exist and for a link whose target does not; a
        // stat of the entry itself tells the two apart.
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
    // The system resolves ".." from the open folder, not from the path text. At the root it gives
    // the root again, which is where folder_and_above stops.
    Descriptor fd(open_quietly(handle().fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw_system_error();
    return Folder(std::make_unique<Handle>(Handle{std::move(fd)}),
                  QDir::cleanPath(m_path + QStringLiteral("/..")));
}

EntryInfo Folder::info() const {
    struct stat info {};
    if (::fstat(handle().fd.get(), &info) != 0)
        throw_system_error();
    return entry_of(info, false);
}

EntryInfo Folder::entry_info(const NativeName& name, bool follow_links) const {
    struct stat info {};
    // The entry itself comes first, as only this call shows whether it is a link. With
    // follow_links a link is then looked at again through to its target, and the result joins the
    // target's kind, id and stamp with link set to true.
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

std::vector<NativeName> Folder::list() const {
    // The stream takes its own descriptor, so that this folder's stays usable.
    const int fd = ::fcntl(handle().fd.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw_system_error();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved before close, which may set errno itself.
        const int error = errno;
        ::close(fd);
        throw FileSystemError(system_error_text(error));
    }
    // From here on the stream owns fd: closedir closes the duplicate too.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(dir, ::closedir);
    // The duplicate shares the reading position with earlier listings.
    ::rewinddir(dir);
    std::vector<NativeName> names;
    for (;;) {
        // readdir returns null both at the end and on an error and tells them apart by errno
        // alone, so errno is cleared before each call and tested after the loop.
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
    struct stat info {};
    const Descriptor in = open_file_for_reading(handle().fd.get(), name, info);
    QByteArray bytes;
    // The size is only a hint that saves reallocations: the loop goes on until read returns 0, so
    // a file that grows or reports no size is still read to its end.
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
        bytes.append(buffer, qsizetype(got));
    }
}

void Folder::copy_file(const NativeName& name, const Folder& target, const NativeName& target_name) const {
    struct stat info {};
    const Descriptor in = open_file_for_reading(handle().fd.get(), name, info);
    const int folder = target.handle().fd.get();
    // Through a temporary name: under its own name a file is only ever complete, with its
    // times and bits.
    NativeName temporary;
    Descriptor out = create_temporary_file(folder, temporary);
    try {
        copy_contents(in.get(), out.get(), info.st_size);
        // Times come after the content, as writing would move the modification time again. Both
        // times and bits go through the descriptor, which stays usable even when the bits forbid
        // writing.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::futimens(out.get(), times) != 0 || ::fchmod(out.get(), info.st_mode & 07777) != 0)
            throw_system_error();
        // Closed before the rename, so that a write error reported this late still keeps the file
        // from getting its name.
        out.close();
        // Both names lie in the target folder, so this is one step within a file system. A file
        // that already has target_name is replaced.
        if (::renameat(folder, temporary.constData(), folder, target_name.constData()) != 0)
            throw_system_error();
    } catch (const FileSystemError&) {
        ::unlinkat(folder, temporary.constData(), 0);
        throw;
    }
}

// Leaves the finished, closed file under its temporary name and returns that name; it is then the
// caller's to rename or remove. Of permissions only the mode is used, so the times are those of
// the writing.
NativeName Folder::write_temporary_file(const QByteArray& bytes, const Stamp& permissions) const {
    const int folder = handle().fd.get();
    NativeName name;
    Descriptor out = create_temporary_file(folder, name);
    try {
        write_all(out.get(), bytes.constData(), std::size_t(bytes.size()));
        if (::fchmod(out.get(), permissions.mode & 07777) != 0)
            throw_system_error();
        out.close();
    } catch (const FileSystemError&) {
        ::unlinkat(folder, name.constData(), 0);
        throw;
    }
    return name;
}

bool Folder::may_write_file(const NativeName& name) const {
    struct stat info {};
    // The owner's write bit is asked for besides the access test, since root passes that test even
    // where the bits forbid writing. A link is judged by its target, and a failed call, as for a
    // name that does not exist, counts as no.
    return ::fstatat(handle().fd.get(), name.constData(), &info, 0) == 0 && (info.st_mode & S_IWUSR) != 0 &&
           ::faccessat(handle().fd.get(), name.constData(), W_OK, AT_EACCESS) == 0;
}

void Folder::make_folder(const NativeName& name) const {
    // Owner-only until the folder is finished: its own bits may forbid writing into it.
    if (::mkdirat(handle().fd.get(), name.constData(), 0700) != 0)
        throw_system_error();
}

void Folder::set_stamp(const Stamp& stamp) const {
    // Belongs after the folder has been filled: making or renaming entries in it moves its
    // modification time again.
    const timespec times[2] = {stamp.accessed, stamp.modified};
    if (::futimens(handle().fd.get(), times) != 0)
        throw_system_error();
    set_permissions(stamp);
}

std::optional<Stamp> Folder::allow_writing() const {
    const EntryInfo own = info();
    // A mode of 0555 becomes 0755, and the stamp with 0555 is returned for set_permissions to put
    // back. nullopt means that nothing was changed and nothing is to be put back, also when fchmod
    // failed; that failure is left to show in the write that follows.
    if ((own.stamp.mode & S_IWUSR) != 0 || ::fchmod(handle().fd.get(), own.stamp.mode | S_IWUSR) != 0)
        return std::nullopt;
    return own.stamp;
}

void Folder::set_permissions(const Stamp& stamp) const {
    if (::fchmod(handle().fd.get(), stamp.mode & 07777) != 0)
        throw_system_error();
}

void Folder::rename(const NativeName& from, const NativeName& to) const {
    // A file that already has the name to is replaced in one step, so whoever opens it finds the
    // old file or the new one.
    if (::renameat(handle().fd.get(), from.constData(), handle().fd.get(), to.constData()) != 0)
        throw_system_error();
}

void Folder::move_to(const NativeName& from, const Folder& target, const NativeName& to) const {
    const int from_folder = handle().fd.get();
    const int to_folder = target.handle().fd.get();
#ifdef RENAME_NOREPLACE
    // Tests and moves in one step, failing with EEXIST when the name is taken. EINVAL and ENOSYS
    // lead on to the two steps below, as a file system or kernel without the flag gives them;
    // another error ends the move here.
    if (::renameat2(from_folder, from.constData(), to_folder, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw_system_error();
#endif
    // Without an atomic test, test first: a folder would replace an empty folder of that name.
    struct stat info {};
    // Not following links makes a broken link count as a taken name too.
    if (::fstatat(to_folder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        throw FileSystemError(system_error_text(EEXIST));
    if (::renameat(from_folder, from.constData(), to_folder, to.constData()) != 0)
        throw_system_error();
}

void Folder::remove_file(const NativeName& name) const {
    if (::unlinkat(handle().fd.get(), name.constData(), 0) != 0)
        throw_system_error();
}

void Folder::remove_tree(const NativeName& name) const {
    const EntryInfo top = entry_info(name, false);
    // A link is removed as an entry, even when it leads to a folder.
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
    // A stack takes the place of recursion, so a deep tree does not use up the call stack. pending
    // holds, for each level of path, the names still to be removed there; entered holds the names
    // of the levels below the top, so it is one shorter than pending.
    FolderPath path(open_folder(name, false));
    std::vector<std::vector<NativeName>> pending{open_for_removal(path.current())};
    std::vector<NativeName> entered;
    // For a tree t with a folder a that holds a file f: a is entered, giving the lists {} and {f};
    // f is removed; the empty list of a is dropped, path goes back to t and a is removed from
    // there. Then the list of t is empty too, the loop ends, and t itself is removed below.
    while (!pending.empty()) {
        if (pending.back().empty()) {
            pending.pop_back();
            if (pending.empty())
                break;
            // Comes before the removal: a folder is removed by name from the one above it, and
            // leave may need the ".." of the folder below to open that one again.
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
            // Takes files and links alike; what a link leads to stays.
            path.current().remove_file(entry);
        }
    }
    // The top folder's name lies in this folder, not in path, so it goes last and from here.
    if (::unlinkat(handle().fd.get(), name.constData(), AT_REMOVEDIR) != 0)
        throw_system_error();
}

#else

NativeName native_name(const QString& text) {
    return text;
}

std::optional<QString> name_text(const NativeName& name) {
    return name;
}

QString display_name(const NativeName& name) {
    return name;
}

namespace {

[[noreturn]] void throw_system_error() {
    throw FileSystemError(qt_error_string(int(GetLastError())));
}

// Paths in the "\\?\" form reach past MAX_PATH to any length the file system allows.
std::wstring long_path(const QString& path) {
    // The system does not tidy paths of the "\\?\" form, so the path has to be absolute, free of
    // "." and ".." and written with backslashes beforehand.
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    // C:\games becomes \\?\C:\games, and the network path \\server\share becomes
    // \\?\UNC\server\share, where mid(2) drops the two leading backslashes. The "\\?\" prefix has
    // to be tested first, as it begins with two backslashes as well.
    if (native.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + native).toStdWString();
}

std::wstring child(const std::wstring& folder, const NativeName& name) {
    std::wstring path = folder;
    // A drive's root, \\?\C:\, ends in a backslash already, and in this form of path a doubled one
    // is not folded into one.
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name.toStdWString();
    return path;
}

// Owns a handle that CloseHandle closes, with INVALID_HANDLE_VALUE for none, as CreateFileW
// returns that on failure. The search handles of FindFirstFileW are kept outside it, because they
// need FindClose.
class WinHandle {
public:
    explicit WinHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : m_handle(handle) {}
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;
    ~WinHandle() {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    [[nodiscard]] HANDLE get() const noexcept { return m_handle; }
    [[nodiscard]] bool valid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    void close() {
        // Emptied first, so that the destructor does not close the handle a second time when
        // CloseHandle fails.
        if (!CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)))
            throw_system_error();
    }

private:
    HANDLE m_handle;
};

// With all three shared, a handle opened just for attributes does not keep others from reading,
// writing, renaming or deleting the entry.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

quint64 ticks(const FILETIME& time) {
    // A high half of 1 and a low half of 5 give 4294967296 + 5 = 4294967301, which file_time
    // splits into the same halves again. The cast comes before the shift, as a 32-bit value cannot
    // be shifted by 32.
    return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME file_time(quint64 ticks) {
    return {DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

EntryInfo entry_at(const std::wstring& path, bool follow_links) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const WinHandle handle(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
        // Saved before GetFileAttributesW can replace it. That call looks at the entry itself, so
        // when it finds a link after the open reported nothing there, it is the link's target that
        // does not exist.
        const DWORD error = GetLastError();
        if (follow_links && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                throw FileSystemError(broken_link_reason());
        }
        throw FileSystemError(qt_error_string(int(error)));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        throw_system_error();
    EntryInfo entry;
    const bool reparse = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    entry.link = reparse;
    // After following, info describes the target, so whether the entry itself is a link has to be
    // asked of the path again.
    if (follow_links) {
        const DWORD own = GetFileAttributesW(path.c_str());
        entry.link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    // A link to a folder that was not followed still has the kind Folder, with link set, while one
    // to a file is Other. A caller that must not enter links therefore has to test link as well as
    // kind.
    entry.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder
                 : (reparse && !follow_links) ? EntryKind::Other
                                              : EntryKind::File;
    // The volume's serial number and the 64-bit file index, joined from its halves, identify the
    // entry whatever path led to it.
    entry.id = {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    entry.stamp.accessed = ticks(info.ftLastAccessTime);
    entry.stamp.modified = ticks(info.ftLastWriteTime);
    entry.stamp.read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    return entry;
}

// Whether the entry is a symbolic link, which the walk does not enter (a junction it does).
bool is_symbolic_link(const std::wstring& path) {
    // The attributes alone do not tell kinds of reparse point apart; the find data carries the tag
    // in dwReserved0. An entry that cannot be found counts as no link, and open_folder then gets
    // its error from entry_at.
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

void set_read_only(const std::wstring& path, bool read_only) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw_system_error();
    const DWORD wanted =
        read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // The other attributes are carried over, and nothing is written when the read-only one is
    // right already.
    if (wanted != attributes && !SetFileAttributesW(path.c_str(), wanted))
        throw_system_error();
}

void set_times(const std::wstring& path, const Stamp& stamp) {
    const WinHandle handle(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid())
        throw_system_error();
    const FILETIME accessed = file_time(stamp.accessed);
    const FILETIME modified = file_time(stamp.modified);
    // The null pointer leaves the creation time as it is.
    if (!SetFileTime(handle.get(), nullptr, &accessed, &modified))
        throw_system_error();
}

} // namespace

// No system handle is kept: the methods resolve this path at each call, and is_open says only that
// the Folder was given one.
struct Folder::Handle {
    std::wstring path;
};

Folder::Folder(std::unique_ptr<Handle> handle, QString path)
    : m_handle(std::move(handle)), m_path(std::move(path)) {}

bool Folder::is_open() const noexcept {
    return bool(m_handle);
}

Folder Folder::open(const QString& path) {
    std::wstring native = long_path(path);
    // Making the Handle touches no file system, so this call is what shows that the path can be
    // opened and is a folder.
    const EntryInfo entry = entry_at(native, true);
    if (entry.kind != EntryKind::Folder)
        throw FileSystemError(qt_error_string(ERROR_DIRECTORY));
    return Folder(std::make_unique<Handle>(Handle{std::move(native)}), QDir::cleanPath(path));
}

Folder Folder::open_folder(const NativeName& name, bool follow_links) const {
    std::wstring native = child(handle().path, name);
    // entry_at sets link for a junction and a symbolic link alike, so the tag is asked for here:
    // without follow_links a symbolic link is refused and a junction is entered.
    if (!follow_links && is_symbolic_link(native))
        throw FileSystemError(qt_error_string(ERROR_CANT_ACCESS_FILE));
    const EntryInfo entry = entry_at(native, true);
    if (entry.kind != EntryKind::Folder)
        throw FileSystemError(qt_error_string(ERROR_DIRECTORY));
    return Folder(std::make_unique<Handle>(Handle{std::move(native)}), path_of(name));
}

Folder Folder::open_parent() const {
    std::wstring native = handle().path;
    const std::size_t separator = native.find_last_of(L'\\');
    // \\?\C:\games is cut to \\?\C:, which the step below makes \\?\C:\. In that path the last
    // backslash is the last character, so nothing is cut and the root is its own parent. Nothing
    // is opened here; a parent that cannot be reached shows at its first use, such as info().
    if (separator != std::wstring::npos && separator + 1 < native.size())
        native.resize(separator);
    // "\\?\C:" names the volume, not its root folder.
    if (!native.empty() && native.back() == L':')
        native += L'\\';
    return Folder(std::make_unique<Handle>(Handle{std::move(native)}),
                  QDir::cleanPath(m_path + QStringLiteral("/..")));
}

EntryInfo Folder::info() const {
    return entry_at(handle().path, true);
}

EntryInfo Folder::entry_info(const NativeName& name, bool follow_links) const {
    return entry_at(child(handle().path, name), follow_links);
}

std::vector<NativeName> Folder::list() const {
    WIN32_FIND_DATAW data{};
    // FindExInfoBasic leaves out the short names, which are not used here.
    const HANDLE find = FindFirstFileExW(child(handle().path, QStringLiteral("*")).c_str(), FindExInfoBasic,
                                         &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        throw_system_error();
    std::vector<NativeName> names;
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns false both at the end and on a failure, and only the last error tells
    // which; it is taken before FindClose can change it.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        throw FileSystemError(qt_error_string(int(error)));
    return names;
}

QByteArray Folder::read_file(const NativeName& name) const {
    // Sharing for reading alone makes the open fail while someone has the file open for writing,
    // and keeps writers out while it is read.
    const WinHandle file(CreateFileW(child(handle().path, name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw_system_error();
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        throw FileSystemError(not_a_file_reason());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        throw_system_error();
    QByteArray bytes;
    bytes.reserve(qsizetype(size.QuadPart) + 1);
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            throw_system_error();
        if (got == 0)
            return bytes;
        bytes.append(buffer, qsizetype(got));
    }
}

void Folder::copy_file(const NativeName& name, const Folder& target, const NativeName& target_name) const {
    const std::wstring from = child(handle().path, name);
    const std::wstring to = child(target.handle().path, target_name);
    const EntryInfo source = entry_at(from, true);
    if (source.kind != EntryKind::File)
        throw FileSystemError(not_a_file_reason());
    // Through a temporary name: under its own name a file is only ever complete, with its
    // times and attributes. CopyFileW carries the content, the attributes and the
    // modification time.
    std::wstring temporary;
    BOOL copied = FALSE;
    do {
        temporary = child(target.handle().path, random_temporary_name());
        // TRUE makes the copy fail on a taken name, which then leads to another random one.
        copied = CopyFileW(from.c_str(), temporary.c_str(), TRUE);
    } while (!copied && GetLastError() == ERROR_FILE_EXISTS);
    if (!copied)
        throw_system_error();
    try {
        // The read-only attribute that came over with the copy is taken off while the times are
        // set, and put back last. set_times is needed for the access time, taken from source
        // before the copy read the file.
        set_read_only(temporary, false);
        set_times(temporary, source.stamp);
        set_read_only(temporary, source.stamp.read_only);
        // Without flags the move does not replace a file that already has the target name: it
        // fails, and the temporary file is deleted.
        if (!MoveFileExW(temporary.c_str(), to.c_str(), 0))
            throw_system_error();
    } catch (const FileSystemError&) {
        // The read-only attribute may be set by now, and DeleteFileW refuses a file that has it.
        SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temporary.c_str());
        throw;
    }
}

NativeName Folder::write_temporary_file(const QByteArray& bytes, const Stamp& permissions) const {
    NativeName name;
    std::wstring path;
    HANDLE created = INVALID_HANDLE_VALUE;
    do {
        name = random_temporary_name();
        path = child(handle().path, name);
        // CREATE_NEW refuses a taken name, and the share mode of 0 keeps others from opening the
        // file while it is written.
        created =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    } while (created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS);
    WinHandle file(created);
    if (!file.valid())
        throw_system_error();
    try {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            DWORD written = 0;
            // WriteFile counts in 32 bits, so a long array goes in pieces of at most 1 GiB: 2.5
            // GiB goes as 1, 1 and 0.5 when each piece is taken whole.
            const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 30));
            if (!WriteFile(file.get(), data, chunk, &written, nullptr))
                throw_system_error();
            data += written;
            left -= written;
        }
        file.close();
        set_read_only(path, permissions.read_only);
    } catch (const FileSystemError&) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        throw;
    }
    return name;
}

bool Folder::may_write_file(const NativeName& name) const {
    const DWORD attributes = GetFileAttributesW(child(handle().path, name).c_str());
    // Looks at the read-only attribute alone, so a write that access rights forbid still fails
    // when it is tried. A name that cannot be found gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

void Folder::make_folder(const NativeName& name) const {
    if (!CreateDirectoryW(child(handle().path, name).c_str(), nullptr))
        throw_system_error();
}

void Folder::set_stamp(const Stamp& stamp) const {
    // Times first: once the read-only attribute is set, they can't be changed.
    set_times(handle().path, stamp);
    set_permissions(stamp);
}

std::optional<Stamp> Folder::allow_writing() const {
    // A folder's read-only attribute does not stop files from being made in it.
    return std::nullopt;
}

void Folder::set_permissions(const Stamp& stamp) const {
    set_read_only(handle().path, stamp.read_only);
}

void Folder::rename(const NativeName& from, const NativeName& to) const {
    // MOVEFILE_REPLACE_EXISTING matches what renameat does on POSIX. move_to passes no flag, so
    // there a taken name is an error, and so is a move to another volume.
    if (!MoveFileExW(child(handle().path, from).c_str(), child(handle().path, to).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
        throw_system_error();
}

void Folder::move_to(const NativeName& from, const Folder& target, const NativeName& to) const {
    if (!MoveFileExW(child(handle().path, from).c_str(), child(target.handle().path, to).c_str(), 0))
        throw_system_error();
}

void Folder::remove_file(const NativeName& name) const {
    const std::wstring path = child(handle().path, name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Windows refuses to delete a read-only entry. When the attributes cannot be read, DeleteFileW
    // is tried all the same, and its error is the one thrown.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // A link to a folder is removed as a folder, without touching what it leads to.
    const bool removed = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                             ? RemoveDirectoryW(path.c_str())
                             : DeleteFileW(path.c_str());
    if (!removed)
        throw_system_error();
}

void Folder::remove_tree(const NativeName& name) const {
    const EntryInfo top = entry_info(name, false);
    if (top.kind != EntryKind::Folder || top.link) {
        remove_file(name);
        return;
    }
    // Each folder is met twice: first it is marked as listed and its subfolders are put above it,
    // then, once those are gone, it is removed empty. For t with a subfolder a the stack goes from
    // (t, false) to (t, true), (a, false), then a is listed and removed, and t after it.
    std::vector<std::pair<std::wstring, bool>> pending{{child(handle().path, name), false}};
    while (!pending.empty()) {
        // A copy, not a reference: pop_back destroys the element and push_back may move it while
        // path is still in use.
        auto [path, listed] = pending.back();
        if (listed) {
            pending.pop_back();
            set_read_only(path, false);
            if (!RemoveDirectoryW(path.c_str()))
                throw_system_error();
            continue;
        }
        pending.back().second = true;
        // The display path can stay empty, as the methods called on this Folder work from the
        // handle's path.
        const Folder folder(std::make_unique<Handle>(Handle{path}), QString());
        for (const NativeName& entry : folder.list()) {
            const EntryInfo info = folder.entry_info(entry, false);
            // link is set for junctions too, so they are removed here as entries, although
            // open_folder would enter them.
            if (info.kind == EntryKind::Folder && !info.link)
                pending.push_back({child(path, entry), false});
            else
                folder.remove_file(entry);
        }
    }
}

#endif

QSet<FileId> folder_and_above(const Folder& folder) {
    // Read outside the try: when the folder itself cannot be read, the caller gets the error and
    // not a set that lacks it.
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

FolderPath::FolderPath(Folder root) {
    const FileId id = root.info().id;
    // The root has no name because it is not reopened by one: enter leaves it open, and
    // reopen_current relies on that to find a place to start from.
    m_levels.push_back({NativeName(), true, id, std::move(root)});
}

void FolderPath::enter(const NativeName& name, bool follow_links) {
    // Opened and identified before the level is added, so a failure leaves the path as it was. The
    // name, follow_links and the id are kept so that reopen_current can repeat this step and check
    // its result.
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
    // Keeps the folder being left open to the end of the method, as its ".." is the first way
    // tried to the folder above.
    const Level left = std::move(m_levels.back());
    m_levels.pop_back();
    Level& level = m_levels.back();
    if (level.folder.is_open())
        return;
    // Through "..", unless a link led here: then ".." is the parent of the link's target.
    try {
        Folder parent = left.folder.open_parent();
        // Only the id recorded by enter shows that ".." is the folder the walk came from; on a
        // mismatch the names are followed instead.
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
    // With levels 1 to 3 closed, open goes from 3 down to 0, the root, and then 1, 2 and 3 are
    // opened in turn, each from the one above it.
    std::size_t open = m_levels.size() - 1;
    while (!m_levels[open].folder.is_open())
        --open;
    for (std::size_t i = open + 1; i < m_levels.size(); ++i) {
        Folder folder = m_levels[i - 1].folder.open_folder(m_levels[i].name, m_levels[i].follow_links);
        // A folder that now has the name but another id is not the one entered before, so the walk
        // stops instead of working in the wrong place.
        if (folder.info().id != m_levels[i].id)
            throw FileSystemError(changed_reason());
        m_levels[i].folder = std::move(folder);
    }
}

} // namespace lumivo
