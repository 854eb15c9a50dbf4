/*
 * Carries out the operations on folders and their entries with Win32 calls. Opening a folder goes
 * through hold_folder, which keeps a handle that shares no deletion together with a path free of
 * links; later operations build the paths of entries from that held path with child(), so they
 * rely on the handle staying open. Failed calls become a FileSystemError with the system's text
 * for the last error code. File content is written and flushed under a temporary name first:
 * copy_file then moves it to its final name itself, while write_temporary_file returns the
 * temporary name and leaves the rename to its caller.
 */
#include "fs/file_system.h"

#include "fs/file_system_private.h"
#include "fs/system_error.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace lumivo {

using namespace file_system_detail;

// Names are plain QString text on this platform, so this and the two conversions below hand the
// name back unchanged, and name_text has a value for every name.
NativeName native_name(const QString& text) {
    return text;
}

std::optional<QString> name_text(const NativeName& name) {
    return name;
}

QString display_name(const NativeName& name) {
    return name;
}

namespace file_system_detail {

// The system takes a "\\?\" path literally: it resolves no "." or "..", accepts no forward slash
// and knows no current folder. So the path is made absolute, cleaned and given backslashes before
// the prefix goes on: "C:/a/../b" becomes "\\?\C:\b".
std::wstring long_path(const QString& path) {
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    // A network path has its own form: mid(2) drops the two leading backslashes, so
    // "\\server\share\a" becomes "\\?\UNC\server\share\a". This test must come after the one for
    // "\\?\", which starts with two backslashes as well.
    if (native.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + native).toStdWString();
}

} // namespace file_system_detail

