#include "data/search_index.h"

#include "data/text.h"

#include <algorithm>

namespace lumivo {

namespace {

constexpr char separator = '\xFF';

// The folded text in UTF-8, where a surrogate without its partner is written as the three
// bytes of its code point as if it were a character. UTF-8 proper would make it a "?", which
// would match a question mark; these bytes occur in no valid UTF-8, so such a unit matches
// only itself, as a comparison of characters would have it.
QByteArray folded_utf8(const QString& text) {
    const QString folded = fold_case(text);
    QByteArray out;
    qsizetype run = 0;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded[i];
        if (c.isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out += QStringView(folded).sliced(run, i - run).toUtf8();
            out += char(0xE0 | c.unicode() >> 12);
            out += char(0x80 | (c.unicode() >> 6 & 0x3F));
            out += char(0x80 | (c.unicode() & 0x3F));
            run = i + 1;
        }
    }
    if (run == 0)
        return folded.toUtf8();
    out += QStringView(folded).sliced(run).toUtf8();
    return out;
}

} // namespace

void SearchIndex::clear() {
    built = false;
    texts.clear();
    row_starts.clear();
    changed_targets.clear();
}

void SearchIndex::update_target(qsizetype row, const QString& target) {
    if (!built)
        return;
    // Mask the old translation in the buffer; the new one is searched beside it.
    const qsizetype target_start = texts.indexOf(separator, row_starts[row]) + 1;
    // Overwriting keeps the buffer's length, so row_starts stays right. When the row changes again
    // its old text is already all separators: target_end equals target_start and nothing is
    // filled.
    const qsizetype target_end = texts.indexOf(separator, target_start);
    std::fill(texts.begin() + target_start, texts.begin() + target_end, separator);
    changed_targets[row] = folded_utf8(target);
}

void SearchIndex::build(const TranslationRows& rows) {
    texts.clear();
    row_starts.clear();
    changed_targets.clear();
    row_starts.reserve(rows.size() + 1);
    for (qsizetype row = 0; row < rows.size(); ++row) {
        row_starts.append(texts.size());
        for (const auto field : {TranslationRows::SOURCE, TranslationRows::TARGET}) {
            const TranslationRows::StoredText text = rows.stored(row, field);
            if (text.string)
                texts += folded_utf8(*text.string);
            else
                append_folded_utf8(texts, text.utf8);
            texts += separator;
        }
    }
    // One entry past the last row, so that row_starts[end] is valid when end is the row count.
    row_starts.append(texts.size());
    texts.squeeze();
    built = true;
}

std::optional<qsizetype> SearchIndex::find_in(const QByteArray& needle, qsizetype first,
                                              qsizetype end) const {
    qsizetype found = end;
    const qsizetype hit = QByteArrayView(texts).first(row_starts[end]).indexOf(needle, row_starts[first]);
    // The last row that starts at or before the hit: with starts 0, 8 and 15, a hit at 9 gives row
    // 1.
    if (hit >= 0)
        found = std::upper_bound(row_starts.begin(), row_starts.end(), hit) - row_starts.begin() - 1;
    for (auto changed = changed_targets.lower_bound(first);
         changed != changed_targets.end() && changed->first < found; ++changed) {
        if (changed->second.contains(needle)) {
            found = changed->first;
            break;
        }
    }
    if (found == end)
        return std::nullopt;
    return found;
}

std::optional<qsizetype> SearchIndex::find(const TranslationRows& rows, const QString& text, qsizetype from) {
    const qsizetype count = rows.size();
    if (count == 0)
        return std::nullopt;
    if (!built)
        build(rows);
    const QByteArray needle = folded_utf8(text);
    // With 5 rows, from 7 becomes 2: rows 2 to 4 are searched, then 0 and 1.
    from %= count;
    if (auto row = find_in(needle, from, count))
        return row;
    return find_in(needle, 0, from);
}

} // namespace lumivo
