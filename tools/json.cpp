/*
 * Turns a list of strings into a one-line JSON array and back, and moves raw bytes through stdin
 * and stdout. Writing builds the whole array as UTF-16 and converts it to UTF-8 once at the end.
 * Reading refuses invalid UTF-8 first, then walks the decoded text once with a single position
 * that only moves forward. A mistake anywhere in the line gives nothing, not the strings read so
 * far.
 */
#include "json.h"

#include "data/utf8.h"

#include <QFile>

#include <cstdio>

namespace {

void append_escaped(QString& out, char16_t unit) {
    out += QStringLiteral("\\u%1").arg(uint(unit), 4, 16, QLatin1Char('0'));
}

// Every character stands raw but the quote, the backslash, the controls and lone
// surrogates, which have no UTF-8 form.
void append_string(QString& out, const QString& value) {
    out += u'"';
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = value[i].unicode();
        switch (unit) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'\b':
            out += u"\\b";
            break;
        case u'\f':
            out += u"\\f";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\t':
            out += u"\\t";
            break;
        default:
            // A full pair is copied raw, and the ++i steps over its low half, which would
            // otherwise come round again and be escaped as a lone surrogate. A high surrogate at
            // the very end falls through to the escape.
            if (QChar::isHighSurrogate(unit) && i + 1 < size && value[i + 1].isLowSurrogate()) {
                out += value[i];
                out += value[++i];
            } else if (unit < 0x20 || QChar::isSurrogate(unit)) {
                append_escaped(out, unit);
            } else {
                out += value[i];
            }
        }
    }
    out += u'"';
}

// Gives 0 to 15 for a digit in either case, or -1 for any other character.
int hex_digit(QChar c) {
    const char16_t unit = c.unicode();
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// A reader of exactly what the grammar allows. Qt's own parser drops a byte-order
// mark that opens a string; this one keeps every character as it stands.
class ArrayReader {
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit ArrayReader(const QString& text) : text(text) {}

    std::optional<QStringList> read_array() {
        QStringList values;
        skip_space();
        if (!take(u'['))
            return std::nullopt;
        skip_space();
        // The empty array is settled here because the loop demands a string after each comma,
        // which also refuses ["a",].
        if (!take(u']')) {
            do {
                skip_space();
                std::optional<QString> value = read_string();
                if (!value)
                    return std::nullopt;
                values << *value;
                skip_space();
            } while (take(u','));
            if (!take(u']'))
                return std::nullopt;
        }
        skip_space();
        // Only white space may follow the closing bracket: ["a"] x gives nothing.
        if (pos != text.size())
            return std::nullopt;
        return values;
    }

private:
    // Moves on only when the character matches, so a caller can try another one at the same place,
    // as read_array does with the comma and then the bracket.
    bool take(char16_t expected) {
        if (pos < text.size() && text[pos] == expected) {
            ++pos;
            return true;
        }
        return false;
    }

    void skip_space() {
        while (pos < text.size() &&
               (text[pos] == u' ' || text[pos] == u'\t' || text[pos] == u'\n' || text[pos] == u'\r'))
            ++pos;
    }

    std::optional<char16_t> read_hex4() {
        if (text.size() - pos < 4)
            return std::nullopt;
        char16_t unit = 0;
        for (qsizetype k = pos; k < pos + 4; ++k) {
            const int digit = hex_digit(text[k]);
            if (digit < 0)
                return std::nullopt;
            // Each digit shifts the earlier ones up four bits: 00e9 goes through 0, 0, 0xE and
            // ends as 0xE9.
            unit = char16_t(unit << 4 | digit);
        }
        pos += 4;
        return unit;
    }

    // Starts at the opening quote and, on success, leaves pos just after the closing one.
    std::optional<QString> read_string() {
        if (!take(u'"'))
            return std::nullopt;
        QString value;
        while (pos < text.size()) {
            const QChar c = text[pos++];
            if (c == u'"')
                return value;
            // A raw control character is refused; a tab inside a string has to be written as \t.
            if (c.unicode() < 0x20)
                return std::nullopt;
            if (c != u'\\') {
                value += c;
                continue;
            }
            // A backslash that ends the text has no character after it to read.
            if (pos == text.size())
                return std::nullopt;
            switch (text[pos++].unicode()) {
            case u'"':
                value += u'"';
                break;
            case u'\\':
                value += u'\\';
                break;
            case u'/':
                value += u'/';
                break;
            case u'b':
                value += u'\b';
                break;
            case u'f':
                value += u'\f';
                break;
            case u'n':
                value += u'\n';
                break;
            case u'r':
                value += u'\r';
                break;
            case u't':
                value += u'\t';
                break;
            case u'u': {
                const std::optional<char16_t> unit = read_hex4();
                if (!unit)
                    return std::nullopt;
                // Escaped UTF-16 units, pairs included, join the text as they are.
                value += QChar(*unit);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // The text ran out before a closing quote.
        return std::nullopt;
    }

    const QString& text;
    qsizetype pos = 0;
};

} // namespace

QByteArray json_string_array(const QStringList& values) {
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += u',';
        append_string(out, values[i]);
    }
    out += u']';
    // Lone surrogates are already escaped here, so the conversion loses nothing.
    return out.toUtf8();
}

std::optional<QStringList> parse_json_string_array(const QByteArray& line) {
    if (lumivo::find_invalid_utf8(line) >= 0)
        return std::nullopt;
    // Needs a name of its own because ArrayReader refers to it while reading.
    const QString text = lumivo::decode_valid_utf8(line);
    return ArrayReader(text).read_array();
}

void write_stdout(const QByteArray& bytes) {
    // The length is passed explicitly, so zero bytes are written like the others.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QByteArray read_stdin() {
    QFile in;
    // A failed open and an empty input both come back as an empty array.
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}
