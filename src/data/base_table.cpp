#include "data/base_table.h"

#include "data/csv_reader.h"
#include "data/text.h"
#include "data/utf8.h"
#include "fs/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>

#include <algorithm>
#include <array>

namespace lumivo {

namespace {

// The longest field accepted, in code points.
constexpr qsizetype FIELD_LIMIT = 131072;

constexpr QByteArrayView UTF8_BOM("\xEF\xBB\xBF");

// Physical line, from 1, of the byte at offset.
qsizetype line_at(QByteArrayView file, qsizetype offset) {
    return 1 + count_line_ends(file, 0, offset);
}

qsizetype count_code_points(QByteArrayView bytes) {
    return std::count_if(bytes.begin(), bytes.end(), [](char c) { return (uchar(c) & 0xC0) != 0x80; });
}

// Turns field spans into texts, enforcing the length limit on every field.
class FieldReader {
public:
    explicit FieldReader(QByteArrayView file) : m_file(file) {}

    // The field's value as a string; record is 0 for the header.
    QString text(const CsvField& field, qsizetype record) {
        check_length(field, record);
        return decode_valid_utf8(value(field));
    }

    void check_length(const CsvField& field, qsizetype record) {
        // The value never has more code points than the span has bytes.
        if (field.end - field.begin <= FIELD_LIMIT)
            return;
        const QByteArrayView bytes = value(field);
        if (bytes.size() > FIELD_LIMIT && count_code_points(bytes) > FIELD_LIMIT) {
            const qsizetype line = line_at(m_file, field.begin - m_file.data());
            throw Error(record > 0 ? QStringLiteral("Pole v záznamu %1 (řádek %2) je delší než %3 znaků.")
                                         .arg(record)
                                         .arg(line)
                                         .arg(grouped_number(FIELD_LIMIT))
                                   : QStringLiteral("Pole v záhlaví (řádek %1) je delší než %2 znaků.")
                                         .arg(line)
                                         .arg(grouped_number(FIELD_LIMIT)));
        }
    }

    // The slice of the field's value, checked for its length: of the file where the value stands
    // there as it is, or else of extra, counted on from the file's end. A value of at most
    // 131,072 code points has at most four times as many bytes, which a slice holds.
    TranslationRows::TextSlice slice(const CsvField& field, QByteArray& extra) {
        if (field.plain)
            return TranslationRows::slice(field.begin - m_file.data(), field.end - field.begin);
        const QByteArrayView bytes = value(field);
        const qsizetype begin = m_file.size() + extra.size();
        extra += bytes;
        return TranslationRows::slice(begin, bytes.size());
    }

private:
    QByteArrayView value(const CsvField& field) { return csv_value(field, m_unquoted); }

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
    // The texts that quotes change are kept after the file, in no more bytes than it has: the
    // rows' slices reach both as long as the file takes no more than half their reach.
    if (bytes.size() > TranslationRows::SLICE_END / 2)
        throw Error(QStringLiteral("Soubor %1 je příliš velký.").arg(BASE_TABLE_FILE_NAME));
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
    CsvReader reader(text.begin(), text.end());
    if (reader.at_end())
        return {};

    FieldReader field_reader(bytes);
    CsvFields fields;
    // The first line is the header even when it is blank.
    reader.read(fields);
    QStringList header;
    for (const CsvField& field : fields)
        header.append(field_reader.text(field, 0));
    const QList<int> targets = column_fields(header);

    QByteArray extra;
    TranslationRows::RowSlices slices;
    const int* const column_targets = targets.constData();
    const qsizetype columns = targets.size();
    qsizetype record = 0;
    while (!reader.at_end()) {
        // A field missing from the record is empty.
        std::array<TranslationRows::TextSlice, TranslationRows::FIELDS> row{};
        qsizetype column = 0;
        const qsizetype cells = reader.read([&](const CsvField& field) {
            field_reader.check_length(field, record + 1);
            if (column < columns && column_targets[column] >= 0)
                row[std::size_t(column_targets[column])] = field_reader.slice(field, extra);
            ++column;
        });
        if (cells == 0)
            continue;
        ++record;
        slices.append(row);
    }
    // The rows stay for the life of the window: give back the slack.
    extra.squeeze();
    slices.squeeze();
    return TranslationRows(bytes, extra, std::move(slices));
}

QList<qsizetype> base_table_row_lines(QByteArrayView bytes) {
    const QByteArrayView text = bytes.startsWith(UTF8_BOM) ? bytes.sliced(3) : bytes;
    CsvReader reader(text.begin(), text.end());
    QList<qsizetype> lines;
    if (reader.at_end())
        return lines;
    CsvFields fields;
    reader.read(fields);
    // Lines are counted on from one record to the next, so the whole costs one pass.
    qsizetype line = 1;
    qsizetype counted = 0;
    while (!reader.at_end()) {
        const qsizetype start = reader.position() - bytes.data();
        reader.read(fields);
        if (fields.isEmpty())
            continue;
        line += count_line_ends(bytes, counted, start);
        counted = start;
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
