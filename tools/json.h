#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One JSON array of strings on one line, UTF-8: the quote, the backslash, control
// characters and lone surrogates escaped, every other character raw.
QByteArray json_string_array(const QStringList& values);

// Parses one line holding a JSON array of strings; nothing when the line is not one.
// Every character comes back as the line holds it, raw or escaped, byte-order marks included.
std::optional<QStringList> parse_json_string_array(const QByteArray& line);

// Writes bytes to stdout / reads all of stdin, in binary mode.
void write_stdout(const QByteArray& bytes);
QByteArray read_stdin();
