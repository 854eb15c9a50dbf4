#pragma once

#include "fs/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/types.h>
#include <time.h>
#endif

namespace lumivo {

// A name inside a folder as the file system spells it: bytes on Unix, UTF-16 on Windows.
// Names travel in this form, so a name that is no valid text is still found again.
#ifdef Q_OS_WIN
using NativeName = QString;
#else
using NativeName = QByteArray;
#endif

[[nodiscard]] NativeName native_name(const QString& text);
// The name as text, when it is text exactly (valid UTF-8 on Unix); nothing otherwise.
[[nodiscard]] std::optional<QString> name_text(const NativeName& name);
// The name for a message; bytes that are no text show as replacement characters.
[[nodiscard]] QString display_name(const NativeName& name);

// Which file or folder an entry is, whatever path leads to it.
struct FileId {
    quint64 device = 0;
    quint64 file = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
inline size_t qHash(const FileId& id, size_t seed = 0) noexcept {
    return qHashMulti(seed, id.device, id.file);
}

enum class EntryKind { File, Folder, Other };

// The times and permissions that a copy carries over.
struct Stamp {
#ifdef Q_OS_WIN
    // The system's own 100 ns steps since 1601 (FILETIME), so that a copy keeps them all.
    quint64 accessed = 0;
    quint64 modified = 0;
    bool read_only = false;
#else
    timespec accessed{};
    timespec modified{};
    mode_t mode = 0;
#endif
};

// What moves when entries are made, renamed or removed in a folder: its modification and
// change times, in the system's own steps.
struct FolderVersion {
    qint64 modified = 0;
    qint64 changed = 0;
    friend bool operator==(const FolderVersion&, const FolderVersion&) = default;
};

struct EntryInfo {
    EntryKind kind = EntryKind::Other;
    // Whether the entry itself is a symbolic link (on Windows also a junction).
    bool link = false;
    FileId id;
    Stamp stamp;
};

// An open folder. Everything below it is reached by names relative to it, never by a
// path, so a tree of any depth works and a name of any bytes is found again. On Windows
// the names are joined to the folder's path, which leads through no link and which the
// open folder keeps: neither it nor a folder above it can be renamed while it is open.
class Folder {
public:
    // Opens the folder at path, following links.
    [[nodiscard]] static Folder open(const QString& path);

    Folder();
    ~Folder();
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;

    [[nodiscard]] bool is_open() const noexcept;
    // The same open folder once more, for work that outlives this one: it stays open while
    // either lives. Costs no call to the system.
    [[nodiscard]] Folder share() const { return Folder(m_handle, m_path); }
    // Whether both are one open folder (one of them made by share()).
    [[nodiscard]] bool shares_handle_with(const Folder& other) const noexcept {
        return m_handle && m_handle == other.m_handle;
    }
    // The same open folder once more, its path (and the paths below it) shown as path in
    // messages and to a shim: for a folder about to take that name, so that what is told of
    // it names the place where the user will find it.
    [[nodiscard]] Folder shown_as(const QString& path) const { return Folder(m_handle, path); }
    // The folder's path for messages.
    [[nodiscard]] const QString& path() const noexcept { return m_path; }
    [[nodiscard]] QString path_of(const NativeName& name) const;

    // A folder inside this one; with follow_links false, a link is refused.
    [[nodiscard]] Folder open_folder(const NativeName& name, bool follow_links) const;
    // The folder above this one, as the file system sees it (not back through a link).
    [[nodiscard]] Folder open_parent() const;
    [[nodiscard]] EntryInfo info() const;
    [[nodiscard]] FolderVersion version() const;
    [[nodiscard]] EntryInfo entry_info(const NativeName& name, bool follow_links) const;
    // Names of every entry in file-system order, "." and ".." left out.
    [[nodiscard]] std::vector<NativeName> list() const;

    // The whole content of a regular file (links followed); anything else fails, and so does
    // a file above MAX_READ_FILE_SIZE, unread.
    [[nodiscard]] QByteArray read_file(const NativeName& name) const;
    // Copies a regular file (links followed) into target under target_name, which must not
    // exist, with its times and permissions. Holes that the file system reports stay holes. A
    // file whose size or modification time changed while it was copied fails, as does every
    // other failed copy, removing what it wrote (what can't be removed stays). The copy's data
    // is not flushed: see sync_contents. target_name may show the file before it is complete
    // (on Windows it takes the name only then): copy only into a folder that no one takes for
    // complete before it is renamed, once every copy into it has succeeded.
    void copy_file(const NativeName& name, const Folder& target, const NativeName& target_name) const;
    // Writes bytes to a new file of a fresh temporary name (see is_temporary_name) with the
    // given permissions; returns the name. Its data is on its way to disk: sync_file waits
    // for it. A failed write leaves nothing behind.
    [[nodiscard]] NativeName write_temporary_file(const QByteArray& bytes, const Stamp& permissions) const;
    // The same for content made piece by piece: produce hands each piece to the writer it
    // is given, so that the whole content is never held at once. What produce throws
    // removes the file and goes on to the caller.
    using PieceWriter = std::function<void(QByteArrayView)>;
    [[nodiscard]] NativeName write_temporary_file(const std::function<void(const PieceWriter&)>& produce,
                                                  const Stamp& permissions) const;
    // Replaces the file name (or creates it) with what produce makes, atomically and durably
    // (see FileReplacements, here for one file), with the given permissions.
    void replace_file(const NativeName& name, const std::function<void(const PieceWriter&)>& produce,
                      const Stamp& permissions) const;
    // Fails, with the system's reason, unless the running user may replace the file's content:
    // its owner-write bit (which root would otherwise ignore) and the user's own access, which
    // also fails for an immutable file or a read-only file system. Links are followed.
    void check_file_writable(const NativeName& name) const;

