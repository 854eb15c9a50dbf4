#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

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

} // namespace lumivo
