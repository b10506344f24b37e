// Every picture the windows name must be compiled in and readable, and the
// pictures that are cut into pieces or shown unscaled must have the size the
// layouts count on.
#include "resources/ZelResources.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyReferencedImageLoads();
    void windowImageSizes_data();
    void windowImageSizes();

private:
    QStringList referencedImages() const;
};

void TestResources::initTestCase()
{
    initZelResources();
    initZelResources(); // a second call must be harmless
    QVERIFY2(QImageReader::supportedImageFormats().contains("ico"), "the ICO image plugin is missing");
}

// The resource paths written in the sources: string literals and style-sheet urls.
QStringList TestResources::referencedImages() const
{
    const QRegularExpression pattern(QStringLiteral(":/Image/[A-Za-z0-9_./-]+\\.(png|ico|bmp|jpg|gif)"));
    QSet<QString> found;
    QDirIterator it(QStringLiteral(ZEL_TEST_SOURCE_DIR "/src"), {"*.cpp", "*.h", "*.ui"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        auto matches = pattern.globalMatch(source);
        while (matches.hasNext())
            found.insert(matches.next().captured(0));
    }
    QStringList list = found.values();
    list.sort();
    return list;
}

void TestResources::everyReferencedImageLoads()
{
    const QStringList paths = referencedImages();
    // The tray panel alone names a dozen pictures; finding none means the scan is broken.
    QVERIFY2(paths.size() >= 10, qPrintable(QString::number(paths.size())));
    QStringList missing;
    for (const QString& path : paths) {
        if (QImage(path).isNull())
            missing << path;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

void TestResources::windowImageSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // Panel backgrounds and the sheets the tip strip, drop-downs and menus are cut from.
    for (const char* name : {"MainInterface.png", "SyncList.png", "SyncList2.png", "SyncList3.png", "ZelSetting.png",
                             "ZelSetting1.png"})
        QTest::newRow(name) << QStringLiteral(":/Image/") + QLatin1String(name) << QSize(500, 800);
    // Full-window pictures of the wizard and the folder chooser.
    for (const char* name : {"guide1.png", "guide2.png", "guide4.png", "guide7.png", "guide8.png", "ZelSelectCloud.png",
                             "ZelSelectCloud2Sync.png", "ZelSelectCloud2SyncFrist.png", "ZelSelectCloud2Visible.png",
                             "ZelSelectCloud_Group.png"})
        QTest::newRow(name) << QStringLiteral(":/Image/") + QLatin1String(name) << QSize(740, 700);
    // The sharing window's pages and the sheets its forms are cut from.
    for (const char* name : {"ZelShare.png", "ZelShare2.png", "ZelShare3.png", "ZelShare4.png", "ZelShare5.png",
                             "ZelShare6.png", "ZelShareMeDetail1.png", "ZelMyShareDetail3.png",
                             "ZelMyShareChooseFolder.png", "ZelCreateMyShare1.png", "Zel_Report.png"})
        QTest::newRow(name) << QStringLiteral(":/Image/") + QLatin1String(name) << QSize(740, 700);
    for (const char* name : {"zelSetCommon.png", "zelSetSync.png", "zelSetNet.png", "zelSetAbout.png"})
        QTest::newRow(name) << QStringLiteral(":/Image/") + QLatin1String(name) << QSize(700, 450);
    // Shown at their own size.
    for (const char* name : {"set_icon_close.png", "set_bg_check_default.png", "set_bg_check_checked.png",
                             "set_bg_check_indeterminate.png", "set_bg_radio_default.png", "set_bg_radio_checked.png",
                             "share_radio_default.png", "share_radio_checked.png", "file1.bmp", "folder1.bmp"})
        QTest::newRow(name) << QStringLiteral(":/Image/") + QLatin1String(name) << QSize(20, 20);
    QTest::newRow("install_bg_personal.png") << QStringLiteral(":/Image/install_bg_personal.png") << QSize(48, 48);
    QTest::newRow("install_bg_group.png") << QStringLiteral(":/Image/install_bg_group.png") << QSize(48, 48);
}

void TestResources::windowImageSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
}

QTEST_GUILESS_MAIN(TestResources)
#include "TestResources.moc"
