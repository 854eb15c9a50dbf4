#include "commands.h"
#include "json.h"

#include "data/overlay.h"
#include "data/overlay_file.h"
#include "fs/error.h"

#include <QList>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

using namespace lumivo;

namespace {

bool takes_no_arguments(const char* command, const QStringList& args) {
    if (args.isEmpty())
        return true;
    std::fprintf(stderr, "usage: lumivo-dev %s < INPUT > OUTPUT\n", command);
    return false;
}

// Rows from stdin, one JSON array [Key, Source, Target] per line; nothing (after printing
// the failing line) when a line is no such array.
std::optional<TranslationRows> read_rows_from_stdin() {
    TranslationRows rows;
    const QList<QByteArray> lines = read_stdin().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        const std::optional<QStringList> fields = parse_json_string_array(lines[i]);
        if (!fields || fields->size() != 3) {
            std::fprintf(stderr, "line %lld: expected a JSON array [Key, Source, Target]\n",
                         static_cast<long long>(i + 1));
            return std::nullopt;
        }
        rows.append(TranslationRow{fields->at(0), fields->at(1), fields->at(2)});
    }
    return rows;
}

} // namespace

// stdin: one JSON array [Key, Source, Target] per line; stdout: the overlay file's content.
int run_overlay_encode_command(const QStringList& args) {
    if (!takes_no_arguments("overlay-encode", args))
        return 2;
    const std::optional<TranslationRows> rows = read_rows_from_stdin();
    if (!rows)
        return 1;
    write_stdout(encode_overlay(*rows));
    return 0;
}

// lumivo-dev overlay-save FILE < ROWS: saves the rows (as overlay-encode reads them) to the
// overlay file FILE as the window saves them: an unusable file there is kept as a backup, and
// a failure is printed with the system's reason.
int run_overlay_save_command(const QStringList& args) {
    if (args.size() != 1) {
        std::fputs("usage: lumivo-dev overlay-save FILE < INPUT\n", stderr);
        return 2;
    }
    const std::optional<TranslationRows> rows = read_rows_from_stdin();
    if (!rows)
        return 1;
    OverlayFile file(args[0]);
    static_cast<void>(file.read());
    try {
        file.write(*rows);
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

// stdin: an overlay file's content; stdout: one JSON array [key, target] per line,
// keys in code point order.
int run_overlay_decode_command(const QStringList& args) {
    if (!takes_no_arguments("overlay-decode", args))
        return 2;
    const QHash<QString, QString> entries = decode_overlay_to_dict(read_stdin());
    // UTF-16 order puts astral characters before U+E000..U+FFFF, so compare code points.
    QList<std::pair<QList<uint>, QString>> keys;
    keys.reserve(entries.size());
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry)
        keys.append({entry.key().toUcs4(), entry.key()});
    std::ranges::sort(keys, {}, &std::pair<QList<uint>, QString>::first);
    QByteArray out;
    for (const auto& [code_points, key] : keys)
        out += json_string_array({key, entries.value(key)}) + '\n';
    write_stdout(out);
    return 0;
}
