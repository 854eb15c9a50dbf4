/*
 * Builds string keys from path components alone: the root's components are cut off the front, then
 * the first German folder left is renamed.
 */
#include "export/string_keys.h"

#include "data/text.h"

#include <QDir>

namespace lumivo {

namespace {

QStringList path_components(const QString& path) {
    // Empty parts would make a trailing or doubled slash count as a component and shift the cut
    // below.
    return QDir::fromNativeSeparators(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool is_target_name(const QString& name) {
    return fold_case(name) == fold_case(TARGET_LANG_FOLDER);
}

} // namespace

bool is_target_folder(const QString& folder_path) {
    const QStringList components = path_components(folder_path);
    return !components.isEmpty() && is_target_name(components.last());
}

QString make_csv_key(QStringList relative_components, const QString& string_id) {
    for (QString& component : relative_components) {
        if (is_target_name(component)) {
            component = CSV_LANG_FOLDER;
            break;
        }
    }
    return relative_components.join(QLatin1Char('/')) + QStringLiteral("::") + string_id;
}

QString make_csv_key_from_de(const QString& modules_root, const QString& xml_path, const QString& string_id) {
    const QStringList root = path_components(modules_root);
    QStringList relative = path_components(xml_path);
    // Cuts by count without comparing names, so xml_path must lie under modules_root: /m/de and
    // /m/de/a/de/x.xml leave a/de/x.xml, keyed as a/CZ/x.xml, and the root's own de is never the
    // one replaced.
    relative.remove(0, std::min(root.size(), relative.size()));
    return make_csv_key(std::move(relative), string_id);
}

} // namespace lumivo
