// lumivo-table-check TABLE COPY: checks the table a build is to embed with the program's
// own reader and writes it to COPY, the file the build embeds, only when it passes. Keys
// that would split a line of the overlay file fail the check; keys whose edits can't come
// back as the user left them give warnings.

#include "data/base_table.h"
#include "fs/error.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <cstdio>

namespace {

// A character that ends a line for QTextStream, Unicode or the overlay file's reader; a key
// holding one would come back from the overlay file under another key.
bool separates_lines(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

QString code_point(char16_t c) {
    return QStringLiteral("U+%1").arg(QString::number(int(c), 16).toUpper(), 4, QLatin1Char('0'));
}

void print(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2) {
        std::fputs("usage: lumivo-table-check TABLE COPY\n", stderr);
        return 2;
    }
    const QString& path = args.at(0);
    // Whatever an earlier build left must not be embedded when this table fails.
    QFile::remove(args.at(1));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        print(stderr, QStringLiteral("%1: error: %2").arg(path, file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        print(stderr, QStringLiteral("%1: error: %2").arg(path, file.errorString()));
        return 1;
    }
    lumivo::TranslationRows rows;
    try {
        rows = lumivo::parse_base_table(bytes);
    } catch (const lumivo::Error& error) {
        print(stderr, QStringLiteral("%1: error: %2").arg(path, error.description()));
        return 1;
    }
    const QList<qsizetype> lines = lumivo::base_table_row_lines(bytes);
    Q_ASSERT(lines.size() == rows.size());

    bool refused = false;
    QHash<QString, QList<qsizetype>> rows_of_key;
    QStringList key_order;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString key = rows.key(i);
        const qsizetype line = lines.at(i);
        for (const QChar c : key) {
            if (separates_lines(c.unicode())) {
                print(stderr,
                      QStringLiteral("%1:%2: error: the key holds %3, which ends a line of the "
                                     "overlay file: this row's edit would come back under another key")
                          .arg(path)
                          .arg(line)
                          .arg(code_point(c.unicode())));
                refused = true;
                break;
            }
        }
        if (key.contains(QLatin1Char('\t')))
            print(stderr,
                  QStringLiteral("%1:%2: warning: the key holds a TAB, which the overlay file keeps as a "
                                 "space: this row's edit won't come back")
                      .arg(path)
                      .arg(line));
        QList<qsizetype>& key_rows = rows_of_key[key];
        if (key_rows.isEmpty())
            key_order.append(key);
        key_rows.append(line);
    }
    for (const QString& key : key_order) {
        const QList<qsizetype>& key_rows = rows_of_key.value(key);
        if (key_rows.size() < 2)
            continue;
        QStringList numbers;
        for (const qsizetype line : key_rows)
            numbers.append(QString::number(line));
        print(stderr,
              QStringLiteral("%1:%2: warning: the rows on lines %3 share the key \"%4\": their edits come "
                             "back only to the last of them")
                  .arg(path)
                  .arg(key_rows.first())
                  .arg(numbers.join(QStringLiteral(", ")), key));
    }
    if (refused)
        return 1;

    QSaveFile copy(args.at(1));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        print(stderr, QStringLiteral("%1: error: %2").arg(args.at(1), copy.errorString()));
        return 1;
    }
    print(stdout, QStringLiteral("%1: %2 rows embedded").arg(path).arg(rows.size()));
    return 0;
}
