#include "data/csv_reader.h"

#include "data/word_bits.h"

#include <QtEndian>

namespace lumivo {

QByteArrayView csv_value(const CsvField& field, QByteArray& buffer) {
    const QByteArrayView raw(field.begin, field.end);
    if (field.plain)
        return raw;
    buffer.resize(0);
    qsizetype from = 0;
    for (;;) {
        const qsizetype quote = raw.indexOf('"', from);
        if (quote < 0) {
            buffer.append(raw.sliced(from));
            return buffer;
        }
        buffer.append(raw.sliced(from, quote - from));
        if (quote + 1 == raw.size() || raw[quote + 1] != '"') {
            buffer.append(raw.sliced(quote + 1));
            return buffer;
        }
        buffer.append('"');
        from = quote + 2;
    }
}

qsizetype count_line_ends(QByteArrayView text, qsizetype from, qsizetype to) {
    using word_bits::bytes_exactly_equal;
    using word_bits::count_marked;
    const char* p = text.data() + from;
    const char* const end = text.data() + to;
    // A CR LF ends its line at the LF, so a CR counts only where no LF follows it.
    const auto followed_by_lf = [&text](const char* cr) { return cr + 1 != text.end() && cr[1] == '\n'; };
    qsizetype count = 0;
    for (; end - p >= 8; p += 8) {
        const quint64 word = qFromLittleEndian<quint64>(p);
        const quint64 lf = bytes_exactly_equal(word, '\n');
        const quint64 cr = bytes_exactly_equal(word, '\r');
        count += count_marked(lf) + count_marked(cr & ~(lf >> 8)) - (cr >> 63 && followed_by_lf(p + 7));
    }
    for (; p != end; ++p)
        count += *p == '\n' || (*p == '\r' && !followed_by_lf(p));
    return count;
}

} // namespace lumivo
