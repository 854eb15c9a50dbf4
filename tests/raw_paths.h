#pragma once

// Fixtures whose paths Qt can't name: names that are no text (bytes that are no UTF-8 on
// Unix, UTF-16 with a lone surrogate on Windows), and folders below the system's limit for
// a plain path. They are made and read one level at a time: through open folders on Unix,
// through the "\\?\" form of the path on Windows.

#include "file_fixtures.h"
#include "fs/file_system.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>

#include <utility>

#ifdef Q_OS_WIN
#include <string>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace raw_paths {

using lumivo::NativeName;

// A folder reached through a chain of names; not open when the chain can't be followed.
class RawFolder {
public:
    // Opens root/components..., making the missing folders when create is set.
    static RawFolder chain(const QString& root, const QList<NativeName>& components, bool create) {
        RawFolder folder;
#ifdef Q_OS_WIN
        std::wstring path = file_fixtures::native_path(root);
        for (const NativeName& component : components) {
            path += L'\\' + component.toStdWString();
            if (create)
                CreateDirectoryW(path.c_str(), nullptr);
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            folder.m_path = std::move(path);
#else
        int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const NativeName& component : components) {
            if (fd < 0)
                break;
            if (create)
                ::mkdirat(fd, component.constData(), 0755);
            const int next = ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        folder.m_fd = fd;
#endif
        return folder;
    }

    RawFolder() = default;
    RawFolder(RawFolder&& other) noexcept {
        swap(other);
    }
    RawFolder& operator=(RawFolder&& other) noexcept {
        swap(other);
        return *this;
    }
    ~RawFolder() {
#ifndef Q_OS_WIN
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }

    [[nodiscard]] bool is_open() const {
#ifdef Q_OS_WIN
        return !m_path.empty();
#else
        return m_fd >= 0;
#endif
    }

    [[nodiscard]] bool write(const NativeName& name, const QByteArray& bytes) const {
#ifdef Q_OS_WIN
        const HANDLE file = CreateFileW(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool complete = WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
                              written == DWORD(bytes.size());
        return CloseHandle(file) && complete;
#else
        const int fd = ::openat(m_fd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        return ::close(fd) == 0 && written;
#endif
    }

    [[nodiscard]] QByteArray read(const NativeName& name) const {
        QByteArray bytes;
        char buffer[4096];
#ifdef Q_OS_WIN
        const HANDLE file = CreateFileW(at(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return QByteArray("<missing>");
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.append(buffer, qsizetype(got));
        CloseHandle(file);
#else
        const int fd = ::openat(m_fd, name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QByteArray("<missing>");
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        ::close(fd);
#endif
        return bytes;
    }

    [[nodiscard]] bool remove(const NativeName& name) const {
#ifdef Q_OS_WIN
        return DeleteFileW(at(name).c_str());
#else
        return ::unlinkat(m_fd, name.constData(), 0) == 0;
#endif
    }

private:
    void swap(RawFolder& other) noexcept {
#ifdef Q_OS_WIN
        std::swap(m_path, other.m_path);
#else
        std::swap(m_fd, other.m_fd);
#endif
    }
#ifdef Q_OS_WIN
    [[nodiscard]] std::wstring at(const NativeName& name) const {
        return m_path + L'\\' + name.toStdWString();
    }
    std::wstring m_path;
#else
    int m_fd = -1;
#endif
};

// A path length beyond the system's limit for plain paths: Linux's PATH_MAX of 4096 bytes;
// on Windows MAX_PATH of 260 characters, kept below what the host of Wine can name.
#ifdef Q_OS_WIN
constexpr qsizetype beyond_path_limit = 1000;
#else
constexpr qsizetype beyond_path_limit = 9000;
#endif

// The same component again and again, for a path of at least length bytes (characters on
// Windows).
inline QList<NativeName> long_chain(qsizetype length) {
    const NativeName component = lumivo::native_name(QString(200, QLatin1Char('v')));
    return QList<NativeName>(length / (component.size() + 1) + 1, component);
}

// A name that is no text, with text around it: Latin-1's "ä" on Unix, as an old archive tool
// may have left it; a lone surrogate on Windows. Neither is the name before + "ä" + after.
inline NativeName not_text(const char* before, const char* after) {
#ifdef Q_OS_WIN
    return QString::fromLatin1(before) + QChar(0xD800) + QString::fromLatin1(after);
#else
    return QByteArray(before) + '\xe4' + QByteArray(after);
#endif
}

// Whether the file system under folder keeps a name that is no text: Unix ones do, and so
// does NTFS; Wine, which maps Windows names onto a Unix file system, refuses it.
inline bool keeps_names_that_are_no_text(const QString& folder) {
    const RawFolder opened = RawFolder::chain(folder, {}, false);
    const NativeName name = not_text(".probe-", "");
    return opened.write(name, QByteArray()) && opened.remove(name);
}

// QDir on Unix can remove neither names that are no text nor what lies below the path
// limit; on Windows Qt reaches both itself.
inline void remove_tree(const QString& root) {
#ifdef Q_OS_WIN
    QDir(root).removeRecursively();
#else
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root});
#endif
}

} // namespace raw_paths
