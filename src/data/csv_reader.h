#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>

namespace lumivo {

// The bytes of one field in the text. A plain field's bytes are its value as it stands; any
// other starts after the opening quote and still holds doubled quotes, the closing quote and
// the text after it.
struct CsvField {
    const char* begin;
    const char* end;
    bool plain;
};

using CsvFields = QVarLengthArray<CsvField, 16>;

// Splits comma-separated text into records and fields as RFC 4180 describes them: a record ends
// at CR LF, LF or a lone CR outside quotes. Malformed quoting never fails: a quote inside an
// unquoted field is an ordinary character, text after a closing quote is appended to the field,
// and a quoted field that is never closed takes the rest of the text.
class CsvReader {
public:
    CsvReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    [[nodiscard]] bool at_end() const { return m_p == m_end; }
    [[nodiscard]] const char* position() const { return m_p; }

    // The fields of the next record; none for a blank line. Must not be called at the end.
    void read(CsvFields& fields);

private:
    void skip_line_end();
    CsvField read_field();

    const char* m_p;
    const char* m_end;
};

// The field's value: its bytes when plain, otherwise unquoted into buffer (a doubled quote
// stands for one; the closing quote goes and what follows it stays).
[[nodiscard]] QByteArrayView csv_value(const CsvField& field, QByteArray& buffer);

// The number of line ends (CR LF, LF or a lone CR) whose last byte lies between from and to in
// text; so the line, from 1, of the byte at offset is one more than the count up to offset.
[[nodiscard]] qsizetype count_line_ends(QByteArrayView text, qsizetype from, qsizetype to);

} // namespace lumivo
