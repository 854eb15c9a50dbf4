#pragma once

#include "fs/file_system.h"

#include <QString>
#include <QStringList>

namespace lumivo {

// Name of the folder beside target into which copy_tree copies: it takes target's name
// only when every entry has been copied, so an incomplete copy is never taken for one.
[[nodiscard]] NativeName partial_copy_name(const NativeName& target_name);

struct CopyResult {
    // Paths, relative to the source and as shown to the user, of the entries that are no
    // file, folder or link to one (fifos, sockets, devices): no copy can hold them.
    QStringList left_out;
};

// Copies the folder source with everything below it to target, which must not exist yet.
// Links are followed, so the copy holds real files and folders; files and folders keep their
// access and modification times and permission bits. A link to the folder being filled, to
// a folder above it or into it, or back to a folder it lies in, is a failed entry, and so is
// a file that changes while it is copied, a folder whose entries change between its listing and
// the end of the copy, and a folder of the copy that is no longer the one the copy made (a
// link or another folder put in its place). Entries that are no file or folder are left out.
// The copy is made in the partial folder beside target, which an earlier copy that did not
// end may have left and which is removed first; once all of it is on disk, it is renamed to
// target. Throws Error at once, creating nothing, when source can't be listed or target
// can't be created; otherwise copies all it can and, when any entry failed, throws one Error
// that names the first of them and leaves the copy under the partial folder's name.
CopyResult copy_tree(const QString& source, const QString& target);

// The lines that tell the user which entries the copy left out; empty when it left out none.
[[nodiscard]] QString left_out_text(const CopyResult& result);

} // namespace lumivo
