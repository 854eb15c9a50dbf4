// The base table reader against a reference reader written here from the table's rules, slow
// and plain: the same rows, field by field, or the same failure with the same line. Each byte
// 0x7F of the input stands for 32,768 letters x, so that fields reach the length limit.
#include "data/base_table.h"
#include "fs/error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr qsizetype field_limit = 131'072;

struct Field {
    QByteArray value;
    qsizetype begin = 0; // offset in the file of its first byte (an opening quote included)
};
using Record = QList<Field>;

// The offset of the first byte that starts no valid UTF-8 sequence (no surrogates, no
// overlong forms, nothing above U+10FFFF); -1 when all is valid.
qsizetype first_invalid_utf8(const QByteArray& bytes) {
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        char32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return i;
        }
        if (i + length > bytes.size())
            return i;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return i;
            c = c << 6 | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return i;
        i += length;
    }
    return -1;
}

// Lines are ended by LF, CR LF or a lone CR.
qsizetype line_of(const QByteArray& bytes, qsizetype offset) {
    qsizetype line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// Records as RFC 4180 has them, with its malformed cases read leniently: a quote inside an
// unquoted field is a character; text after a closing quote joins the field (quotes in it
// included); a field that does not open with a quote is unquoted; a quoted field never closed
// takes the rest of the file. A blank line is a record without fields.
QList<Record> records_of(const QByteArray& bytes, qsizetype start) {
    enum class State { StartRecord, StartField, Unquoted, Quoted, QuoteInQuoted };
    QList<Record> records;
    Record record;
    Field field;
    State state = State::StartRecord;
    const auto end_field = [&] {
        record.append(field);
        field = Field();
    };
    const auto end_record = [&] {
        records.append(record);
        record.clear();
    };
    qsizetype i = start;
    while (i < bytes.size()) {
        const char c = bytes[i];
        const bool line_end = c == '\r' || c == '\n';
        const qsizetype next = c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? i + 2 : i + 1;
        switch (state) {
        case State::StartRecord:
            if (line_end) {
                end_record();
                i = next;
                continue;
            }
            state = State::StartField;
            continue;
        case State::StartField:
            field.begin = i;
            if (c == '"') {
                state = State::Quoted;
            } else if (c == ',') {
                end_field();
            } else if (line_end) {
                end_field();
                end_record();
                state = State::StartRecord;
                i = next;
                continue;
            } else {
                field.value += c;
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
        case State::QuoteInQuoted:
            if (state == State::QuoteInQuoted && c == '"') {
                field.value += '"';
                state = State::Quoted;
            } else if (c == ',') {
                end_field();
                state = State::StartField;
            } else if (line_end) {
                end_field();
                end_record();
                state = State::StartRecord;
                i = next;
                continue;
            } else {
                field.value += c;
                state = State::Unquoted;
            }
            break;
        case State::Quoted:
            if (c == '"')
                state = State::QuoteInQuoted;
            else
                field.value += c;
            break;
        }
        ++i;
    }
    if (state != State::StartRecord) {
        if (state == State::StartField)
            field.begin = i;
        end_field();
        end_record();
    }
    return records;
}

// UTF-8 to text; unlike QString::fromUtf8 it keeps a byte-order mark at the start.
QString utf8_keeping_mark(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

qsizetype code_points(const QByteArray& utf8) {
    qsizetype count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

struct Outcome {
    QList<QStringList> rows; // Key, Source, Target
    std::optional<QString> failure;
};

Outcome read_by_the_rules(const QByteArray& bytes) {
    const QString file = QStringLiteral("tarnhold_export_cz.csv");
    if (const qsizetype invalid = first_invalid_utf8(bytes); invalid >= 0)
        return {{},
                QStringLiteral("Soubor %1 není platný text v kódování UTF-8 (řádek %2).")
                    .arg(file)
                    .arg(line_of(bytes, invalid))};
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        return {{},
                QStringLiteral("Soubor %1 obsahuje znak NUL (řádek %2).").arg(file).arg(line_of(bytes, nul))};
    const QList<Record> records = records_of(bytes, bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    if (records.isEmpty())
        return {};
    const Record& header = records.first();
    for (const Field& field : header) {
        if (code_points(field.value) > field_limit)
            return {{},
                    QStringLiteral("Pole v záhlaví (řádek %1) je delší než 131 072 znaků.")
                        .arg(line_of(bytes, field.begin))};
    }
    int columns[3] = {-1, -1, -1};
    const char* names[3] = {"Key", "Source", "Target"};
    for (qsizetype column = 0; column < header.size(); ++column) {
        for (int f = 0; f < 3; ++f) {
            if (header[column].value == names[f])
                columns[f] = int(column);
        }
    }
    Outcome outcome;
    qsizetype number = 0;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        if (record.isEmpty())
            continue;
        ++number;
        for (const Field& field : record) {
            if (code_points(field.value) > field_limit)
                return {{},
                        QStringLiteral("Pole v záznamu %1 (řádek %2) je delší než 131 072 znaků.")
                            .arg(number)
                            .arg(line_of(bytes, field.begin))};
        }
        QStringList row;
        for (const int column : columns)
            row.append(column >= 0 && column < record.size() ? utf8_keeping_mark(record[column].value)
                                                             : QString());
        outcome.rows.append(row);
    }
    return outcome;
}

[[noreturn]] void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x7F)
            bytes += QByteArray(32'768, 'x');
        else
            bytes += char(data[i]);
    }
    const Outcome expected = read_by_the_rules(bytes);
    try {
        const lumivo::TranslationRows rows = lumivo::parse_base_table(bytes);
        if (expected.failure)
            fail("read what fails:", *expected.failure);
        if (rows.size() != expected.rows.size())
            fail("row count", QString::number(rows.size()) + " != " + QString::number(expected.rows.size()));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const lumivo::TranslationRow row = rows[i];
            if (QStringList{row.Key, row.Source, row.Target} != expected.rows[i])
                fail("row differs:", QString::number(i) + ": " +
                                         QStringList{row.Key, row.Source, row.Target}.join(u'|') + " / " +
                                         expected.rows[i].join(u'|'));
        }
    } catch (const lumivo::Error& error) {
        if (error.description() != expected.failure.value_or(QString()))
            fail("failure differs:", error.description() + " / " + expected.failure.value_or("none"));
    }
    return 0;
}
