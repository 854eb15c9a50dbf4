// Writes the generated base table of BYTES bytes to FILE, for the start-up programs to carry;
// for 0 bytes, a table of the header alone.
#include "table_generator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_table_writer BYTES FILE\n");
        return 2;
    }
    const qsizetype size = std::atoll(argv[1]);
    const QByteArray bytes =
        size > 0 ? lumivo::generate_base_table(size) : QByteArray("Key,Source,Target\r\n");
    const QString path = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
