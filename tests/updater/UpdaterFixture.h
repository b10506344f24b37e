#pragma once
// What the updater tests share: a scratch install folder with a small program
// ("ZelSync" is a shell script that prints its version) and a dev service on
// 127.0.0.1 that lists and serves the files of a package.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "DevContent.h"
#include "DevService.h"
#include "WindowRoutes.h"
#include "ZelUpdate.h"
#include "core/ZelConfig.h"

class UpdaterFixture
{
public:
    QTemporaryDir tmp;
    DevService svc;
    QString programFolder;
    QString scratchFolder;
    int round = 0;

    static QByteArray script(const QByteArray& version)
    {
        return "#!/bin/sh\necho " + version + "\n";
    }

    bool start() { return svc.start(QStringLiteral("A/a:1")); }

    // Fresh folders and an installed "old" program for one test.
    void reset()
    {
        ++round;
        programFolder = tmp.path() + QStringLiteral("/r%1/program").arg(round);
        scratchFolder = tmp.path() + QStringLiteral("/r%1/scratch").arg(round);
        QDir().mkpath(programFolder);
        svc.faults().clear();
        svc.faults().resetCounts();
        DevProgramFiles::clear();
        write(QStringLiteral("/ZelSync"), script("old"), true);
        write(QStringLiteral("/lib/libQt5Core.so.5"), "core old");
        write(QStringLiteral("/platforms/libqxcb.so"), "xcb old");
    }

    void write(const QString& rel, const QByteArray& bytes, bool executable = false)
    {
        const QString path = programFolder + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        if (executable)
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }

    static QString digest(const QByteArray& bytes) { return DevContent::fromBytes(bytes).partsDigest(); }

    // A package entry for `bytes`, stored on the service under its path.
    DevPackageFile entry(const QString& listedPath, const QByteArray& bytes)
    {
        QString name = listedPath;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        DevProgramFiles::put(name, bytes);
        return DevProgramFiles::entry(svc.baseUrl(), name, listedPath);
    }

    static DevPackageFile folderEntry(const QString& listedPath)
    {
        DevPackageFile f;
        f.path = listedPath;
        return f;
    }

    void serve(const QList<DevPackageFile>& package)
    {
        for (bool test : {false, true}) {
            DevClientInfo info = svc.model().clientInfo(test);
            info.package = package;
            svc.model().setClientInfo(info, test);
        }
    }

    UpdaterOptions options() const
    {
        UpdaterOptions o;
        o.m_strApiBaseUrl = svc.baseUrl();
        o.m_strProgramFolder = programFolder;
        o.m_strScratchFolder = scratchFolder;
        o.m_listKnownFiles = UpdaterOptions::defaultKnownFiles();
        o.m_nStartDelayMs = 600000;  // window tests start the check themselves
        o.m_nRequestTimeoutMs = 1500;
        o.m_nSettleMs = 0;
        return o;
    }

    // Runs one check with a worker in this thread; the first result, or -1.
    static int run(const UpdaterOptions& options)
    {
        ZelUpdate worker(options);
        QSignalSpy spy(&worker, &ZelUpdate::sig_ToMainWindow);
        worker.slot_fromMainWindow(1);
        if (spy.isEmpty() && !spy.wait(10000))
            return -1;
        return spy.first().first().toInt();
    }

    // Every file and folder below the program folder: content and permissions.
    QMap<QString, QString> snapshot() const
    {
        QMap<QString, QString> out;
        QDirIterator it(programFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            QString value = info.isDir() ? QStringLiteral("<dir>") : QString();
            if (info.isFile()) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    value = QString::fromLatin1(f.readAll().toHex());
            }
            value += QStringLiteral(" %1").arg(int(info.permissions()), 0, 16);
            out.insert(path.mid(programFolder.size()), value);
        }
        return out;
    }

    // What the installed client prints when it is started.
    QByteArray runClient() const
    {
        QProcess p;
        p.start(programFolder + QStringLiteral("/ZelSync"), QStringList());
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return QByteArray("<did not run>");
        return p.readAllStandardOutput().trimmed();
    }

    QByteArray read(const QString& rel) const
    {
        QFile f(programFolder + rel);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};
