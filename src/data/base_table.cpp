#include "data/base_table.h"

#include "data/error.h"
#include "data/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace lumivo {

namespace {

// The longest field accepted, in code points.
constexpr qsizetype FIELD_LIMIT = 131072;

constexpr QByteArrayView UTF8_BOM("\xEF\xBB\xBF");

// The bytes of one field in the file. A plain span is the value as it stands; any
// other starts after the opening quote and still holds doubled quotes, the closing
// quote and the text after it.
struct FieldSpan {
    const char* begin;
    const char* end;
    bool plain;
};

using Fields = QVarLengthArray<FieldSpan, 16>;

bool ends_field(char c) {
    return c == ',' || c == '\n' || c == '\r';
}

// High bit set in each byte of word that equals b. Exact for the lowest such byte;
// a borrow may mark bytes above it as well.
quint64 bytes_equal(quint64 word, char b) {
    constexpr quint64 ONES = 0x0101010101010101ULL;
    const quint64 x = word ^ (ONES * uchar(b));
    return (x - ONES) & ~x & (ONES * 0x80);
}

// High bit set in exactly the bytes of word that equal b.
quint64 bytes_exactly_equal(quint64 word, char b) {
    constexpr quint64 LOW_SEVEN = 0x7F7F7F7F7F7F7F7FULL;
    const quint64 x = word ^ (0x0101010101010101ULL * uchar(b));
    return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x) & ~LOW_SEVEN;
}

// The number of line ends (CR LF, LF or a lone CR), eight bytes at a time.
qsizetype count_line_ends(QByteArrayView bytes) {
    qsizetype count = 0;
    bool after_cr = false;
    const char* p = bytes.begin();
    for (; bytes.end() - p >= 8; p += 8) {
        const quint64 word = qFromLittleEndian<quint64>(p);
        const quint64 lf = bytes_exactly_equal(word, '\n');
        const quint64 cr = bytes_exactly_equal(word, '\r');
        // Most words hold no line end, and a count of bits without the processor's instruction is slow.
        if (lf | cr) {
            // A CR followed by an LF (in this word or at the next one's start) ends one line with it.
            count += std::popcount(lf) + std::popcount(cr) - std::popcount(cr & lf >> 8) -
                     (after_cr && *p == '\n');
            after_cr = cr >> 63;
        } else {
            after_cr = false;
        }
    }
    for (; p != bytes.end(); ++p) {
        count += *p == '\r' || (*p == '\n' && !after_cr);
        after_cr = *p == '\r';
    }
    return count;
}

// The first comma, CR or LF from p on, or end. Fields run to some tens of bytes, so
// testing eight bytes at a time pays.
const char* find_field_end(const char* p, const char* end) {
    while (end - p >= 8) {
        // Little-endian order puts the first byte lowest, and the lowest hit is exact.
        const quint64 word = qFromLittleEndian<quint64>(p);
        const quint64 hits = bytes_equal(word, ',') | bytes_equal(word, '\n') | bytes_equal(word, '\r');
        if (hits)
            return p + std::countr_zero(hits) / 8;
        p += 8;
    }
    while (p != end && !ends_field(*p))
        ++p;
    return p;
}

// Splits the text into records and fields. Malformed quoting never fails: see read_field.
class RecordReader {
public:
    RecordReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    [[nodiscard]] bool at_end() const { return m_p == m_end; }
    [[nodiscard]] const char* position() const { return m_p; }

    // The fields of the next record; none for a blank line. Must not be called at the end.
    void read(Fields& fields) {
        fields.clear();
        if (*m_p == '\n' || *m_p == '\r') {
            skip_line_end();
            return;
        }
        for (;;) {
            fields.append(read_field());
            if (m_p == m_end)
                return;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            skip_line_end();
            return;
        }
    }

private:
    // CR LF, LF or a lone CR.
    void skip_line_end() {
        if (*m_p++ == '\r' && m_p != m_end && *m_p == '\n')
            ++m_p;
    }

    FieldSpan read_field() {
        if (m_p == m_end || *m_p != '"') {
            // Unquoted: a quote here is an ordinary character.
            const char* begin = m_p;
            m_p = find_field_end(m_p, m_end);
            return {begin, m_p, true};
        }
        const char* begin = ++m_p;
        bool plain = true;
        for (;;) {
            const auto* quote = static_cast<const char*>(std::memchr(m_p, '"', size_t(m_end - m_p)));
            if (!quote) {
                // Never closed: the field takes the rest of the file.
                m_p = m_end;
                return {begin, m_end, plain};
            }
            m_p = quote + 1;
            if (m_p != m_end && *m_p == '"') {
                ++m_p;
                plain = false;
                continue;
            }
            if (m_p == m_end || ends_field(*m_p))
                return plain ? FieldSpan{begin, quote, true} : FieldSpan{begin, m_p, false};
            // Text after the closing quote is appended as it stands, quotes included.
            m_p = find_field_end(m_p, m_end);
            return {begin, m_p, false};
        }
    }

