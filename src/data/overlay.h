#pragma once

#include "data/base64.h"
#include "data/translation_row.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFlags>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lumivo {

// Masking key of the user overlay file, fixed when the program is built: files
// written by one build are readable only by builds with the same key.
extern const QByteArray SECRET_KEY;

// Masks the bytes with SECRET_KEY by exclusive-or and armours the result in Base64.
[[nodiscard]] QByteArray obfuscate_bytes(QByteArrayView plain);

// Reverses obfuscate_bytes with lenient Base64 decoding; nothing when the Base64
// text runs out inside a group. What the decoding skipped is told in skipped, when given.
[[nodiscard]] std::optional<QByteArray> deobfuscate_bytes(QByteArrayView armoured,
                                                          Base64Skipped* skipped = nullptr);

// The overlay file's content: one "key TAB target LF" line per row, masked. Source is
// never written; a TAB in a key and CR or LF in a target become spaces.
[[nodiscard]] QByteArray encode_overlay(const TranslationRows& rows);

// encode_overlay's content handed to write in consecutive pieces of at most 256 KiB, so that the
// whole content is never held at once. Stops when write returns false; whether every piece
// was written.
[[nodiscard]] bool encode_overlay_in_pieces(const TranslationRows& rows,
                                            const std::function<bool(QByteArrayView)>& write);

// What the reading of overlay content had to drop or stop at. A file this program wrote holds
// none of them, so any one of them means the file was damaged or written otherwise.
enum class OverlayDamage {
    // Data after the "=" that ended the Base64 text.
    DataAfterEnd = 0x01,
    // Bytes neither Base64 nor white space, or a "=" that ended nothing.
    ForeignBytes = 0x02,
    // The Base64 text runs out inside a group of four, so that nothing can be read.
    CutInsideGroup = 0x04,
    // Non-empty content that holds no Base64 data at all.
    NoData = 0x08,
    // Bytes that are not UTF-8, dropped from the text.
    InvalidUtf8 = 0x10,
    // A non-blank line without a TAB, dropped.
    LineWithoutTab = 0x20,
    // The last line has no line end: every line written ends in one.
    UnendedLastLine = 0x40,
};
Q_DECLARE_FLAGS(OverlayDamages, OverlayDamage)
Q_DECLARE_OPERATORS_FOR_FLAGS(OverlayDamages)

// Overlay content as read: its entries and what its reading had to drop or stop at.
struct DecodedOverlay {
    QHash<QString, QString> entries;
    OverlayDamages damage;
};

// Reads overlay file content into a map from key to target, with keys and targets trimmed
// and later lines winning, and tells what it passed over. Never fails: entries are taken from
// whatever can be read.
[[nodiscard]] DecodedOverlay decode_overlay(QByteArrayView content);

// decode_overlay's entries alone: unusable content gives an empty map.
[[nodiscard]] QHash<QString, QString> decode_overlay_to_dict(QByteArrayView content);

// One line of user-readable text for each kind of damage, in a fixed order.
[[nodiscard]] QStringList describe_damage(OverlayDamages damage);

// The target as the overlay file gives it back: CR and LF as spaces, then trimmed (and a lone
// surrogate as "?", as UTF-8 writes it).
[[nodiscard]] QString overlay_form(const QString& target);

// Sets the Target of the row whose Key equals an entry's key exactly; where rows
// share a key, the last of them receives it. Keys that no row has are ignored, and so is an
// entry that is only the overlay_form of the row's translation: every save writes the rows
// never edited too, and the file can't hold their line breaks or the white space at their ends.
void apply_overlay_entries(TranslationRows& rows, const QHash<QString, QString>& entries);

// Whether any working row's Target differs from its base row's (exact comparison).
[[nodiscard]] bool has_changes(const TranslationRows& rows, const TranslationRows& base_rows);

} // namespace lumivo
