#pragma once

// Fixtures whose paths Qt can't name: names of bytes that are no UTF-8, and folders below
// any path length. They are made and read one level at a time through open folders.

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace raw_paths {

// Opens root/components..., making the missing folders when create is set; -1 on failure.
inline int open_chain(const QString& root, const QByteArrayList& components, bool create) {
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& component : components) {
        if (fd < 0)
            return -1;
        if (create)
            ::mkdirat(fd, component.constData(), 0755);
        const int next = ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

inline bool write_at(int folder, const QByteArray& name, const QByteArray& bytes) {
    const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

inline QByteArray read_at(int folder, const QByteArray& name) {
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

// The same component again and again, for a path of at least bytes bytes.
inline QByteArrayList long_chain(qsizetype bytes) {
    const QByteArray component(200, 'v');
    return QByteArrayList(bytes / (component.size() + 1) + 1, component);
}

// QDir can remove neither names that are no text nor what lies below the path limit.
inline void remove_tree(const QString& root) {
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root});
}

} // namespace raw_paths
