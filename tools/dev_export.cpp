#include "commands.h"

#include "data/error.h"
#include "export/folder_copy.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace lumivo;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

} // namespace

// lumivo-dev export BASE_DIR DATA_DIR [OVERLAY_FILE]: what "Export překladu" does beside
// BASE_DIR: copies Modules to Modules_new, or reuses Modules_new as if the user said yes,
// then runs the import of lumivo-dev import on it.
int run_export_command(const QStringList& args) {
    if (args.size() < 2 || args.size() > 3) {
        std::fputs("usage: lumivo-dev export BASE_DIR DATA_DIR [OVERLAY_FILE]\n", stderr);
        return 2;
    }
    const QString source = QDir(args[0]).filePath(QStringLiteral("Modules"));
    if (!QFileInfo(source).isDir())
        return fail(QStringLiteral(
            "Nebyl nalezen adresář 'Modules'. Ujistěte se, že je ve stejné složce jako tento nástroj."));
    const QFileInfo target(source + QStringLiteral("_new"));
    if (!target.exists() && !target.isSymbolicLink()) {
        try {
            copy_tree(source, target.filePath());
        } catch (const Error& error) {
            return fail(QStringLiteral("Nepodařilo se vytvořit kopii Modules_new: ") + error.description());
        }
    }
    return run_import_command(QStringList{target.filePath()} + args.mid(1));
}
