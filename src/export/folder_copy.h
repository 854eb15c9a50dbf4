#pragma once

#include <QString>

namespace lumivo {

// Copies the folder source with everything below it to target, which must not exist yet.
// Links are followed, so the copy holds real files and folders; files and folders keep their
// access and modification times and permission bits. Throws Error at once, creating nothing,
// when source can't be listed or target can't be created; otherwise copies all it can and
// then throws one Error that lists every entry that failed, one per line.
void copy_tree(const QString& source, const QString& target);

} // namespace lumivo