    // Puts a file's data on disk (links followed).
    void sync_file(const NativeName& name) const;
    // Puts the data of every file and folder written below this folder on disk, so that a
    // name given to them afterwards never shows what a power cut left half-written.
    void sync_contents() const;
    // Puts this folder's own entries (names made, renamed or removed in it) on disk.
    void sync() const;

    // Creates a folder that only its owner may use until set_stamp finishes it.
    void make_folder(const NativeName& name) const;
    // Sets this folder's times, then its permissions (which may forbid further writing).
    void set_stamp(const Stamp& stamp) const;
    // Lets the owner write into this folder when its permissions forbid it; gives the old
    // permissions to hand back to set_permissions, or nothing when nothing changed.
    [[nodiscard]] std::optional<Stamp> allow_writing() const;
    void set_permissions(const Stamp& stamp) const;

    // Renames from over to, replacing a file of that name; see sync for the rename's own durability.
    void rename(const NativeName& from, const NativeName& to) const;
    // Renames a folder entry to a name in another folder; fails when that name is taken.
    void move_to(const NativeName& from, const Folder& target, const NativeName& to) const;
    void remove_file(const NativeName& name) const;
    // Removes a folder with everything below it, entering no link (links are removed as
    // entries). The folders' own permissions are lifted as needed.
    void remove_tree(const NativeName& name) const;

private:
    struct Handle;
    Folder(std::shared_ptr<const Handle> handle, QString path);
    // The open handle; a folder that is not open fails every operation.
    [[nodiscard]] const Handle& handle() const;

    std::shared_ptr<const Handle> m_handle;
    QString m_path;
};

// When FileReplacements puts its files on disk.
enum class ReplacementFlush {
    // In commit: each file is the new one on disk once commit has returned.
    InCommit,
    // For files of a tree that takes its name only after one flush of all of it (a copy under
    // the name of an unfinished one, Folder::sync_contents before its rename): where that flush
    // waits for every file written (Linux), commit only renames, so each file is still the old or
    // the complete new one, and the tree's flush puts the new ones on disk before any name
    // shows them. Elsewhere as InCommit.
    BeforeTreeIsNamed,
};

// Replaces files atomically and durably, in one folder or in several: each new content is
// written to a temporary file; commit puts all of them on disk, renames each over the file it
// replaces in the order they were added, and then flushes the entries of each folder that
// renamed. So each file is the old or the complete new one whatever happens, and all are the
// new ones once commit has returned. Where the system has a flush of a whole file system that
// waits for every file written on it (Linux), one such flush per file system serves all of
// them; elsewhere each file is flushed, all before the first rename, so that their writes
// overlap (with ReplacementFlush::BeforeTreeIsNamed the flushes are left to the tree's own).
// The pending replacements hold names and open folders, never the contents: the caller
// commits before they grow without bound (pending_files, pending_folders).
class FileReplacements {
public:
    explicit FileReplacements(ReplacementFlush flush = ReplacementFlush::InCommit) : m_flush(flush) {}
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;
    ~FileReplacements() { abandon(); }

    // Writes what is to replace name in folder, which stays open here until the replacement is
    // carried out or abandoned. A failure leaves nothing behind.
    void add(const Folder& folder, const NativeName& name,
             const std::function<void(const Folder::PieceWriter&)>& produce, const Stamp& permissions);
    void add(const Folder& folder, const NativeName& name, const QByteArray& bytes, const Stamp& permissions);
    // Carries out the replacements. A failure of a flush or rename throws Error with
    // context(path of the file) before the reason, and one of a folder's flush (or of the
    // flush of its file system) with context(path of the folder); files renamed before it stay
    // renamed, the others pending. Without a context the FileSystemError goes on as it is.
    void commit(const std::function<QString(const QString& path)>& context = {});
    // Removes the temporary files of replacements not carried out (one that can't be removed
    // is a leftover that the next sweep of the folder removes).
    void abandon() noexcept;

