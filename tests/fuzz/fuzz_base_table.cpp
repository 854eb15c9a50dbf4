// The base table reader on arbitrary bytes: it gives rows or throws a description that
// names the line; a crash, a hang or a leak is a finding.
#include "data/base_table.h"
#include "fs/error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const lumivo::TranslationRows rows =
            lumivo::parse_base_table(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        // Every record ends at a line end or the end of the file, so rows can't outnumber them.
        if (rows.size() > qsizetype(size))
            std::abort();
    } catch (const lumivo::Error& error) {
        if (!error.description().contains(QStringLiteral("řádek ")))
            std::abort();
    }
    return 0;
}
