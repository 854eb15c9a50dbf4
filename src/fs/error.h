#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace lumivo {

// A failure whose message is meant for the user: the command that started the
// work catches it and shows description() in its error box.
class Error : public std::exception {
public:
    explicit Error(QString description);

    [[nodiscard]] const QString& description() const noexcept { return m_description; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// A failed file-system call, with the system's own reason ("No space left on device"). Code
// that knows what the call was for adds that with with_context; one that escapes is still an
// Error, so that every command shows it instead of ending the program.
class FileSystemError : public Error {
public:
    explicit FileSystemError(QString reason) : Error(std::move(reason)) {}
    [[nodiscard]] const QString& reason() const noexcept { return description(); }
};

// Runs work; a FileSystemError it throws becomes an Error that tells what failed:
// context, ": " and the system's reason.
template <typename Work> decltype(auto) with_context(const QString& context, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const FileSystemError& failure) {
        throw Error(context + QStringLiteral(": ") + failure.reason());
    }
}

} // namespace lumivo
