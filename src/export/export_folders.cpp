#include "export/export_folders.h"

#include <QDir>
#include <QFileInfo>

namespace lumivo {

bool ExportFolders::source_found() const {
    return QFileInfo(source).isDir();
}

bool ExportFolders::target_taken() const {
    const QFileInfo info(target);
    return info.exists() || info.isSymbolicLink();
}

ExportFolders export_folders(const QString& modules_base) {
    const QString source = QDir(modules_base).filePath(QStringLiteral("Modules"));
    return {source, source + QStringLiteral("_new")};
}

} // namespace lumivo
