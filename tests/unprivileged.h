#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Root ignores permission bits, so a case about a read-only file or folder means nothing
// when it runs as root. As root, this reruns the current test function (and data row) of
// this program as the user nobody through setpriv and takes its outcome; it skips, saying
// why, when that can't be done. As any other user it does nothing and the case runs here.
#ifdef Q_OS_UNIX
#define LUMIVO_RUN_UNPRIVILEGED()                                                                            \
    do {                                                                                                     \
        if (::geteuid() != 0)                                                                                \
            break;                                                                                           \
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));                   \
        if (setpriv.isEmpty())                                                                               \
            QSKIP("root ignores permission bits, and setpriv is missing to run this case as another user");  \
        QString function = QString::fromLatin1(QTest::currentTestFunction());                                \
        if (QTest::currentDataTag())                                                                         \
            function += QLatin1Char(':') + QString::fromUtf8(QTest::currentDataTag());                       \
        QProcess child;                                                                                      \
        child.setProcessChannelMode(QProcess::MergedChannels);                                               \
        child.start(setpriv,                                                                                 \
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),                       \
                     QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), function});  \
        QVERIFY(child.waitForFinished(300000));                                                              \
        const QByteArray output = child.readAll();                                                           \
        if (child.exitCode() == 126 || child.exitCode() == 127)                                              \
            QSKIP("root ignores permission bits, and the user nobody can't run this test program here");     \
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());   \
        QVERIFY2(!output.contains("SKIP   :"), output.constData());                                          \
        return;                                                                                              \
    } while (false)
#else
#define LUMIVO_RUN_UNPRIVILEGED()                                                                            \
    do {                                                                                                     \
    } while (false)
#endif
