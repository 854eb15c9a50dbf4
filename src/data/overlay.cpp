#include "data/overlay.h"

#include "data/base64.h"
#include "data/text.h"
#include "data/utf8.h"

#include <QStringView>

#include <algorithm>
#include <utility>

namespace lumivo {

static_assert(sizeof(LUMIVO_SECRET_KEY) - 1 == 17, "the overlay format masks with a key of 17 bytes");

const QByteArray SECRET_KEY = QByteArrayLiteral(LUMIVO_SECRET_KEY);

namespace {

// Exclusive-or with the key repeated over the whole content; its own inverse.
QByteArray mask(QByteArrayView bytes) {
    QByteArray out(bytes.size(), Qt::Uninitialized);
    char* o = out.data();
    const qsizetype key_size = SECRET_KEY.size();
    for (qsizetype i = 0, k = 0; i < bytes.size(); ++i) {
        o[i] = char(bytes[i] ^ SECRET_KEY[k]);
        if (++k == key_size)
            k = 0;
    }
    return out;
}

void add_entry(QStringView line, QHash<QString, QString>& entries) {
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0)
        return;
    QString key = trim(line.first(tab).toString());
    if (key.isEmpty())
        return;
    entries.insert(std::move(key), trim(line.sliced(tab + 1).toString()));
}

} // namespace

QByteArray obfuscate_bytes(QByteArrayView plain) {
    return base64_encode(mask(plain));
}

std::optional<QByteArray> deobfuscate_bytes(QByteArrayView armoured) {
    const std::optional<QByteArray> masked = base64_decode_lenient(armoured);
    if (!masked)
        return std::nullopt;
    return mask(*masked);
}

QByteArray encode_overlay(const TranslationRows& rows) {
    QString plain;
    for (const TranslationRow& row : rows) {
        QString key = row.Key;
        QString target = row.Target;
        plain += key.replace(u'\t', u' ');
        plain += u'\t';
        plain += target.replace(u'\r', u' ').replace(u'\n', u' ');
        plain += u'\n';
    }
    return obfuscate_bytes(plain.toUtf8());
}

QHash<QString, QString> decode_overlay_to_dict(QByteArrayView content) {
    const std::optional<QByteArray> plain = deobfuscate_bytes(content);
    if (!plain)
        return {};
    const QString text = decode_utf8_lenient(*plain);
    QHash<QString, QString> entries;
    // Lines end at LF, CR or CR LF only; the other separators that trim knows stay inside lines.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        add_entry(QStringView(text).sliced(start, end - start), entries);
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return entries;
}

void apply_overlay_entries(TranslationRows& rows, const QHash<QString, QString>& entries) {
    if (entries.isEmpty())
        return;
    QHash<QString, qsizetype> index;
    index.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        index.insert(rows.at(i).Key, i);
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        const auto row = index.constFind(entry.key());
        // An equal target is left alone, so the rows keep sharing their texts (and their list)
        // with the base rows: a saved file holds every row, changed or not.
        if (row != index.cend() && rows.at(*row).Target != entry.value())
            rows[*row].Target = entry.value();
    }
}

bool has_changes(const TranslationRows& rows, const TranslationRows& base_rows) {
    return !std::ranges::equal(rows, base_rows, {}, &TranslationRow::Target, &TranslationRow::Target);
}

} // namespace lumivo
