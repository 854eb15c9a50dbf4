#include "data/text.h"

#include "data/utf8.h"

#include <QChar>

#include <algorithm>
#include <iterator>

namespace lumivo {

namespace {

constexpr char16_t capital_sigma = u'\u03A3';

// Characters that the word-boundary rules treat as inside a word (apostrophes,
// full stops, colons and their look-alikes); with the mark, format and modifier
// categories they make the Unicode property Case_Ignorable.
bool is_word_internal_punctuation(char32_t c) {
    switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
        return true;
    default:
        return false;
    }
}

bool is_case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        return is_word_internal_punctuation(c);
    }
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The code points that are lower- or upper-case without being letters of those categories
// (Other_Lowercase and Other_Uppercase of Unicode 14.0, the version of Qt 6.4): ordinal
// indicators, modifier letters, the iota subscript, Roman numerals and circled and squared letters.
constexpr CodePointRange other_cased[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x0345, 0x0345},   {0x037A, 0x037A},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},
    {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},   {0x24B6, 0x24E9},
    {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},
    {0x10780, 0x10780}, {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1F130, 0x1F149},
    {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// The Unicode property Cased: lower- or upper-case, or a title-case letter.
bool is_cased(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Lowercase:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Titlecase:
        return true;
    default:
        break;
    }
    const auto* after = std::upper_bound(
        std::begin(other_cased), std::end(other_cased), c,
        [](char32_t code_point, const CodePointRange& range) { return code_point < range.first; });
    return after != std::begin(other_cased) && c <= std::prev(after)->last;
}

// Steps over case-ignorable code points from position i in the given direction
// and tells whether a cased letter follows. A code point that is both (U+0345, the
// cased modifier letters) is stepped over: the rule's repetition is possessive.
bool cased_letter_beyond(QStringView text, qsizetype i, bool forward) {
    while (forward ? i < text.size() : i > 0) {
        char32_t c;
        if (forward) {
            c = text[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                c = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
            ++i;
        } else {
            --i;
            c = text[i].unicode();
            if (QChar::isLowSurrogate(c) && i > 0 && text[i - 1].isHighSurrogate())
                --i, c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        }
        if (!is_case_ignorable(c))
            return is_cased(c);
    }
    return false;
}

// The UTF-8 of each code point below U+0800 lower-cased: without the capital sigma, the only
// code point whose mapping depends on its neighbours, these map one at a time. Filled from
// fold_case itself, so that both ways give the same text.
class SmallFoldTable {
public:
    // A mapping grows a code point of two UTF-8 bytes to three at most (U+0130, U+023A).
    static constexpr qsizetype LONGEST = 3;
    static constexpr char16_t END = 0x800;

    SmallFoldTable() {
        for (char16_t c = 0; c < END; ++c) {
            const QByteArray folded = fold_case(QString(QChar(c))).toUtf8();
            Q_ASSERT(folded.size() <= LONGEST);
            m_entries[c].size = quint8(folded.size());
            std::copy(folded.begin(), folded.end(), m_entries[c].bytes);
        }
    }

    // Writes the folded text of valid UTF-8 to out, which has room for LONGEST bytes per byte of
    // it; returns the end of what it wrote, or nullptr when the text needs fold_case.
    char* fold(QByteArrayView utf8, char* out) const {
        const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
        const auto* const end = s + utf8.size();
        while (s != end) {
            const unsigned char lead = *s;
            if (lead < 0x80) {
                *out++ = m_entries[lead].bytes[0];
                ++s;
                continue;
            }
            if (lead >= 0xE0)
                return nullptr;
            const char16_t c = char16_t((lead & 0x1F) << 6 | (s[1] & 0x3F));
            if (c == capital_sigma)
                return nullptr;
            const Entry& entry = m_entries[c];
            std::copy_n(entry.bytes, LONGEST, out);
            out += entry.size;
            s += 2;
        }
        return out;
    }

private:
    struct Entry {
        quint8 size;
        char bytes[LONGEST];
    };
    Entry m_entries[END];
};

} // namespace

