/*
 * Gathers the updater's configuration in one object for the worker. fromSettings fills it from the
 * settings and the platform folders; knownFiles supplies the program files to compare, taking the
 * built-in list when the setting is blank. The paths stay relative here and are joined to the
 * program folder later by UpdatePackage::localList.
 */
#include "UpdaterOptions.h"

#include "core/ZelConfig.h"
#include "core/ZelSettings.h"
#include "platform/PlatformPaths.h"

// ZelUpdate looks for this name in the program folder before it asks the service.
// defaultKnownFiles spells the same name itself, so both have to change together.
QString UpdaterOptions::clientProgramName()
{
    return QStringLiteral("ZelSync");
}

// A file the service lists but this list lacks gets no local digest, so it counts as different at
// every check, even when it is current. The leading "/" is required, since localList puts the path
// straight behind the folder.
QStringList UpdaterOptions::defaultKnownFiles()
{
    return {
        // the client
        QStringLiteral("/ZelSync"),
        // libraries beside it
        QStringLiteral("/lib/libssl.so.3"), QStringLiteral("/lib/libQt5Widgets.so.5"),
        QStringLiteral("/lib/libQt5WebSockets.so.5"), QStringLiteral("/lib/libQt5Svg.so.5"),
        QStringLiteral("/lib/libQt5Sql.so.5"), QStringLiteral("/lib/libQt5Network.so.5"),
        QStringLiteral("/lib/libQt5Gui.so.5"), QStringLiteral("/lib/libQt5Core.so.5"),
        QStringLiteral("/lib/libQt5DBus.so.5"), QStringLiteral("/lib/libQt5XcbQpa.so.5"),
        QStringLiteral("/lib/libicui18n.so.72"), QStringLiteral("/lib/libicuuc.so.72"),
        QStringLiteral("/lib/libicudata.so.72"), QStringLiteral("/lib/libstdc++.so.6"),
        QStringLiteral("/lib/libgcc_s.so.1"), QStringLiteral("/lib/libcrypto.so.3"),
        // Qt translations
        QStringLiteral("/translations/qt_uk.qm"), QStringLiteral("/translations/qt_sk.qm"),
        QStringLiteral("/translations/qt_ru.qm"), QStringLiteral("/translations/qt_pl.qm"),
        QStringLiteral("/translations/qt_lv.qm"), QStringLiteral("/translations/qt_ko.qm"),
        QStringLiteral("/translations/qt_ja.qm"), QStringLiteral("/translations/qt_it.qm"),
        QStringLiteral("/translations/qt_hu.qm"), QStringLiteral("/translations/qt_he.qm"),
        QStringLiteral("/translations/qt_gd.qm"), QStringLiteral("/translations/qt_fr.qm"),
        QStringLiteral("/translations/qt_fi.qm"), QStringLiteral("/translations/qt_es.qm"),
        QStringLiteral("/translations/qt_en.qm"), QStringLiteral("/translations/qt_de.qm"),
        QStringLiteral("/translations/qt_da.qm"), QStringLiteral("/translations/qt_cs.qm"),
        QStringLiteral("/translations/qt_ca.qm"), QStringLiteral("/translations/qt_bg.qm"),
        // SQL drivers
        QStringLiteral("/sqldrivers/libqsqlpsql.so"), QStringLiteral("/sqldrivers/libqsqlodbc.so"),
        QStringLiteral("/sqldrivers/libqsqlmysql.so"), QStringLiteral("/sqldrivers/libqsqlite.so"),
        // platform plug-in
        QStringLiteral("/platforms/libqxcb.so"),
        // image formats
        QStringLiteral("/imageformats/libqwebp.so"), QStringLiteral("/imageformats/libqwbmp.so"),
        QStringLiteral("/imageformats/libqtiff.so"), QStringLiteral("/imageformats/libqtga.so"),
        QStringLiteral("/imageformats/libqsvg.so"), QStringLiteral("/imageformats/libqjpeg.so"),
        QStringLiteral("/imageformats/libqico.so"), QStringLiteral("/imageformats/libqicns.so"),
        QStringLiteral("/imageformats/libqgif.so"),
        // icon engine
        QStringLiteral("/iconengines/libqsvgicon.so"),
        // bearer plug-ins
        QStringLiteral("/bearer/libqnmbearer.so"), QStringLiteral("/bearer/libqgenericbearer.so"),
    };
}

QStringList UpdaterOptions::knownFiles()
{
    const QString value = ZelSettings::current(ZelKeys::UpdaterKnownFiles);
    // A value of blanks counts as unset. A value of separators only, such as ":", does not, and
    // gives an empty list.
    if (value.trimmed().isEmpty())
        return defaultKnownFiles();
    QStringList files;
    // Example: "lib/a.so: /ZelSync:" gives "/lib/a.so" and "/ZelSync". Empty parts vanish, and a
    // path cannot contain ":".
    for (const QString& part : value.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString path = part.trimmed();
        if (!path.isEmpty())
            files.append(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    }
    return files;
}

UpdaterOptions UpdaterOptions::fromSettings(bool isTest)
{
    // m_replaceFile stays empty, which makes ProgramFileSwap use its own rename.
    UpdaterOptions o;
    // Only recorded here; ZelUpdate picks the request path by it, while the base address is
    // obtained the same way in both modes.
    o.m_bTest = isTest;
    o.m_strApiBaseUrl = Api_BaseUrl();
    o.m_strProgramFolder = PlatformPaths::programFolder();
    // The client keeps its updater scratch folder in the data folder too (the
    // program folder already holds the updater program of the same name).
    o.m_strScratchFolder = PlatformPaths::dataFolder() + QStringLiteral("/ZelUpdate");
    o.m_listKnownFiles = knownFiles();
    const ZelSettings settings;
    // These replace the defaults in the struct, which hold for an options object filled in by
    // hand.
    o.m_nStartDelayMs = settings.value(ZelKeys::UpdaterStartDelayMs);
    o.m_nRequestTimeoutMs = settings.value(ZelKeys::UpdaterRequestTimeoutMs);
    o.m_nSettleMs = settings.value(ZelKeys::UpdaterSettleMs);
    o.m_strTlsCaFile = settings.value(ZelKeys::TlsCaFile);
    return o;
}
