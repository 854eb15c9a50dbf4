#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QDir>
#include <QString>

#include <windows.h>

// Holds a file open without sharing, as another Windows program can: while this lives,
// every other attempt to open the file fails. This is how a file becomes unreadable on
// Windows, which has no read permission.
class ExclusiveFile {
public:
    explicit ExclusiveFile(const QString& path)
        : m_handle(CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                               GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ExclusiveFile() {
        if (is_open())
            CloseHandle(m_handle);
    }
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    [[nodiscard]] bool is_open() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

#endif
