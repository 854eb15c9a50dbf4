#include "data/csv_reader.h"

#include "data/word_bits.h"

#include <QtEndian>

#include <bit>
#include <cstring>

namespace lumivo {

namespace {

bool ends_field(char c) {
    return c == ',' || c == '\n' || c == '\r';
}

// The first comma, CR or LF from p on, or end. Fields run to some tens of bytes, so
// testing eight bytes at a time pays.
const char* find_field_end(const char* p, const char* end) {
    using word_bits::bytes_equal;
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

} // namespace

void CsvReader::read(CsvFields& fields) {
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

// CR LF, LF or a lone CR.
void CsvReader::skip_line_end() {
    if (*m_p++ == '\r' && m_p != m_end && *m_p == '\n')
        ++m_p;
}

CsvField CsvReader::read_field() {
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
            // Never closed: the field takes the rest of the text.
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
            return plain ? CsvField{begin, quote, true} : CsvField{begin, m_p, false};
        // Text after the closing quote is appended as it stands, quotes included.
        m_p = find_field_end(m_p, m_end);
        return {begin, m_p, false};
    }
}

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
    const char* p = text.data() + from;
    const char* const end = text.data() + to;
    // A CR LF ends its line at the LF, so a CR counts only where no LF follows it.
    const auto followed_by_lf = [&text](const char* cr) { return cr + 1 != text.end() && cr[1] == '\n'; };
    qsizetype count = 0;
    for (; end - p >= 8; p += 8) {
        const quint64 word = qFromLittleEndian<quint64>(p);
        const quint64 lf = bytes_exactly_equal(word, '\n');
        const quint64 cr = bytes_exactly_equal(word, '\r');
        // Most words hold no line end, and a count of bits without the processor's instruction is slow.
        if (lf | cr)
            count += std::popcount(lf) + std::popcount(cr & ~(lf >> 8)) - (cr >> 63 && followed_by_lf(p + 7));
    }
    for (; p != end; ++p)
        count += *p == '\n' || (*p == '\r' && !followed_by_lf(p));
    return count;
}

} // namespace lumivo