    [[nodiscard]] std::size_t pending_files() const noexcept { return m_pending.size(); }
    [[nodiscard]] std::size_t pending_folders() const noexcept { return m_folders.size(); }

private:
    struct Replacement {
        std::size_t folder;
        NativeName temporary;
        NativeName target;
    };
    [[nodiscard]] std::size_t folder_index(const Folder& folder);

    ReplacementFlush m_flush;
    // The folders of the pending replacements, each once, in the order they were first added.
    std::vector<Folder> m_folders;
    std::vector<Replacement> m_pending;
};

// The largest file read_file reads: far above any language or overlay file, so that no
// read is unbounded. A larger file is refused unread.
inline constexpr qint64 MAX_READ_FILE_SIZE = qint64(256) << 20;

// Why read_file and copy_file refuse an entry that is no regular file (a fifo, a device).
[[nodiscard]] QString not_a_file_reason();
// Why read_file refuses a file above MAX_READ_FILE_SIZE.
[[nodiscard]] QString too_large_reason();

// The line end of text files on this system.
#ifdef Q_OS_WIN
inline constexpr QByteArrayView TEXT_LINE_END = "\r\n";
#else
inline constexpr QByteArrayView TEXT_LINE_END = "\n";
#endif

// The permissions a new file gets by default (on Unix what the umask leaves of 0666).
[[nodiscard]] Stamp new_file_permissions();

// Each call of a Folder operation, as a shim sees it: which operation, in which folder (its
// path()), on which name, and for a rename or move the name it gives and the folder of that.
enum class FileCall {
    Open,
    OpenFolder,
    OpenParent,
    Info,
    EntryInfo,
    List,
    ReadFile,
    CopyIn,
    WriteFile,
    CheckWritable,
    SyncFile,
    SyncContents,
    SyncFolder,
    MakeFolder,
    SetStamp,
    AllowWriting,
    SetPermissions,
    Rename,
    MoveTo,
    RemoveFile,
    RemoveTree,
};

struct FileCallRecord {
    FileCall call = FileCall::Open;
    QString folder;
    NativeName name;
    QString to_folder;
    NativeName to_name;
};

// Sees every Folder operation before it runs, and may fail it by throwing FileSystemError:
// so a test records what a piece of work does to the disk, in order, or fails any one of
// its calls with the reason a full or failing disk gives.
class FileSystemShim {
public:
    virtual ~FileSystemShim() = default;
    virtual void before(const FileCallRecord& call) = 0;
    // The name that write_temporary_file gave the file it wrote in folder.
    virtual void written(const QString& folder, const NativeName& name) = 0;
};

// Puts shim in front of every Folder operation while it lives; one at a time.
class ScopedFileSystemShim {
public:
    explicit ScopedFileSystemShim(FileSystemShim& shim);
    ~ScopedFileSystemShim();
    ScopedFileSystemShim(const ScopedFileSystemShim&) = delete;
    ScopedFileSystemShim& operator=(const ScopedFileSystemShim&) = delete;
};

// For tests: called in copy_file after each piece of a file's content is copied, so that a
// test can change the file in the middle of its copy. Empty (the default) calls nothing.
void set_copy_progress_hook(std::function<void()> hook);

// Whether name is one this program gives its temporary files: ".lumivo-" and eight
// characters of 0-9 and a-z, then ".tmp".
[[nodiscard]] bool is_temporary_name(const NativeName& name);

// Removes name from folder when it is a temporary file that a write of ours cut short (a
// kill, a power cut) left there: a regular file, no link, of a temporary name. Says whether
// it was one; one that can't be removed stays for the next time.
bool remove_if_leftover(const Folder& folder, const NativeName& name);

// The ids of the folder and of every folder above it, up to the file system's root.
[[nodiscard]] QSet<FileId> folder_and_above(const Folder& folder);

// The ids of the folder and of every folder below it, entering no link. A folder that can't
// be opened or listed counts, what lies below it does not.
[[nodiscard]] QSet<FileId> folder_and_below(Folder folder);

// The folders from a root down to the current one, each opened relative to the one above.
// Only the deepest few stay open, so a tree of any depth costs a bounded number of handles;
// going back up reopens a folder through ".." when that is the same folder, or else by
// its names from the nearest open folder above.
class FolderPath {
public:
    explicit FolderPath(Folder root);

    [[nodiscard]] qsizetype depth() const noexcept { return qsizetype(m_levels.size()) - 1; }
    [[nodiscard]] const Folder& current() const { return m_levels.back().folder; }

    // Enters the folder name of the current one.
    void enter(const NativeName& name, bool follow_links);
    // Goes back to the folder above; never leaves the root.
    void leave();

private:
    struct Level {
        NativeName name;
        bool follow_links = false;
        FileId id;
        Folder folder;
    };
    void reopen_current();

    std::vector<Level> m_levels;
};

} // namespace lumivo
