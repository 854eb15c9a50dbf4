#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>

// The program folder lock's other process: lock_holder, built beside the tests. Ends, as a
// clean holder does, when this object goes.
class LockHolder {
public:
    LockHolder() = default;
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { end(); }

    // Starts lock_holder on folder: its outcome, "taken", "held elsewhere" or "unavailable: "
    // with the reason, or what went wrong. With file_size_limit, it runs where no file can grow
    // past zero bytes, as on a full disk (ulimit -f 0; POSIX systems).
    QString start(const QString& folder, bool file_size_limit = false) {
        const QString holder =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(LUMIVO_LOCK_HOLDER));
        if (file_size_limit)
            process.start(
                QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("ulimit -f 0 && exec \"$0\" \"$1\""), holder, folder});
        else
            process.start(holder, {folder});
        if (!process.waitForStarted(30000))
            return QStringLiteral("not started: ") + process.errorString();
        while (!process.canReadLine())
            if (!process.waitForReadyRead(30000))
                return QStringLiteral("no outcome: ") +
                       QString::fromLocal8Bit(process.readAllStandardError());
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    // Kills the holder as a crash would: it removes nothing.
    void kill() {
        process.kill();
        process.waitForFinished(30000);
    }

    // Lets the holder end on its own, giving the lock back.
    void end() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel();
        process.waitForFinished(30000);
    }

private:
    QProcess process;
};
