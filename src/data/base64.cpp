#include "data/base64.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace lumivo {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr qint8 not_data = -1;

constexpr std::array<qint8, 256> make_decode_table() {
    std::array<qint8, 256> table{};
    table.fill(not_data);
    for (int value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(alphabet[value])] = static_cast<qint8>(value);
    return table;
}

constexpr std::array<qint8, 256> decode_table = make_decode_table();

// The two characters of every 12 bits: half as many lookups as one table of 64.
constexpr std::array<char, 2 * 4096> make_encode_pairs() {
    std::array<char, 2 * 4096> pairs{};
    for (int bits = 0; bits < 4096; ++bits) {
        pairs[std::size_t(2 * bits)] = alphabet[bits >> 6];
        pairs[std::size_t(2 * bits + 1)] = alphabet[bits & 0x3F];
    }
    return pairs;
}

constexpr std::array<char, 2 * 4096> encode_pairs = make_encode_pairs();

bool is_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void put_pair(char* out, quint64 bits) {
    std::memcpy(out, &encode_pairs[std::size_t(2 * (bits & 0xFFF))], 2);
}

} // namespace

char* base64_encode_to(char* out, QByteArrayView bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = in + bytes.size();
    // Two groups at a time from one word, while the word's two spare bytes still lie inside.
    for (; end - in >= 8; in += 6, out += 8) {
        const quint64 groups = qFromBigEndian<quint64>(in) >> 16;
        put_pair(out, groups >> 36);
        put_pair(out + 2, groups >> 24);
        put_pair(out + 4, groups >> 12);
        put_pair(out + 6, groups);
    }
    const auto* const whole_groups_end = end - (end - in) % 3;
    for (; in != whole_groups_end; in += 3, out += 4) {
        const quint32 group = quint32(in[0]) << 16 | quint32(in[1]) << 8 | quint32(in[2]);
        put_pair(out, group >> 12);
        put_pair(out + 2, group);
    }
    const qsizetype rest = end - in;
    if (rest == 0)
        return out;
    const quint32 group = quint32(in[0]) << 16 | (rest == 2 ? quint32(in[1]) << 8 : 0);
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 0x3F];
    out[2] = rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    return out + 4;
}

QByteArray base64_encode(QByteArrayView bytes) {
    QByteArray out(base64_encoded_size(bytes.size()), Qt::Uninitialized);
    base64_encode_to(out.data(), bytes);
    return out;
}

std::optional<QByteArray> base64_decode_lenient(QByteArrayView text, Base64Skipped* skipped) {
    Base64Skipped seen;
    // Every four data characters give three bytes and a padded last group at most two.
    QByteArray out(text.size() / 4 * 3 + 2, Qt::Uninitialized);
    char* o = out.data();
    quint32 bits = 0;          // data characters of the current group, six bits each
    int in_group = 0;          // how many data characters the current group holds
    bool padding_seen = false; // a "=" came after the group's second data character
    const char* c = text.data();
    const char* const end = c + text.size();
    for (; c != end; ++c) {
        const qint8 value = decode_table[static_cast<unsigned char>(*c)];
        if (value != not_data) {
            bits = (bits << 6) | quint32(value);
            if (padding_seen) {
                // That "=" ended nothing.
                seen.foreign = true;
                padding_seen = false;
            }
            if (++in_group == 4) {
                *o++ = char(bits >> 16);
                *o++ = char(bits >> 8);
                *o++ = char(bits);
                bits = 0;
                in_group = 0;
            }
            continue;
        }
        if (*c != '=') {
            seen.foreign = seen.foreign || !is_white_space(*c);
            continue;
        }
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
        } else {
            seen.foreign = true;
        }
    }
    if (c != end)
        seen.after_end = !std::all_of(c + 1, end, is_white_space);
    if (skipped)
        *skipped = seen;
    if (in_group != 0)
        return std::nullopt;
    out.truncate(o - out.constData());
    return out;
}

} // namespace lumivo
