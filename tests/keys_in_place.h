#pragma once

#include "data/translation_row.h"

#include <QByteArrayView>
#include <QResource>

#include <functional>

namespace lumivo {

// Whether the key of every row is a slice of the resource's own bytes, none a copy of them.
inline bool keys_lie_in(const TranslationRows& rows, const QResource& resource) {
    const auto* begin = reinterpret_cast<const char*>(resource.data());
    const char* end = begin + resource.size();
    for (qsizetype row = 0; row < rows.size(); ++row) {
        const QByteArrayView key = rows.stored(row, TranslationRows::KEY).utf8;
        if (key.isEmpty() || std::less<>()(key.data(), begin) || std::less<>()(end, key.data() + key.size()))
            return false;
    }
    return !rows.isEmpty();
}

} // namespace lumivo
