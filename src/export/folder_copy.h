#pragma once

#include "export/file_system.h"

#include <QString>

namespace lumivo {

// Name of the folder beside target into which copy_tree copies: it takes target's name
// only when the copy has run to its end, so a copy cut short is never taken for one.
[[nodiscard]] NativeName partial_copy_name(const NativeName& target_name);

// Copies the folder source with everything below it to target, which must not exist yet.
// Links are followed, so the copy holds real files and folders; files and folders keep their
// access and modification times and permission bits. A link to the folder being filled, to
// a folder above it or into it, or back to a folder it lies in, is a failed entry.
// The copy is made in the partial folder beside target, which an earlier copy that did not
// end may have left and which is removed first, and is renamed to target when it ends.
// Throws Error at once, creating nothing, when source can't be listed or target can't be
// created; otherwise copies all it can and then throws one Error that lists every entry
// that failed, one per line (target then holds the rest).
void copy_tree(const QString& source, const QString& target);

} // namespace lumivo