    const char* m_p;
    const char* m_end;
};

// Physical line, from 1, of the byte at offset; LF, CR LF and a lone CR each end a line.
qsizetype line_at(QByteArrayView file, qsizetype offset) {
    qsizetype line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        if (file[i] == '\n' || (file[i] == '\r' && (i + 1 == file.size() || file[i + 1] != '\n')))
            ++line;
    }
    return line;
}

qsizetype count_code_points(QByteArrayView bytes) {
    return std::count_if(bytes.begin(), bytes.end(), [](char c) { return (uchar(c) & 0xC0) != 0x80; });
}

// Turns field spans into texts, enforcing the length limit on every field.
class FieldReader {
public:
    explicit FieldReader(QByteArrayView file) : m_file(file) {}

    // The field's value as a string; record is 0 for the header.
    QString text(const FieldSpan& field, qsizetype record) {
        check_length(field, record);
        return decode_valid_utf8(value(field));
    }

    void check_length(const FieldSpan& field, qsizetype record) {
        // The value never has more code points than the span has bytes.
        if (field.end - field.begin <= FIELD_LIMIT)
            return;
        const QByteArrayView bytes = value(field);
        if (bytes.size() > FIELD_LIMIT && count_code_points(bytes) > FIELD_LIMIT) {
            const qsizetype line = line_at(m_file, field.begin - m_file.data());
            throw Error(
                record > 0
                    ? QStringLiteral("Pole v záznamu %1 (řádek %2) je delší než 131 072 znaků.")
                          .arg(record)
                          .arg(line)
                    : QStringLiteral("Pole v záhlaví (řádek %1) je delší než 131 072 znaků.").arg(line));
        }
    }

    // Appends where the field's value, checked for its length, begins and its size: a slice of the
    // file where the value stands there as it is, or else of extra, counted on from the file's end.
    // A value of at most 131,072 code points has at most four times as many bytes.
    void add_slice(const FieldSpan& field, QByteArray& extra, QList<qsizetype>& begins,
                   QList<quint32>& sizes) {
        if (field.plain) {
            begins << field.begin - m_file.data();
            sizes << quint32(field.end - field.begin);
            return;
        }
        const QByteArrayView bytes = value(field);
        begins << m_file.size() + extra.size();
        sizes << quint32(bytes.size());
        extra += bytes;
    }

private:
    QByteArrayView value(const FieldSpan& field) {
        const QByteArrayView bytes(field.begin, field.end);
        if (field.plain)
            return bytes;
        unquote(bytes);
        return m_unquoted;
    }

    // A doubled quote stands for one; the closing quote goes and what follows it stays.
    void unquote(QByteArrayView raw) {
        m_unquoted.resize(0);
        qsizetype from = 0;
        for (;;) {
            const qsizetype quote = raw.indexOf('"', from);
            if (quote < 0) {
                m_unquoted.append(raw.sliced(from));
                return;
            }
            m_unquoted.append(raw.sliced(from, quote - from));
            if (quote + 1 == raw.size() || raw[quote + 1] != '"') {
                m_unquoted.append(raw.sliced(quote + 1));
                return;
            }
            m_unquoted.append('"');
            from = quote + 2;
        }
    }

    QByteArrayView m_file;
    QByteArray m_unquoted;
};

// For each header column, the row field it fills (0 Key, 1 Source, 2 Target) or -1.
// A name given twice fills from its later column.
QList<int> column_fields(const QStringList& header) {
    QList<int> fields(header.size(), -1);
    const std::array<QLatin1StringView, 3> names{QLatin1StringView("Key"), QLatin1StringView("Source"),
                                                 QLatin1StringView("Target")};
    for (int field = 0; field < int(names.size()); ++field) {
        const qsizetype column = header.lastIndexOf(names[std::size_t(field)]);
        if (column >= 0)
            fields[column] = field;
    }
    return fields;
}

Error read_error(const QFile& file) {
    return Error(QStringLiteral("Soubor %1 nelze přečíst: %2").arg(BASE_TABLE_FILE_NAME, file.errorString()));
}

} // namespace

TranslationRows parse_base_table(QByteArrayView bytes) {
    return parse_base_table_sharing(bytes.toByteArray());
}

