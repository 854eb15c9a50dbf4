// save_overlay FILE small|large: replaces the overlay file FILE with one of two fixed row sets
// through the program's own save, printing "saving" just before the save starts, so that the
// kill trials can aim their kill at the replacement.
#include "data/overlay_file.h"
#include "fs/error.h"
#include "fs/system_error.h"

#include <QCoreApplication>

#include <cstdio>

using namespace lumivo;

namespace {

TranslationRows rows(int count, const QString& target) {
    TranslationRows rows;
    for (int i = 0; i < count; ++i)
        rows.append({QStringLiteral("Hauptquest/Languages/CZ/dialog_%1.xml::line_%2").arg(i / 100).arg(i),
                     QString(), target.arg(i)});
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args[2] != QStringLiteral("small") && args[2] != QStringLiteral("large"))) {
        std::fputs("usage: save_overlay FILE small|large\n", stderr);
        return 2;
    }
    const TranslationRows chosen =
        args[2] == QStringLiteral("small")
            ? rows(1000, QStringLiteral("Starý překlad %1"))
            : rows(100000,
                   QStringLiteral("Nový překlad %1: Statečný žoldák přinesl klíč od truhly do hospody."));
    std::puts("saving");
    std::fflush(stdout);
    try {
        OverlayFile(args[1]).write(chosen);
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