namespace {

// Reads the thread's last error, so it must directly follow the call that failed: another system
// call in between could replace the code.
[[noreturn]] void throw_system_error() {
    throw FileSystemError(qt_error_string(int(GetLastError())));
}

// Adds a backslash only where the folder doesn't end in one: a volume's root does ("\\?\C:\"),
// other held paths usually don't, and a "\\?\" path must not get a doubled separator.
std::wstring child(const std::wstring& folder, const NativeName& name) {
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name.toStdWString();
    return path;
}

// Sole owner of a file handle; INVALID_HANDLE_VALUE stands for none, which is what CreateFileW
// returns on failure. It doesn't suit system calls that report failure with a null handle.
class WinHandle {
public:
    explicit WinHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : m_handle(handle) {}
    WinHandle(WinHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    // Swaps, so the handle held before is closed when the other object goes. When hold_folder
    // assigns a fresh handle, the old one is closed only after the new one is open.
    WinHandle& operator=(WinHandle&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ~WinHandle() {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    [[nodiscard]] HANDLE get() const noexcept { return m_handle; }
    [[nodiscard]] bool valid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    // Unlike the destructor, reports a failed close. The member is emptied before the result is
    // known, so the destructor doesn't close the same handle again after a throw.
    void close() {
        if (!CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)))
            throw_system_error();
    }

private:
    HANDLE m_handle;
};

// For opens that must not get in anyone's way: others may still read, write, rename or delete the
// entry.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Joins the two 32-bit halves of a FILETIME into one number, which file_time splits again without
// loss: high 1 and low 2 give 4294967298. The cast comes before the shift, since a 32-bit value
// can't be shifted by 32.
quint64 ticks(const FILETIME& time) {
    return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME file_time(quint64 ticks) {
    return {DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

// The volume's serial number together with the file index on that volume; the index alone may
// occur on several volumes. hold_folder compares these ids to tell whether two paths reach the
// same folder.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

BY_HANDLE_FILE_INFORMATION information(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        throw_system_error();
    return info;
}

// The caller passes link in, because after a followed open info describes the target and no longer
// shows the link. The folder test comes first: an unfollowed link to a folder is a Folder with
// link set, so code that descends must check both. An unfollowed reparse point that is no folder
// becomes Other.
EntryInfo entry_of(const BY_HANDLE_FILE_INFORMATION& info, bool link, bool follow_links) {
    EntryInfo entry;
    const bool reparse = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    entry.link = link;
    entry.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder
                 : (reparse && !follow_links)                       ? EntryKind::Other
                                                                    : EntryKind::File;
    entry.id = id_of(info);
    entry.stamp.accessed = ticks(info.ftLastAccessTime);
    entry.stamp.modified = ticks(info.ftLastWriteTime);
    entry.stamp.read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    return entry;
}

// The system's reason for a failed open; a link whose target is missing says so.
[[noreturn]] void throw_open_error(const std::wstring& path, bool follow_links) {
    // Saved before GetFileAttributesW below can replace it. That call looks at the link itself, so
    // it succeeds for a link whose target is missing, which is how such a link is told from a name
    // that doesn't exist.
    const DWORD error = GetLastError();
    if (follow_links && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw FileSystemError(broken_link_reason());
    }
    throw FileSystemError(qt_error_string(int(error)));
}

EntryInfo entry_at(const std::wstring& path, bool follow_links) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const WinHandle handle(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid())
        throw_open_error(path, follow_links);
    const BY_HANDLE_FILE_INFORMATION info = information(handle.get());
    bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // The handle has gone through the link here and info tells of the target, so the path's own
    // attributes are asked whether a link stands there.
    if (follow_links) {
        const DWORD own = GetFileAttributesW(path.c_str());
        link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    return entry_of(info, link, follow_links);
}

// An open folder, held so that it and every folder above it keep their names: the handle
// shares no deletion, and a folder with an open entry below it can't be renamed. Its path
// leads there through no link, so the paths below it reach the same entries for as long as
// it is held.
struct HeldFolder {
    WinHandle handle;
    std::wstring path;
};

// Listing counts in the system's sharing checks; the attributes alone would not, and the
// missing delete share would then hold nothing.
constexpr DWORD held_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD held_share = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The path the system gives for the open handle, with links resolved and in the "\\?\" form that
// child() can extend.
std::wstring final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            throw_system_error();
        // On success the length leaves out the closing null; when the buffer is too small it
        // counts it. A path of 300 characters returns 301 for the first buffer of 260, and the
        // second round, with 301, returns 300 and ends. It loops because the path may have grown
        // in between.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

// Whether the reparse point open at handle is a link or a junction, rather than a folder
// that a file system filter keeps (as cloud storage does).
bool leads_elsewhere(HANDLE handle) {
    // The reparse tag carries a bit that marks name surrogates, entries that stand for another
    // place; symbolic links and junctions have it set.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        throw_system_error();
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

WinHandle open_to_hold(const std::wstring& path, bool follow_links) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    WinHandle handle(
        CreateFileW(path.c_str(), held_access, held_share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid())
        throw_open_error(path, follow_links);
    return handle;
}

// Opens the folder at path; with follow_links false, a link or junction there is refused.
// path_has_no_link tells that the path leads through no link up to its last name, as the
// held path of an open folder does with a name below it.
HeldFolder hold_folder(const std::wstring& path, bool follow_links, bool path_has_no_link) {
    // Opened without following first, so that the entry itself can be examined: only then can a
    // link be refused, or a link be told from a folder kept by a filter.
    WinHandle handle = open_to_hold(path, false);
    BY_HANDLE_FILE_INFORMATION info = information(handle.get());
    bool redirected = false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        redirected = leads_elsewhere(handle.get());
        if (redirected && !follow_links)
            throw FileSystemError(qt_error_string(ERROR_CANT_ACCESS_FILE));
        // To the link's target, or through the filter that keeps the folder.
        handle = open_to_hold(path, true);
        // The handle may now be open on another entry, so its information is read anew; the folder
        // test and the id comparison below need the target's.
        info = information(handle.get());
    }
    // Tested after following, so a link to a file is refused just as a file is.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileSystemError(qt_error_string(ERROR_DIRECTORY));
    // With no link before the last name and none at it, the given path already meets HeldFolder's
    // rule, and the system needn't be asked for another.
    if (path_has_no_link && !redirected)
        return {std::move(handle), path};
    std::wstring held_path = final_path(handle.get());
    // The path must name the folder held, or the paths below it would lead elsewhere.
    if (entry_at(held_path, false).id != id_of(info))
        throw FileSystemError(changed_reason());
    return {std::move(handle), std::move(held_path)};
}

// Changes this one attribute and keeps the others: 0x21 (archive and read-only) becomes 0x20 when
// cleared. Nothing is written if the attribute already stands as wanted.
void set_read_only(const std::wstring& path, bool read_only) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw_system_error();
    const DWORD wanted =
        read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (wanted != attributes && !SetFileAttributesW(path.c_str(), wanted))
        throw_system_error();
}

// The null argument leaves the creation time as it is. The backup flag lets this open folders too,
// which set_stamp relies on.
void set_times(const std::wstring& path, const Stamp& stamp) {
    const WinHandle handle(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid())
        throw_system_error();
    const FILETIME accessed = file_time(stamp.accessed);
    const FILETIME modified = file_time(stamp.modified);
    if (!SetFileTime(handle.get(), nullptr, &accessed, &modified))
        throw_system_error();
}

// What shows that a file changed: its size and its last write and change times.
struct FileState {
    LARGE_INTEGER size{};
    LARGE_INTEGER written{};
    // On NTFS this also moves when attributes or times are set, so a write whose modification time
    // was put back afterwards still shows.
    LARGE_INTEGER changed{};
    friend bool operator==(const FileState& a, const FileState& b) {
        return a.size.QuadPart == b.size.QuadPart && a.written.QuadPart == b.written.QuadPart &&
               a.changed.QuadPart == b.changed.QuadPart;
    }
};

// Reads from an open handle, so the states before and after a copy are those of one file, even if
// its name has meanwhile gone to another.
FileState state_of(HANDLE file) {
    FILE_BASIC_INFO basic{};
    FileState state;
    if (!GetFileSizeEx(file, &state.size) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        throw_system_error();
    state.written = basic.LastWriteTime;
    state.changed = basic.ChangeTime;
    return state;
}

DWORD CALLBACK report_copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                                    DWORD reason, HANDLE, HANDLE, LPVOID) {
    // The system also calls when a stream of the file begins; only finished pieces count as
    // progress.
    if (reason == CALLBACK_CHUNK_FINISHED)
        copy_progress();
    return PROGRESS_CONTINUE;
}

// Puts a file's data on disk.
void flush(const std::wstring& path) {
    // FlushFileBuffers needs a handle with write access, which the system refuses for a read-only
    // file. Callers must flush before that attribute is set, or clear it first.
    const WinHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid() || !FlushFileBuffers(file.get()))
        throw_system_error();
}

} // namespace

struct Folder::Handle {
    HeldFolder folder;
    const std::wstring& path() const noexcept { return folder.path; }
};

bool Folder::is_open() const noexcept {
    return bool(m_handle);
}

Folder Folder::open(const QString& path) {
    observe(FileCall::Open, path);
    // Links are followed, and the path may contain some on the way, so hold_folder asks the system
    // for the held path. The caller's path, cleaned, is kept beside it.
    return Folder(std::make_unique<Handle>(Handle{hold_folder(long_path(path), true, false)}),
                  QDir::cleanPath(path));
}

Folder Folder::open_folder(const NativeName& name, bool follow_links) const {
    observe(FileCall::OpenFolder, m_path, name);
    // The held path above has no link, so only the last name needs checking. With follow_links
    // false, a link or junction at name makes this throw.
    return Folder(
        std::make_unique<Handle>(Handle{hold_folder(child(handle().path(), name), follow_links, true)}),
        path_of(name));
}

Folder Folder::open_parent() const {
    observe(FileCall::OpenParent, m_path);
    // The held path has no link on the way: its parent is the folder above.
    std::wstring native = handle().path();
    // Cuts off the last name: "\\?\C:\a\b" gives "\\?\C:\a", and "\\?\C:\a" gives "\\?\C:", which
    // gets its backslash back below. For "\\?\C:\" the separator is the last character, nothing is
    // cut, and a volume's root is its own parent.
    const std::size_t separator = native.find_last_of(L'\\');
    if (separator != std::wstring::npos && separator + 1 < native.size())
        native.resize(separator);
    // "\\?\C:" names the volume, not its root folder.
    if (!native.empty() && native.back() == L':')
        native += L'\\';
    return Folder(std::make_unique<Handle>(Handle{hold_folder(native, true, true)}),
                  QDir::cleanPath(m_path + QStringLiteral("/..")));
}

EntryInfo Folder::info() const {
    observe(FileCall::Info, m_path);
    // Asks the held handle rather than the path. The handle is past any link, so link is false
    // even for a folder that was opened through one.
    return entry_of(information(handle().folder.handle.get()), false, true);
}

// Taken from the held handle. On NTFS a folder's last write time moves when entries are added,
// removed or renamed in it. This call isn't shown to the shim.
FolderVersion Folder::version() const {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle().folder.handle.get(), FileBasicInfo, &basic, sizeof basic))
        throw_system_error();
    return {basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

EntryInfo Folder::entry_info(const NativeName& name, bool follow_links) const {
    observe(FileCall::EntryInfo, m_path, name);
    return entry_at(child(handle().path(), name), follow_links);
}

// Gives names alone, in the order the file system returns them; nothing is sorted. FindExInfoBasic
// spares the system looking up short names.
std::vector<NativeName> Folder::list() const {
    observe(FileCall::List, m_path);
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileExW(child(handle().path(), QStringLiteral("*")).c_str(), FindExInfoBasic,
                                         &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        throw_system_error();
    std::vector<NativeName> names;
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns false both at the end and on a failure; only the code tells them
    // apart. It is read before FindClose can change it, and a listing that broke off throws
    // instead of returning part of the names.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        throw FileSystemError(qt_error_string(int(error)));
    return names;
}

QByteArray Folder::read_file(const NativeName& name) const {
    observe(FileCall::ReadFile, m_path, name);
    // Shares reading only: the open fails while someone has the file open for writing.
    const WinHandle file(CreateFileW(child(handle().path(), name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw_system_error();
    // Refuses pipes and devices, which have no fixed size and could keep a read waiting.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        throw FileSystemError(not_a_file_reason());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        throw_system_error();
    // Checked before memory is reserved for the content.
    if (size.QuadPart > MAX_READ_FILE_SIZE)
        throw FileSystemError(too_large_reason());
    QByteArray bytes;
    bytes.reserve(qsizetype(size.QuadPart) + 1);
    char buffer[1 << 16];
    // Reads until the system gives no more bytes; the size found above only sets the reservation.
    // That is why the limit is checked again with each piece.
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            throw_system_error();
        if (got == 0)
            return bytes;
        // The file grows while it is read.
        if (bytes.size() + qsizetype(got) > MAX_READ_FILE_SIZE)
            throw FileSystemError(too_large_reason());
        bytes.append(buffer, qsizetype(got));
    }
}

void Folder::copy_file(const NativeName& name, const Folder& target, const NativeName& target_name) const {
    observe(FileCall::CopyIn, m_path, name, target.m_path, target_name);
    const std::wstring from = child(handle().path(), name);
    const std::wstring to = child(target.handle().path(), target_name);
    // Follows a link, so the copy gets the target's content and stamp. The stamp is read before
    // the copy, as reading the content may move the access time.
    const EntryInfo source = entry_at(from, true);
    if (source.kind != EntryKind::File)
        throw FileSystemError(not_a_file_reason());
    // Held open without hindering anyone, to see whether the file changes during the copy.
    const WinHandle watched(
        CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!watched.valid())
        throw_system_error();
    const FileState before = state_of(watched.get());
    // Through a temporary name: under its own name a file is only ever complete, with its
    // times and attributes. CopyFileExW carries the content, the attributes and the
    // modification time.
    std::wstring temporary;
    BOOL copied = FALSE;
    // A name already in use makes the copy fail instead of overwriting, and the loop tries
    // another; any other error ends it.
    do {
        temporary = child(target.handle().path(), random_temporary_name());
        copied = CopyFileExW(from.c_str(), temporary.c_str(), report_copy_progress, nullptr, nullptr,
                             COPY_FILE_FAIL_IF_EXISTS);
    } while (!copied && GetLastError() == ERROR_FILE_EXISTS);
    if (!copied)
        throw_system_error();
    try {
        // Compared once the copy is complete: a difference means the copy may mix old and new
        // content, so it is given up.
        if (state_of(watched.get()) != before)
            throw FileSystemError(changed_while_copied_reason());
        // The copy inherits the source's read-only attribute, which would keep flush from opening
        // it for writing. It is put back as the last step before the move.
        set_read_only(temporary, false);
        flush(temporary);
        set_times(temporary, source.stamp);
        set_read_only(temporary, source.stamp.read_only);
        // Without MOVEFILE_REPLACE_EXISTING, an entry that already has the target name makes this
        // fail and stays as it is.
        if (!MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
            throw_system_error();
    } catch (const FileSystemError&) {
        // DeleteFileW refuses a read-only file, so the attributes are reset first. Both results
        // are ignored, so that the caller gets the error that led here.
        SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temporary.c_str());
        throw;
    }
}

// Calls produce once, with a writer that it may call for any number of pieces; they land in the
// file in the order given. The caller gets the temporary name and has to rename the file.
NativeName Folder::write_temporary_file(const std::function<void(const PieceWriter&)>& produce,
                                        const Stamp& permissions) const {
    observe(FileCall::WriteFile, m_path);
    NativeName name;
    std::wstring path;
    HANDLE created = INVALID_HANDLE_VALUE;
    do {
        name = random_temporary_name();
        path = child(handle().path(), name);
        // CREATE_NEW refuses a name in use, and the loop then draws another. Sharing nothing keeps
        // others from opening the file while it is incomplete.
        created =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    } while (created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS);
    WinHandle file(created);
    if (!file.valid())
        throw_system_error();
    try {
        produce([&](QByteArrayView piece) {
            const char* data = piece.data();
            qsizetype left = piece.size();
            while (left > 0) {
                DWORD written = 0;
                // WriteFile takes a 32-bit count, so large pieces are split: 2.5 GiB goes out as
                // 1, 1 and 0.5 GiB. An empty piece writes nothing.
                const DWORD chunk = DWORD(std::min<qsizetype>(left, 1 << 30));
                if (!WriteFile(file.get(), data, chunk, &written, nullptr))
                    throw_system_error();
                // Moves on by what was written, not by what was asked, so a short write continues
                // where it stopped.
                data += written;
                left -= written;
            }
        });
        // Flushed before a read-only attribute would keep sync_file from opening it for writing.
        if (!FlushFileBuffers(file.get()))
            throw_system_error();
        // Closed explicitly, so that a failure here is reported and the caller can rename the
        // file, which the open handle would prevent.
        file.close();
        set_read_only(path, permissions.read_only);
    } catch (...) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        throw;
    }
    // Told only once the file is flushed, closed and has its attribute.
    if (FileSystemShim* installed = shim())
        installed->written(m_path, name);
    return name;
}

Stamp new_file_permissions() {
    return {};
}

// Looks at the read-only attribute alone; access rights and other programs' locks show only when
// the file is opened. The error is the one the system gives for writing to a read-only file.
void Folder::check_file_writable(const NativeName& name) const {
    observe(FileCall::CheckWritable, m_path, name);
    const DWORD attributes = GetFileAttributesW(child(handle().path(), name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw_system_error();
    if (attributes & FILE_ATTRIBUTE_READONLY)
        throw FileSystemError(qt_error_string(ERROR_ACCESS_DENIED));
}

// The file must not be read-only, since flush opens it for writing.
void Folder::sync_file(const NativeName& name) const {
    observe(FileCall::SyncFile, m_path, name);
    flush(child(handle().path(), name));
}

void Folder::sync_contents() const {
    observe(FileCall::SyncContents, m_path);
    // Each file was flushed by copy_file before it took its name, each rename written through.
}

namespace file_system_detail {

bool sync_contents_flushes_files() noexcept {
    // A volume's flush needs an administrator: each file is flushed on its own.
    return false;
}

} // namespace file_system_detail

void Folder::sync() const {
    observe(FileCall::SyncFolder, m_path);
    // Renames are written through (MOVEFILE_WRITE_THROUGH) before they return.
}

// Fails if the name is taken, by a folder as well, so success means that this call made it.
void Folder::make_folder(const NativeName& name) const {
    observe(FileCall::MakeFolder, m_path, name);
    if (!CreateDirectoryW(child(handle().path(), name).c_str(), nullptr))
        throw_system_error();
}

void Folder::set_stamp(const Stamp& stamp) const {
    observe(FileCall::SetStamp, m_path);
    // Times first: once the read-only attribute is set, they can't be changed.
    set_times(handle().path(), stamp);
    // Goes through the public method, so the shim sees SetPermissions after SetStamp and can fail
    // either step; if it fails this one, the times are already set.
    set_permissions(stamp);
}

std::optional<Stamp> Folder::allow_writing() const {
    observe(FileCall::AllowWriting, m_path);
    // A folder's read-only attribute does not stop files from being made in it.
    return std::nullopt;
}

void Folder::set_permissions(const Stamp& stamp) const {
    observe(FileCall::SetPermissions, m_path);
    set_read_only(handle().path(), stamp.read_only);
}

// A file at the new name is replaced; a folder there makes the call fail.
void Folder::rename(const NativeName& from, const NativeName& to) const {
    observe(FileCall::Rename, m_path, from, m_path, to);
    if (!MoveFileExW(child(handle().path(), from).c_str(), child(handle().path(), to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw_system_error();
}

// Unlike rename, fails if the target name is taken. Without MOVEFILE_COPY_ALLOWED, a move to
// another volume fails too, rather than turning into a copy.
void Folder::move_to(const NativeName& from, const Folder& target, const NativeName& to) const {
    observe(FileCall::MoveTo, m_path, from, target.m_path, to);
    if (!MoveFileExW(child(handle().path(), from).c_str(), child(target.handle().path(), to).c_str(),
                     MOVEFILE_WRITE_THROUGH))
        throw_system_error();
}

void Folder::remove_file(const NativeName& name) const {
    observe(FileCall::RemoveFile, m_path, name);
    const std::wstring path = child(handle().path(), name);
    // If the attributes can't be read, the entry is treated as a file, and the error of
    // DeleteFileW is the one thrown.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The system refuses to delete a read-only entry.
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
    observe(FileCall::RemoveTree, m_path, name);
    // Looked at without following: a link to a folder is removed itself, and its target's content
    // stays.
    const EntryInfo top = entry_info(name, false);
    if (top.kind != EntryKind::Folder || top.link) {
        remove_file(name);
        return;
    }
    // A stack in place of recursion, so depth costs no call stack. Each folder is met twice: first
    // it is listed, its files removed and its subfolders pushed; then, when those are gone, it is
    // removed. For a with file f and subfolder b: f goes, b is pushed, b is listed and removed,
    // then a.
    std::vector<std::pair<std::wstring, bool>> pending{{child(handle().path(), name), false}};
    while (!pending.empty()) {
        // A copy, not a reference: pop_back destroys the element, and push_back may move the
        // vector's storage while path is still in use.
        auto [path, listed] = pending.back();
        if (listed) {
            pending.pop_back();
            set_read_only(path, false);
            if (!RemoveDirectoryW(path.c_str()))
                throw_system_error();
            continue;
        }
        // Marked before the subfolders are pushed, while this folder is still at the back.
        pending.back().second = true;
        // Held without following, so a folder replaced by a link since it was listed is refused.
        // The handle shares no deletion and must be closed before RemoveDirectoryW; it is, as the
        // object goes at the end of this round.
        const Folder folder(std::make_unique<Handle>(Handle{hold_folder(path, false, true)}), QString());
        for (const NativeName& entry : folder.list()) {
            const EntryInfo info = folder.entry_info(entry, false);
            if (info.kind == EntryKind::Folder && !info.link)
                pending.push_back({child(path, entry), false});
            else
                folder.remove_file(entry);
        }
    }
}

} // namespace lumivo
