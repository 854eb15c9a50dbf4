#pragma once

#include <QLockFile>
#include <QString>

namespace lumivo {

// Name of the lock file in the program folder.
inline const QString PROGRAM_FOLDER_LOCK_NAME = QStringLiteral("lumivo.lock");

// The program folder for one window or one export at a time: a lock file in the folder,
// held from take() until the object is destroyed. A lock that no running process holds
// (left by a killed program, or emptied by a power cut) never blocks: it is taken over.
class ProgramFolderLock {
public:
    enum class Outcome {
        Taken,
        // Another window or export of this folder holds it.
        HeldElsewhere,
        // The lock file can't be made at all (a read-only folder, a full disk): nothing in the
        // folder can be written then, so a second holder could not overwrite anything either.
        Unavailable,
    };

    explicit ProgramFolderLock(const QString& folder);

    // Tries once, without waiting.
    [[nodiscard]] Outcome take();

private:
    QLockFile file;
};

} // namespace lumivo
