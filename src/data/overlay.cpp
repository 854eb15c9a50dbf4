#include "data/overlay.h"

#include "data/base64.h"
#include "data/text.h"
#include "data/utf8.h"
#include "data/word_bits.h"

#include <QStringView>

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumivo {

static_assert(sizeof(LUMIVO_SECRET_KEY) - 1 == 17, "the overlay format masks with a key of 17 bytes");

const QByteArray SECRET_KEY = QByteArrayLiteral(LUMIVO_SECRET_KEY);

namespace {

// Exclusive-or with the key repeated over the whole content, in place, for bytes that stand
// at offset in the content; its own inverse.
void mask_in_place(char* bytes, qsizetype size, qsizetype offset) {
    // Eight bytes at a time, block by block over a run of whole keys (a multiple of eight
    // bytes); the run has one key to spare, so that it can start at any byte of the key.
    constexpr qsizetype keys_per_block = 64;
    static const QByteArray key_run = SECRET_KEY.repeated(keys_per_block + 1);
    const qsizetype block = SECRET_KEY.size() * keys_per_block;
    const char* const key = key_run.constData() + offset % SECRET_KEY.size();
    qsizetype i = 0;
    for (; i + block <= size; i += block)
        for (qsizetype j = 0; j < block; j += 8)
            word_bits::store(bytes + i + j, word_bits::load(bytes + i + j) ^ word_bits::load(key + j));
    for (qsizetype j = 0; i + j < size; ++j)
        bytes[i + j] = char(bytes[i + j] ^ key[j]);
}

QByteArray mask(QByteArrayView bytes) {
    QByteArray out = bytes.toByteArray();
    mask_in_place(out.data(), out.size(), 0);
    return out;
}

// The ASCII controls that a text writes as spaces.
constexpr SpacedControls key_spaced = SpacedControls(1u << '\t');
constexpr SpacedControls target_spaced = SpacedControls(1u << '\r' | 1u << '\n');

// UTF-16 units converted at a time, and plain bytes masked and armoured at a time (a whole
// number of Base64 groups: 256 KiB of content, so that a large file takes few writes).
constexpr qsizetype slice_units = 4096;
constexpr qsizetype piece_bytes = 3 * 65536;

// Turns the plain lines into the file's content piece by piece through one small buffer, so
// that no copy of the whole content is ever made: the save after each edit encodes every row.
class ContentPieces {
public:
    explicit ContentPieces(const std::function<bool(QByteArrayView)>& write)
        : write(write), plain(piece_bytes + 3 * slice_units + 2, Qt::Uninitialized),
          armoured(base64_encoded_size(piece_bytes), Qt::Uninitialized) {}

    // Appends text as UTF-8, with each of the ASCII controls in spaced written as a space. A lone
    // surrogate becomes "?", as QString::toUtf8 writes it.
    bool add(QStringView text, SpacedControls spaced) {
        const char16_t* in = text.utf16();
        const char16_t* const end = in + text.size();
        while (in != end) {
            // At most three bytes per unit of the slice, and four for a pair that it ends inside.
            const char16_t* const slice_end = in + std::min<qsizetype>(end - in, slice_units);
            used = encode_utf8_to(plain.data() + used, in, slice_end, end, spaced) - plain.constData();
            if (used >= piece_bytes && !armour(false))
                return false;
        }
        return true;
    }

    // Appends valid UTF-8 as it stands, with each of the ASCII controls in spaced written as a
    // space.
    bool add(QByteArrayView utf8, SpacedControls spaced) {
        while (!utf8.isEmpty()) {
            const qsizetype count = std::min<qsizetype>(utf8.size(), 3 * slice_units);
            char* const out = plain.data() + used;
            std::memcpy(out, utf8.data(), std::size_t(count));
            space_utf8_controls(out, count, spaced);
            used += count;
            utf8 = utf8.sliced(count);
            if (used >= piece_bytes && !armour(false))
                return false;
        }
        return true;
    }

    bool add(const TranslationRows::StoredText& text, SpacedControls spaced) {
        return text.string ? add(QStringView(*text.string), spaced) : add(text.utf8, spaced);
    }

    bool add(char byte) {
        plain[used++] = byte;
        return used < piece_bytes || armour(false);
    }

    bool finish() { return armour(true); }

private:
    // Masks and armours each whole piece held (and the rest, when last), hands it on and keeps
    // what follows for the next one.
    bool armour(bool last) {
        while (used >= piece_bytes || (last && used > 0)) {
            const qsizetype count = std::min(used, piece_bytes);
            mask_in_place(plain.data(), count, offset);
            offset += count;
            const char* const end =
                base64_encode_to(armoured.data(), QByteArrayView(plain.constData(), count));
            if (!write(QByteArrayView(armoured.constData(), end)))
                return false;
            std::memmove(plain.data(), plain.constData() + count, std::size_t(used - count));
            used -= count;
        }
        return true;
    }

    const std::function<bool(QByteArrayView)>& write;
    QByteArray plain;
    QByteArray armoured;
    qsizetype used = 0;
    qsizetype offset = 0;
};

// Adds the entry of one line; false for a line that holds text but no TAB.
bool add_entry(QStringView line, QHash<QString, QString>& entries) {
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0)
        return trim(line.toString()).isEmpty();
    QString key = trim(line.first(tab).toString());
    if (!key.isEmpty())
        entries.insert(std::move(key), trim(line.sliced(tab + 1).toString()));
    return true;
}

} // namespace

