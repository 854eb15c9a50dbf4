/*
 * Gives the benchmarks one set of functions over two bodies, Windows or POSIX, picked by Q_OS_WIN:
 * memory figures of the running process, a tree copy by the system's own tool, and ways to force
 * written data to disk. The functions share no state and can be called in any order. Copies, file
 * flushes and replacements that fail end the program through qFatal, so a benchmark never reports
 * a time for work that was not done.
 */
#include "bench_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#ifdef Q_OS_WIN
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace lumivo {

#ifdef Q_OS_WIN

std::size_t heap_in_use() {
    std::size_t used = 0;
    // The entry must start zeroed: a null position tells _heapwalk to begin at the first block,
    // and each call then moves it on. The walk stops at the first status besides _HEAPOK, which is
    // normally the end of the heap.
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            used += entry._size;
    return used;
}

std::size_t resident_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

std::size_t peak_resident_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

// Names only the switches that decide what is copied; the copy below also passes ones that turn
// off retries and quiet the output.
const char* system_tree_copy_name() {
    return "robocopy /E /COPY:DAT /DCOPY:DAT";
}

void copy_tree_with_system_tool(const QString& source, const QString& target) {
    // robocopy's exit codes below 8 all mean that every file was copied.
    const int code =
        QProcess::execute(QStringLiteral("robocopy"),
                          {QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                           QStringLiteral("/E"), QStringLiteral("/COPY:DAT"), QStringLiteral("/DCOPY:DAT"),
                           QStringLiteral("/R:0"), QStringLiteral("/NJH"), QStringLiteral("/NJS"),
                           QStringLiteral("/NFL"), QStringLiteral("/NDL"), QStringLiteral("/NP")});
    // QProcess::execute gives a negative code when the tool cannot start or crashes, so testing
    // for 8 and above alone would let that pass: -2 ends the program, while 1 (files copied) goes
    // on.
    if (code < 0 || code >= 8)
        qFatal("robocopy failed with exit code %d", code);
}

void flush_file_system() {
    // Flushing a whole volume needs an administrator; without one the rounds run with the
    // writes still cached, as an ordinary user's export does.
    const QString volume = QStringLiteral("\\\\.\\") + QDir::tempPath().left(2);
    // The path ends without a backslash: a temporary folder under C:/ gives \\.\C:, which opens
    // the volume itself and not its root folder.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(volume.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

void replace_file_durably(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".floor");
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temporary).utf16()),
                    GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        qFatal("cannot create %s", qPrintable(temporary));
    DWORD written = 0;
    const bool complete = WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
                          written == DWORD(bytes.size()) && FlushFileBuffers(handle);
    // The handle was opened with no sharing, so it has to be closed before the move, which would
    // otherwise be refused.
    CloseHandle(handle);
    if (!complete ||
        !MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temporary).utf16()),
                     reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        qFatal("cannot replace %s", qPrintable(path));
}

void sync_files(const QStringList& paths) {
    for (const QString& path : paths)
        sync_file(path);
}

void sync_file(const QString& path) {
    // FlushFileBuffers needs a handle with write access, hence ReadWrite, which leaves the content
    // as it is.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) ||
        !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        qFatal("cannot flush %s", qPrintable(path));
}

#else

// Large blocks live in their own mappings, which uordblks leaves out, so those are added.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

namespace {

// A figure of /proc/self/status in bytes. Its high-water mark starts anew with the program,
// unlike getrusage's, which a child started by a large process inherits.
std::size_t process_status_bytes(QByteArrayView name) {
    // A line such as "VmRSS:   1234 kB" gives 1234 * 1024 = 1263616. The colon right after the
    // name keeps a longer name with the same beginning from matching.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/status");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name) && line.size() > name.size() && line[name.size()] == ':')
            return line.sliced(name.size() + 1).trimmed().split(' ').value(0).toULongLong() * 1024;
    qFatal("no %s in /proc/self/status", name.data());
}

} // namespace

std::size_t resident_bytes() {
    return process_status_bytes("VmRSS");
}

std::size_t peak_resident_bytes() {
    return process_status_bytes("VmHWM");
}

const char* system_tree_copy_name() {
    return "cp -a";
}

// The target must not exist yet: cp would put the source folder inside an existing one instead of
// copying its content there.
void copy_tree_with_system_tool(const QString& source, const QString& target) {
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), source, target}) != 0)
        qFatal("cp -a failed");
}

void flush_file_system() {
    ::sync();
}

void replace_file_durably(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    // Lies in the same folder as the target, so the rename stays within one file system and
    // replaces the old file in one step.
    const QByteArray temporary = target + ".floor";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("cannot create %s", temporary.constData());
    qsizetype done = 0;
    // One write may take fewer bytes than asked: if 6 of 10 are taken, the next call starts at
    // offset 6 with 4 left. Empty bytes skip the loop and still leave an empty file at path.
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (count <= 0)
            qFatal("cannot write %s", temporary.constData());
        done += count;
    }
    // The data before the name, then the folder that holds the name: the least a replacement
    // needs to be on disk when it is reported.
    if (::fdatasync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        qFatal("cannot replace %s", target.constData());
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int folder_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0 || ::fsync(folder_fd) != 0 || ::close(folder_fd) != 0)
        qFatal("cannot flush %s", folder.constData());
}

void sync_file(const QString& path) {
    // A read-only descriptor is enough for fsync here, unlike the flush on Windows.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || ::fsync(file.handle()) != 0)
        qFatal("cannot flush %s", qPrintable(path));
}

void sync_files(const QStringList& paths) {
#ifdef Q_OS_LINUX
    // The list's first file stands for the whole file system below, so an empty list has to leave
    // before first() is called.
    if (paths.isEmpty())
        return;
    QFile file(paths.first());
    if (!file.open(QIODevice::ReadOnly) || ::syncfs(file.handle()) != 0)
        qFatal("cannot flush the file system of %s", qPrintable(paths.first()));
#else
    for (const QString& path : paths)
        sync_file(path);
#endif
}

#endif

} // namespace lumivo