bool is_trim_char(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

QString trim(const QString& text) {
    // Every trim character lies in the BMP, so UTF-16 units can be tested one by one.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_trim_char(text[begin].unicode()))
        ++begin;
    while (end > begin && is_trim_char(text[end - 1].unicode()))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

namespace {

// The code point of valid UTF-8 that starts at bytes[i], and its length in bytes.
char32_t code_point_at(QByteArrayView bytes, qsizetype i, qsizetype& length) noexcept {
    const auto byte = [&](qsizetype at) { return char32_t(static_cast<unsigned char>(bytes[at])); };
    const char32_t lead = byte(i);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if (lead < 0xE0) {
        length = 2;
        return ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    }
    if (lead < 0xF0) {
        length = 3;
        return ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    }
    length = 4;
    return ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
}

} // namespace

QByteArrayView trim_utf8(QByteArrayView utf8) noexcept {
    qsizetype begin = 0;
    qsizetype end = utf8.size();
    qsizetype length = 0;
    while (begin < end && is_trim_char(code_point_at(utf8, begin, length)))
        begin += length;
    while (end > begin) {
        qsizetype last = end - 1;
        while (last > begin && (static_cast<unsigned char>(utf8[last]) & 0xC0) == 0x80)
            --last;
        if (!is_trim_char(code_point_at(utf8, last, length)))
            break;
        end = last;
    }
    return utf8.sliced(begin, end - begin);
}

namespace {

QString fold_valid_utf16(const QString& text) {
    // QString::toLower applies the full mapping but has no context rules; the one
    // context rule of the full mapping, Final_Sigma, is applied here.
    const qsizetype first_sigma = text.indexOf(QChar(capital_sigma));
    if (first_sigma < 0)
        return text.toLower();

    QString folded;
    folded.reserve(text.size());
    qsizetype segment_start = 0;
    for (qsizetype i = first_sigma; i < text.size(); ++i) {
        if (text[i] != capital_sigma)
            continue;
        folded += QStringView(text).sliced(segment_start, i - segment_start).toString().toLower();
        const bool final_sigma =
            cased_letter_beyond(text, i, false) && !cased_letter_beyond(text, i + 1, true);
        folded += QChar(final_sigma ? u'\u03C2' : u'\u03C3');
        segment_start = i + 1;
    }
    folded += QStringView(text).sliced(segment_start).toString().toLower();
    return folded;
}

qsizetype next_lone_surrogate(QStringView text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return i;
    }
    return -1;
}

} // namespace

QString fold_case(const QString& text) {
    // QString::toLower turns a surrogate without its partner into U+FFFD once it changes
    // anything; such a unit has no case, so the runs between them are folded on their own and
    // the unit is kept. It is no letter either, so the final-sigma rule does not look past it.
    qsizetype lone = next_lone_surrogate(text, 0);
    if (lone < 0)
        return fold_valid_utf16(text);
    QString folded;
    folded.reserve(text.size());
    qsizetype run = 0;
    for (; lone >= 0; lone = next_lone_surrogate(text, run)) {
        folded += fold_valid_utf16(text.sliced(run, lone - run));
        folded += text[lone];
        run = lone + 1;
    }
    folded += fold_valid_utf16(text.sliced(run));
    return folded;
}

void append_folded_utf8(QByteArray& out, QByteArrayView utf8) {
    static const SmallFoldTable table;
    const qsizetype start = out.size();
    out.resize(start + SmallFoldTable::LONGEST * utf8.size());
    if (char* const end = table.fold(utf8, out.data() + start)) {
        out.truncate(end - out.constData());
        return;
    }
    out.truncate(start);
    out += fold_case(decode_valid_utf8(utf8)).toUtf8();
}

QString grouped_number(qint64 number) {
    const QString digits = QString::number(number < 0 ? -number : number);
    QString grouped = number < 0 ? QStringLiteral("-") : QString();
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += digits[i];
    }
    return grouped;
}

} // namespace lumivo