QByteArray obfuscate_bytes(QByteArrayView plain) {
    return base64_encode(mask(plain));
}

std::optional<QByteArray> deobfuscate_bytes(QByteArrayView armoured, Base64Skipped* skipped) {
    const std::optional<QByteArray> masked = base64_decode_lenient(armoured, skipped);
    if (!masked)
        return std::nullopt;
    return mask(*masked);
}

bool encode_overlay_in_pieces(const TranslationRows& rows, const std::function<bool(QByteArrayView)>& write) {
    ContentPieces content(write);
    for (qsizetype row = 0; row < rows.size(); ++row)
        if (!content.add(rows.stored(row, TranslationRows::KEY), key_spaced) || !content.add('\t') ||
            !content.add(rows.stored(row, TranslationRows::TARGET), target_spaced) || !content.add('\n'))
            return false;
    return content.finish();
}

QByteArray encode_overlay(const TranslationRows& rows) {
    QByteArray content;
    (void)encode_overlay_in_pieces(rows, [&](QByteArrayView piece) {
        content += piece;
        return true;
    });
    return content;
}

DecodedOverlay decode_overlay(QByteArrayView content) {
    DecodedOverlay decoded;
    Base64Skipped skipped;
    const std::optional<QByteArray> plain = deobfuscate_bytes(content, &skipped);
    if (skipped.after_end)
        decoded.damage |= OverlayDamage::DataAfterEnd;
    if (skipped.foreign)
        decoded.damage |= OverlayDamage::ForeignBytes;
    if (!plain) {
        decoded.damage |= OverlayDamage::CutInsideGroup;
        return decoded;
    }
    if (plain->isEmpty()) {
        if (!content.isEmpty())
            decoded.damage |= OverlayDamage::NoData;
        return decoded;
    }
    if (find_invalid_utf8(*plain) >= 0)
        decoded.damage |= OverlayDamage::InvalidUtf8;
    if (!plain->endsWith('\n') && !plain->endsWith('\r'))
        decoded.damage |= OverlayDamage::UnendedLastLine;
    const QString text = decode_utf8_lenient(*plain);
    // Lines end at LF, CR or CR LF only; the other separators that trim knows stay inside lines.
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        if (!add_entry(QStringView(text).sliced(start, end - start), decoded.entries))
            decoded.damage |= OverlayDamage::LineWithoutTab;
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return decoded;
}

QHash<QString, QString> decode_overlay_to_dict(QByteArrayView content) {
    return decode_overlay(content).entries;
}

QStringList describe_damage(OverlayDamages damage) {
    static const std::pair<OverlayDamage, const char16_t*> texts[] = {
        {OverlayDamage::CutInsideGroup,
         u"Zakódovaný obsah je useknutý uprostřed skupiny znaků, nedá se z něj "
         u"přečíst nic."},
        {OverlayDamage::NoData, u"Soubor neobsahuje žádná zakódovaná data."},
        {OverlayDamage::DataAfterEnd,
         u"Za znakem \"=\", kterým zakódovaný obsah končí, následují další data."},
        {OverlayDamage::ForeignBytes, u"Soubor obsahuje znaky, které do zakódovaného obsahu nepatří."},
        {OverlayDamage::InvalidUtf8, u"Část textu není platné UTF-8 (soubor možná zapsala jiná verze "
                                     u"programu)."},
        {OverlayDamage::LineWithoutTab, u"Některé řádky nemají tvar klíč, tabulátor, překlad."},
        {OverlayDamage::UnendedLastLine, u"Poslední řádek nemá konec řádku: soubor je nejspíš zkrácený."},
    };
    QStringList lines;
    for (const auto& [kind, text] : texts)
        if (damage.testFlag(kind))
            lines << QString::fromUtf16(text);
    return lines;
}

QString overlay_form(const QString& target) {
    QString form = decode_valid_utf8(target.toUtf8());
    form.replace(u'\r', u' ');
    form.replace(u'\n', u' ');
    return trim(form);
}

void apply_overlay_entries(TranslationRows& rows, const QHash<QString, QString>& entries) {
    if (entries.isEmpty())
        return;
    QHash<QString, qsizetype> index;
    index.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        index.insert(rows.key(i), i);
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        const auto row = index.constFind(entry.key());
        if (row == index.cend())
            continue;
        // An equal target takes no room of its own, so the rows keep sharing their texts with
        // the base rows: a saved file holds every row, changed or not.
        const QString target = rows.target(*row);
        if (entry.value() != target && entry.value() == overlay_form(target))
            continue;
        rows.set_target(*row, entry.value());
    }
}

bool has_changes(const TranslationRows& rows, const TranslationRows& base_rows) {
    return !rows.same_targets(base_rows);
}

} // namespace lumivo
