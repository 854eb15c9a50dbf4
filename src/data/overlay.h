#pragma once

#include "data/translation_row.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace lumivo {

// Masking key of the user overlay file, fixed when the program is built: files
// written by one build are readable only by builds with the same key.
extern const QByteArray SECRET_KEY;

// Masks the bytes with SECRET_KEY by exclusive-or and armours the result in Base64.
[[nodiscard]] QByteArray obfuscate_bytes(QByteArrayView plain);

// Reverses obfuscate_bytes with lenient Base64 decoding; nothing when the Base64
// text runs out inside a group.
[[nodiscard]] std::optional<QByteArray> deobfuscate_bytes(QByteArrayView armoured);

// The overlay file's content: one "key TAB target LF" line per row, masked. Source is
// never written; a TAB in a key and CR or LF in a target become spaces.
[[nodiscard]] QByteArray encode_overlay(const TranslationRows& rows);

// encode_overlay's content handed to write in consecutive pieces of at most 256 KiB, so that the
// whole content is never held at once. Stops when write returns false; whether every piece
// was written.
[[nodiscard]] bool encode_overlay_in_pieces(const TranslationRows& rows,
                                            const std::function<bool(QByteArrayView)>& write);

// Reads overlay file content into a map from key to target, with keys and targets
// trimmed and later lines winning. Never fails: unusable content gives an empty map.
[[nodiscard]] QHash<QString, QString> decode_overlay_to_dict(QByteArrayView content);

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
