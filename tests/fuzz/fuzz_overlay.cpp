// The overlay codec. Arbitrary bytes decode without failing; the same bytes, read as rows,
// come back from decode(encode(rows)) as the format's limits say: keys with TAB as space,
// targets with CR and LF as spaces, both trimmed, blank keys dropped, the last row per key winning,
// and with no damage found.
#include "data/overlay.h"
#include "data/text.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace lumivo;

namespace {

// Fields are separated by 0xFF, a byte that never occurs in UTF-8, and taken in pairs
// (key, target). A key can't hold CR or LF in this format, so those are left out of keys.
TranslationRows rows_from(QByteArrayView bytes) {
    TranslationRows rows;
    const QList<QByteArrayView> fields = [&] {
        QList<QByteArrayView> parts;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= bytes.size(); ++i) {
            if (i == bytes.size() || bytes[i] == '\xFF') {
                parts.append(bytes.sliced(start, i - start));
                start = i + 1;
            }
        }
        return parts;
    }();
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        QString key = QString::fromUtf8(fields[i]);
        key.remove(u'\r').remove(u'\n');
        rows.append(TranslationRow{key, QStringLiteral("Quelle"), QString::fromUtf8(fields[i + 1])});
    }
    return rows;
}

QHash<QString, QString> expected_entries(const TranslationRows& rows) {
    QHash<QString, QString> entries;
    for (const TranslationRow& row : rows) {
        QString key = row.Key;
        QString target = row.Target;
        key = trim(key.replace(u'\t', u' '));
        if (!key.isEmpty())
            entries.insert(key, trim(target.replace(u'\r', u' ').replace(u'\n', u' ')));
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)decode_overlay_to_dict(bytes);

    const TranslationRows rows = rows_from(bytes);
    // What it writes reads back whole, and never as damaged.
    const DecodedOverlay decoded = decode_overlay(encode_overlay(rows));
    if (decoded.entries != expected_entries(rows) || decoded.damage)
        std::abort();
    return 0;
}
