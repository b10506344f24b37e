// The history of a file as the user reaches it: rows that a real sync made
// (an upload, a download, a rename) go to the main window's list, and each
// row's "版本历史记录" asks the service for that file's versions and lists
// them in the history window.

#include "SyncScenario.h"

#include "DevModel.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/listItemMes.h"
#include "store/MyDatabase.h"
#include "ui/common/UiState.h"
#include "ui/main/listItemWidget.h"
#include "ui/main/myWindow.h"
#include "ui/setup/ZelFileHistoryWidget.h"

#include <QListWidget>
#include <QtTest>

namespace {

using E = SyncEdit;

} // namespace

class TestSyncRowHistory : public QObject
{
    Q_OBJECT

    // The list row of a name in the window's list, or null.
    static listItemWidget* rowNamed(myWindow& w, const QString& name)
    {
        for (int i = 0; i < w.middleListWidget->count(); ++i) {
            auto* row = qobject_cast<listItemWidget*>(w.middleListWidget->itemWidget(w.middleListWidget->item(i)));
            if (row && row->Record().m_strFileName == name)
                return row;
        }
        return nullptr;
    }

private slots:
    void historyFromSyncedRows()
    {
        SyncHarness h;
        SyncScenarioRun run(h);
        SyncScenario s;
        s.name = QStringLiteral("history");
        s.seed = QStringLiteral("A/a.txt=alpha, A/b.txt=beta");
        QVERIFY2(run.start(s), qPrintable(run.error()));

        // The window against the same service, signed in as the engine's user.
        DevModel& model = h.model();
        DevClientInfo client;
        client.currentVersion = QStringLiteral("windows_sync") + QString::fromLatin1(Client_Version);
        model.setClientInfo(client);
        model.setClientInfo(client, true);
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), h.service().baseUrl());
        // The engine's own tokens: new ones would end the engine's.
        const DevUser u = *model.user(h.userNumber());
        MyDatabase::instance()->SetSignedInUser(u.userNumber, u.userName, u.name, QString(), u.email, u.accessToken,
                                                u.refreshToken, int(u.userGroupNumber), u.userType);
        myWindow w;
        QVERIFY(w.IsBuilt());
        QTRY_VERIFY_WITH_TIMEOUT(w.m_bVersionAccepted, 10000);
        connect(h.engine(), &MySyncThread::sig_FileChange_Tomywindow, &w, &myWindow::slot_FileChange_From_mySyncThread);

        // A download, an upload and a rename, each with more than one version.
        QVERIFY(h.serverWrite(QStringLiteral("A/down.txt"), "one") > 0);
        QVERIFY(h.serverWrite(QStringLiteral("A/down.txt"), "two") > 0);
        QVERIFY2(run.apply(E::write(QStringLiteral("A/a.txt"), "alpha 2"), SyncSide::Local), qPrintable(run.error()));
        QVERIFY2(run.apply(E::write(QStringLiteral("A/b.txt"), "beta 2"), SyncSide::Service), qPrintable(run.error()));
        QVERIFY2(run.apply(E::rename(QStringLiteral("A/b.txt"), QStringLiteral("c.txt")), SyncSide::Service),
                 qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));

        ZelFileHistoryWidget* history = w.FileHistoryWidget();
        QVERIFY(history);
        auto* versions = history->findChild<QListWidget*>(QStringLiteral("m_list_Widget"));
        QVERIFY(versions);
        const QString group = QString::number(h.group());
        for (const QString& name : { QStringLiteral("down.txt"), QStringLiteral("a.txt"), QStringLiteral("c.txt") }) {
            QTRY_VERIFY2(rowNamed(w, name), qPrintable(name));
            listItemWidget* row = rowNamed(w, name);
            QCOMPARE(row->Record().m_strUserNum, h.userNumber());
            QCOMPARE(row->Record().m_strGroupNum, group);
            const qint64 number = model.nodeByPath(h.group(), QStringLiteral("A/") + name)->number;
            QCOMPARE(row->Record().m_strFileId, QString::number(number));

            const int asked = h.faults().count(QStringLiteral("file_version_back/get_back_versions"));
            history->hide();
            row->btn_history_clicked();
            QTRY_COMPARE(h.faults().count(QStringLiteral("file_version_back/get_back_versions")), asked + 1);
            QTRY_VERIFY(history->isVisible());
            QVERIFY(!model.node(h.group(), number)->history.isEmpty());
            QCOMPARE(versions->count(), model.node(h.group(), number)->history.size());
        }
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), QString());
    }
};

QTEST_MAIN(TestSyncRowHistory)
#include "test_sync_row_history.moc"
