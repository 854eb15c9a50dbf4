#include "json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

QByteArray json_string_array(const QStringList& values) {
    return QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> parse_json_string_array(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList values;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        values << value.toString();
    }
    return values;
}

void write_stdout(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QByteArray read_stdin() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}
