#pragma once

#include "export/xml_document.h"

#include <QByteArray>

namespace lumivo {

// The document as a language file is written back: UTF-8 without a byte-order mark, a fixed
// XML declaration, then the root element with every namespace in use declared on it (customary
// prefixes for well-known namespaces, ns0, ns1, ... for the others), double-quoted attribute
// values, no self-closing tags, and the platform's line ends.
[[nodiscard]] QByteArray serialize_xml_document(const XmlDocument& document);

} // namespace lumivo
