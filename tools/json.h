#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One JSON array of strings on one line, UTF-8, control characters escaped.
QByteArray json_string_array(const QStringList& values);

// Parses one line holding a JSON array of strings; nothing when the line is not one.
std::optional<QStringList> parse_json_string_array(const QByteArray& line);

// Writes bytes to stdout / reads all of stdin, in binary mode.
void write_stdout(const QByteArray& bytes);
QByteArray read_stdin();
