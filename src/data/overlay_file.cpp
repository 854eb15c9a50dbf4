#include "data/overlay_file.h"

#include "data/error.h"
#include "data/overlay.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

namespace lumivo {

OverlayFile::OverlayFile(QString path) : m_path(std::move(path)) {}

QHash<QString, QString> OverlayFile::read() {
    m_unreadable = false;
    if (!QFileInfo::exists(m_path))
        return {};
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        return {};
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_unreadable = true;
        return {};
    }
    return decode_overlay_to_dict(content);
}

void OverlayFile::write(const TranslationRows& rows) {
    if (m_unreadable) {
        const QString backup_path = m_path + QStringLiteral(".bak");
        QFile::remove(backup_path);
        QFile file(m_path);
        if (!file.rename(backup_path))
            throw Error(
                QStringLiteral("Dosavadní soubor nešel přečíst a nepodařilo se ho uschovat jako %1: %2")
                    .arg(QFileInfo(backup_path).fileName(), file.errorString()));
        m_unreadable = false;
    }
    const QByteArray content = encode_overlay(rows);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Error(file.errorString());
}

void OverlayFile::remove_unless_unreadable() {
    if (!m_unreadable)
        QFile::remove(m_path);
}

void OverlayFile::remove() {
    QFile::remove(m_path);
    m_unreadable = false;
}

} // namespace lumivo