TranslationRows parse_base_table_sharing(const QByteArray& bytes) {
    if (const qsizetype invalid = find_invalid_utf8(bytes); invalid >= 0)
        throw Error(QStringLiteral("Soubor %1 není platný text v kódování UTF-8 (řádek %2).")
                        .arg(BASE_TABLE_FILE_NAME)
                        .arg(line_at(bytes, invalid)));
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        throw Error(QStringLiteral("Soubor %1 obsahuje znak NUL (řádek %2).")
                        .arg(BASE_TABLE_FILE_NAME)
                        .arg(line_at(bytes, nul)));

    // Only a mark at the very start is skipped; anywhere else it is text.
    const QByteArrayView text = bytes.startsWith(UTF8_BOM) ? QByteArrayView(bytes).sliced(3) : bytes;
    RecordReader reader(text.begin(), text.end());
    if (reader.at_end())
        return {};

    FieldReader field_reader(bytes);
    Fields fields;
    // The first line is the header even when it is blank.
    reader.read(fields);
    QStringList header;
    for (const FieldSpan& field : fields)
        header.append(field_reader.text(field, 0));
    const QList<int> targets = column_fields(header);

    QByteArray extra;
    QList<qsizetype> begins;
    QList<quint32> sizes;
    // Each record but the last ends at a line end: room for that many rows, made once, as the
    // lists would otherwise be copied as they grow. A multi-line field or a blank line leaves
    // some room unused. A record takes at least a byte and its line end, so a file of blank
    // lines never makes room for more rows than half its bytes.
    const qsizetype most_rows = std::min(count_line_ends(text), text.size() / 2) + 1;
    begins.reserve(TranslationRows::FIELDS * most_rows);
    sizes.reserve(TranslationRows::FIELDS * most_rows);
    qsizetype record = 0;
    while (!reader.at_end()) {
        reader.read(fields);
        if (fields.isEmpty())
            continue;
        ++record;
        std::array<const FieldSpan*, TranslationRows::FIELDS> row{};
        for (qsizetype column = 0; column < fields.size(); ++column) {
            field_reader.check_length(fields[column], record);
            if (column < targets.size() && targets[column] >= 0)
                row[std::size_t(targets[column])] = &fields[column];
        }
        for (const FieldSpan* field : row) {
            if (field) {
                field_reader.add_slice(*field, extra, begins, sizes);
            } else {
                begins << 0;
                sizes << 0;
            }
        }
    }
    // The rows stay for the life of the window: give back the slack, unless it is so small that
    // giving it back (a copy of the lists) would cost more.
    extra.squeeze();
    if (begins.capacity() - begins.size() > begins.size() / 8) {
        begins.squeeze();
        sizes.squeeze();
    }
    return TranslationRows(bytes, extra, std::move(begins), std::move(sizes));
}

QList<qsizetype> base_table_row_lines(QByteArrayView bytes) {
    const QByteArrayView text = bytes.startsWith(UTF8_BOM) ? bytes.sliced(3) : bytes;
    RecordReader reader(text.begin(), text.end());
    QList<qsizetype> lines;
    if (reader.at_end())
        return lines;
    Fields fields;
    reader.read(fields);
    // Lines are counted on from one record to the next, so the whole costs one pass.
    qsizetype line = 1;
    qsizetype counted = 0;
    while (!reader.at_end()) {
        const qsizetype start = reader.position() - bytes.data();
        reader.read(fields);
        if (fields.isEmpty())
            continue;
        for (; counted < start; ++counted) {
            const char c = bytes[counted];
            if (c == '\n' || (c == '\r' && (counted + 1 == bytes.size() || bytes[counted + 1] != '\n')))
                ++line;
        }
        lines.append(line);
    }
    return lines;
}

TranslationRows load_embedded_base_rows(const QString& data_dir) {
    const QString path = QDir(data_dir).filePath(BASE_TABLE_FILE_NAME);
    if (!QFileInfo::exists(path))
        throw Error(QStringLiteral("Soubor %1 nebyl nalezen.").arg(BASE_TABLE_FILE_NAME));
    // A table carried uncompressed inside the program is read where it lies: the rows keep
    // slices of the resource's own bytes, which stay mapped as long as the program runs.
    if (const QResource resource(path); resource.isValid() && resource.data()) {
        if (resource.compressionAlgorithm() == QResource::NoCompression)
            return parse_base_table_sharing(QByteArray::fromRawData(
                reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size())));
        return parse_base_table_sharing(resource.uncompressedData());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw read_error(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw read_error(file);
    file.close();
    return parse_base_table_sharing(bytes);
}

} // namespace lumivo
