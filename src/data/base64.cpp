#include "data/base64.h"

#include <array>

namespace lumivo {

namespace {

constexpr qint8 not_data = -1;

constexpr std::array<qint8, 256> make_decode_table() {
    std::array<qint8, 256> table{};
    table.fill(not_data);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(alphabet[value])] = static_cast<qint8>(value);
    return table;
}

constexpr std::array<qint8, 256> decode_table = make_decode_table();

} // namespace

QByteArray base64_encode(QByteArrayView bytes) {
    return QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64();
}

std::optional<QByteArray> base64_decode_lenient(QByteArrayView text) {
    // Every four data characters give three bytes and a padded last group at most two.
    QByteArray out(text.size() / 4 * 3 + 2, Qt::Uninitialized);
    char* o = out.data();
    quint32 bits = 0;          // data characters of the current group, six bits each
    int in_group = 0;          // how many data characters the current group holds
    bool padding_seen = false; // a "=" came after the group's second data character
    for (const char c : text) {
        const qint8 value = decode_table[static_cast<unsigned char>(c)];
        if (value != not_data) {
            bits = (bits << 6) | quint32(value);
            padding_seen = false;
            if (++in_group == 4) {
                *o++ = char(bits >> 16);
                *o++ = char(bits >> 8);
                *o++ = char(bits);
                bits = 0;
                in_group = 0;
            }
            continue;
        }
        if (c != '=')
            continue;
        // Padding completes the group and ends the text; whatever follows is ignored.
        if (in_group == 3) {
            *o++ = char(bits >> 10);
            *o++ = char(bits >> 2);
            in_group = 0;
            break;
        }
        if (in_group == 2) {
            if (padding_seen) {
                *o++ = char(bits >> 4);
                in_group = 0;
                break;
            }
            padding_seen = true;
        }
    }
    if (in_group != 0)
        return std::nullopt;
    out.truncate(o - out.constData());
    return out;
}

} // namespace lumivo
