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

class PartialCopy;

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

// copy_tree up to the flush: the complete copy under the partial folder's name, its data not
// yet flushed, for work to be done in it before it takes target's name (take_name). Throws as
// copy_tree does.
[[nodiscard]] PartialCopy copy_to_partial(const QString& source, const QString& target);

// A complete copy under the partial folder's name. Nothing under that name is ever taken for
// the game's files: what is written into it needs no flush before take_name, which flushes all
// of it at once. A copy that never takes its name is removed by the next copy_tree.
class PartialCopy {
public:
    // The copy's root, open, and checked to be the folder the copy made (no link, no other
    // folder put in its place); its paths read as target's, the name it is to take. Throws Error.
    [[nodiscard]] Folder open() const;
    // Checks again that the partial folder is the copy's own, puts all of it on disk, renames it
    // to target and puts that rename on disk. Every folder of the copy must be closed (an open
    // folder can't be renamed on every system). Throws Error, leaving the partial folder's name.
    void take_name();
    [[nodiscard]] const CopyResult& result() const noexcept { return m_result; }

private:
    friend PartialCopy copy_to_partial(const QString& source, const QString& target);
    PartialCopy() = default;

    QString m_target;
    NativeName m_target_name;
    NativeName m_partial_name;
    Folder m_parent;
    FileId m_partial_id;
    CopyResult m_result;
};

// The lines that tell the user which entries the copy left out; empty when it left out none.
[[nodiscard]] QString left_out_text(const CopyResult& result);

} // namespace lumivo
