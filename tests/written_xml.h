#pragma once

#include <QByteArray>

// A language file as the writer produces it: the fixed declaration, a line end and the root
// element, every line end in the platform's form.
inline QByteArray written_xml(const QByteArray& root_element) {
    QByteArray file = "<?xml version='1.0' encoding='utf-8'?>\n" + root_element;
#ifdef Q_OS_WIN
    file.replace("\n", "\r\n");
#endif
    return file;
}
