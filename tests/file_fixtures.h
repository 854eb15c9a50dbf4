#pragma once

// What a copy must carry over, set and read in each system's own terms: nanosecond times and
// permission bits on Unix; times in 100 ns steps and the read-only attribute on Windows.
// Also symbolic links, which Qt makes only on Unix (QFile::link makes a shortcut file on
// Windows), and the files most tests write and read back.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#ifdef Q_OS_WIN
#include <string>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_fixtures {

// Writes content to path, making the folders above it; a failure fails the test.
inline void write_file(const QString& path, const QByteArray& content) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// The content of the file at path; a file that can't be read gives a marker that no expected
// content equals, so a missing file is never taken for an empty one.
inline QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A language file with one string element of id "s" and the text "Alt".
inline QByteArray language_file() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<language>\n  <strings>\n"
           "    <string id=\"s\" text=\"Alt\"/>\n  </strings>\n</language>\n";
}

// The smallest language file, with the prolog (declaration, document type) and the attributes
// of its one string element of id "a" that a test puts in: for input that tries the reader.
inline QByteArray language_file(const QByteArray& prolog, const QByteArray& string_attributes) {
    return prolog + "<lang><strings><string id=\"a\"" + string_attributes + "/></strings></lang>";
}

#ifdef Q_OS_WIN
inline std::wstring native_path(const QString& path) {
    return L"\\\\?\\" +
           QDir::toNativeSeparators(QDir::cleanPath(QDir().absoluteFilePath(path))).toStdWString();
}
#endif

// A symbolic link at path to target (relative to the link's folder or absolute); false when
// this system makes none here: Windows without the privilege for it, or Wine, which reports
// success and makes nothing.
inline bool make_link(const QString& target, const QString& path) {
#ifdef Q_OS_WIN
    const QString resolved = QDir(QFileInfo(path).absolutePath()).absoluteFilePath(target);
    constexpr DWORD allow_unprivileged = 0x2;
    const DWORD flags = (QFileInfo(resolved).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | allow_unprivileged;
    if (!CreateSymbolicLinkW(native_path(path).c_str(),
                             reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                             flags))
        return false;
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
#endif
}

// Gives the entry at path the permissions of a Unix mode such as 0755; on Windows, an entry
// without the owner-write bit gets the read-only attribute, any other loses it.
inline bool set_mode(const QString& path, unsigned mode) {
#ifdef Q_OS_WIN
    const std::wstring native = native_path(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    const DWORD read_only = (mode & 0200) ? 0 : FILE_ATTRIBUTE_READONLY;
    return attributes != INVALID_FILE_ATTRIBUTES &&
           SetFileAttributesW(native.c_str(), (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) | read_only);
#else
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
#endif
}

// Gives the entry at path (not following a link) the index-th of a series of distinct times,
// far enough in the past to be told apart from now and below a millisecond apart, and the
// permissions of a Unix mode such as 0755; on Windows an entry without the owner-write bit
// gets the read-only attribute.
inline bool set_stamp(const QString& path, qsizetype index, unsigned mode) {
#ifdef Q_OS_WIN
    // 100 ns steps since 1601; the last digits differ below a millisecond.
    const quint64 accessed =
        131000000000000000ull + quint64(index) * 10000000000ull + 1234567 + quint64(index);
    const quint64 modified =
        130000000000000000ull + quint64(index) * 10000000000ull + 7654321 - quint64(index);
    const FILETIME access_time{DWORD(accessed), DWORD(accessed >> 32)};
    const FILETIME write_time{DWORD(modified), DWORD(modified >> 32)};
    // A read-only entry takes no new times.
    if (!set_mode(path, 0700))
        return false;
    const HANDLE handle =
        CreateFileW(native_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool timed = SetFileTime(handle, nullptr, &access_time, &write_time);
    CloseHandle(handle);
    return timed && set_mode(path, mode);
#else
    const timespec times[2] = {{1500000000 + index * 1000, 123456789 + index},
                               {1400000000 + index * 1000, 987654321 - index}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
           set_mode(path, mode);
#endif
}

enum class AccessTime { Shown, Left };

// What a copy must keep of the entry at path, readable in a failure message; taken without
// reading the entry or following a link.
inline QString describe(const QString& path, AccessTime access = AccessTime::Shown) {
#ifdef Q_OS_WIN
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(native_path(path).c_str(), GetFileExInfoStandard, &data))
        return QStringLiteral("missing");
    const auto ticks = [](const FILETIME& time) {
        return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const QString kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? QStringLiteral("link")
                         : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? QStringLiteral("folder")
                                                                                : QStringLiteral("file");
    const QString permissions = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                                    ? QStringLiteral("read-only")
                                    : QStringLiteral("writable");
    const QString accessed = QString::number(ticks(data.ftLastAccessTime));
    const QString modified = QString::number(ticks(data.ftLastWriteTime));
#else
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    const QString kind = S_ISLNK(info.st_mode)   ? QStringLiteral("link")
                         : S_ISDIR(info.st_mode) ? QStringLiteral("folder")
                                                 : QStringLiteral("file");
    const QString permissions = QString::number(info.st_mode & 07777, 8);
    const auto text = [](const timespec& time) {
        return QStringLiteral("%1.%2").arg(time.tv_sec).arg(time.tv_nsec, 9, 10, QLatin1Char('0'));
    };
    const QString accessed = text(info.st_atim);
    const QString modified = text(info.st_mtim);
#endif
    return access == AccessTime::Shown
               ? QStringLiteral("%1 %2 accessed %3 modified %4").arg(kind, permissions, accessed, modified)
               : QStringLiteral("%1 %2 modified %3").arg(kind, permissions, modified);
}

// Paths of every entry below root, relative to it and sorted; links are listed, not entered.
inline QStringList entries_under(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

#ifdef Q_OS_WIN
// Whether the program runs under Wine, which lets a folder be renamed while a folder below
// it is open; Windows refuses that.
inline bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

} // namespace file_fixtures

#define LUMIVO_NO_LINKS_REASON                                                                               \
    "symbolic links can't be made here (Windows without the privilege for them, or Wine)"

// Makes a symbolic link for a test, or ends the test: as a skip where the system makes none.
#ifdef Q_OS_WIN
#define LUMIVO_MAKE_LINK(target, path)                                                                       \
    do {                                                                                                     \
        if (!file_fixtures::make_link(target, path))                                                         \
            QSKIP(LUMIVO_NO_LINKS_REASON);                                                                   \
    } while (false)
#else
#define LUMIVO_MAKE_LINK(target, path) QVERIFY(file_fixtures::make_link(target, path))
#endif
