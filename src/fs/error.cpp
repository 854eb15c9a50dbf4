/*
 * Keeps an error's message ready for what().
 */
#include "fs/error.h"

namespace lumivo {

// m_utf8 reads m_description, which must stay declared first.
Error::Error(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

} // namespace lumivo
