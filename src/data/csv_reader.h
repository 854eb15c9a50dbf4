#pragma once

#include "data/word_bits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>
#include <QtEndian>

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMIVO_CSV_BLOCKS
#endif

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
    CsvReader(const char* begin, const char* end)
        : m_p(begin), m_end(end), m_word(begin), m_word_end(begin) {}

    [[nodiscard]] bool at_end() const { return m_p == m_end; }
    [[nodiscard]] const char* position() const { return m_p; }

    // The fields of the next record; none for a blank line. Must not be called at the end.
    void read(CsvFields& fields);

    // Hands the fields of the next record to on_field one by one, in their order, and returns
    // how many there were: none for a blank line. Must not be called at the end.
    template <typename OnField> qsizetype read(OnField&& on_field);

private:
    void skip_line_end();
    CsvField read_field();
    const char* find_field_end(const char* p);

    const char* m_p;
    const char* m_end;
    // The comma, CR and LF bytes from m_word up to m_word_end, marked one bit per byte (the
    // lowest for m_word): a block holds the ends of several short fields, and the reader
    // tests it once for all of them. A block is 64 bytes where SSE2 tests 16 at once, else a
    // word of 8, marked by the top bit of each byte as bytes_exactly_equal marks them.
    const char* m_word;
    const char* m_word_end;
    quint64 m_marks = 0;
};

#ifdef LUMIVO_CSV_BLOCKS
// The comma, CR and LF bytes of the 64 bytes at p, one bit per byte, the first byte lowest.
inline quint64 csv_field_end_marks(const char* p) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    quint64 marks = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, lf)), _mm_cmpeq_epi8(bytes, cr));
        marks |= quint64(unsigned(_mm_movemask_epi8(hits))) << (16 * i);
    }
    return marks;
}
#endif

// The reader runs once per field of tables of millions: defined here, so that it is inlined
// into the loop that reads the records.
inline bool csv_ends_field(char c) {
    return c == ',' || c == '\n' || c == '\r';
}

// The first comma, CR or LF from p on, or end. Fields run to some tens of bytes, so
// testing eight bytes at a time pays.
inline const char* csv_find_field_end(const char* p, const char* end) {
    using word_bits::bytes_equal;
    while (end - p >= 8) {
        // Little-endian order puts the first byte lowest, and the lowest hit is exact.
        const quint64 word = qFromLittleEndian<quint64>(p);
        const quint64 hits = bytes_equal(word, ',') | bytes_equal(word, '\n') | bytes_equal(word, '\r');
        if (hits)
            return p + std::countr_zero(hits) / 8;
        p += 8;
    }
    while (p != end && !csv_ends_field(*p))
        ++p;
    return p;
}

template <typename OnField> inline qsizetype CsvReader::read(OnField&& on_field) {
    if (*m_p == '\n' || *m_p == '\r') {
        skip_line_end();
        return 0;
    }
    for (qsizetype count = 1;; ++count) {
        on_field(read_field());
        if (m_p == m_end)
            return count;
        if (*m_p == ',') {
            ++m_p;
            continue;
        }
        skip_line_end();
        return count;
    }
}

inline void CsvReader::read(CsvFields& fields) {
    fields.clear();
    read([&fields](const CsvField& field) { fields.append(field); });
}

// CR LF, LF or a lone CR.
inline void CsvReader::skip_line_end() {
    if (*m_p++ == '\r' && m_p != m_end && *m_p == '\n')
        ++m_p;
}

// As csv_find_field_end, from p, which lies at or after m_word.
inline const char* CsvReader::find_field_end(const char* p) {
#ifdef LUMIVO_CSV_BLOCKS
    if (p < m_word_end) {
        const quint64 ahead = m_marks & (~quint64(0) << (p - m_word));
        if (ahead)
            return m_word + std::countr_zero(ahead);
        p = m_word_end;
    }
    for (; m_end - p >= 64; p += 64) {
        const quint64 marks = csv_field_end_marks(p);
        if (marks) {
            m_word = p;
            m_word_end = p + 64;
            m_marks = marks;
            return p + std::countr_zero(marks);
        }
    }
    // Fewer than 64 bytes are left: they are searched without being kept.
    return csv_find_field_end(p, m_end);
#else
    if (p < m_word_end) {
        const quint64 ahead = m_marks & (~quint64(0) << (8 * (p - m_word)));
        if (ahead)
            return m_word + std::countr_zero(ahead) / 8;
        p = m_word_end;
    }
    for (; m_end - p >= 8; p += 8) {
        const quint64 marks = word_bits::bytes_exactly_equal(qFromLittleEndian<quint64>(p), ',', '\n', '\r');
        if (marks) {
            m_word = p;
            m_word_end = p + 8;
            m_marks = marks;
            return p + std::countr_zero(marks) / 8;
        }
    }
    return csv_find_field_end(p, m_end);
#endif
}

inline CsvField CsvReader::read_field() {
    if (m_p == m_end || *m_p != '"') {
        // Unquoted: a quote here is an ordinary character.
        const char* begin = m_p;
        m_p = find_field_end(m_p);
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
        if (m_p == m_end || csv_ends_field(*m_p))
            return plain ? CsvField{begin, quote, true} : CsvField{begin, m_p, false};
        // Text after the closing quote is appended as it stands, quotes included.
        m_p = csv_find_field_end(m_p, m_end);
        return {begin, m_p, false};
    }
}

// The field's value: its bytes when plain, otherwise unquoted into buffer (a doubled quote
// stands for one; the closing quote goes and what follows it stays).
[[nodiscard]] QByteArrayView csv_value(const CsvField& field, QByteArray& buffer);

// The number of line ends (CR LF, LF or a lone CR) whose last byte lies between from and to in
// text; so the line, from 1, of the byte at offset is one more than the count up to offset.
[[nodiscard]] qsizetype count_line_ends(QByteArrayView text, qsizetype from, qsizetype to);

} // namespace lumivo
