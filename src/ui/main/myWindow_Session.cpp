// The main window's session: signing a user in and out, steering the personal
// sync engine and the group engines, the settings drop-down and the
// recent-operations list.

#include "ui/main/myWindow.h"
#include "ui/main/EngineComposition.h"
#include "ui/main/ShownStateLog.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"

#include "core/GlobalData.h"
#include "core/ZelFileUtil.h"
#include "core/ZelTls.h"
#include "net/ZelWebLogin.h"
#include "platform/DesktopOpener.h"
#include "platform/FreedMemory.h"
#include "platform/PlatformPaths.h"
#include "store/BestEffort.h"
#include "store/GroupDatabaseFile.h"
#include "store/MyDatabase.h"
#include "store/SafeName.h"
#include "core/ZelSettings.h"
#include "sync/group/FileWatcher_Group.h"
#include "sync/group/GroupRecordSource.h"
#include "sync/group/MySync_GroupThread.h"
#include "ui/main/GroupReSelectionDb.h"
#include "ui/main/MyQMenu.h"
#include "ui/common/PanelText.h"
#include "ui/main/PixmapScaling.h"
#include "ui/main/listItemWidget.h"
#include "ui/common/MyMessageBox.h"
#include "ui/setup/ZelSettingWidget.h"
#include "ui/setup/qLoginWidget.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

#include <memory>

namespace {

const char* const kFontFamily = "Microsoft YaHei";

// Rows scheduled for the recent-operations list and not yet inserted.
int s_nPendingItems = 0;

// Delays of the session's deferred steps (settings, so tests can shorten them).
int DelayMs(const SettingKey<int>& key)
{
    return ZelSettings::current(key);
}

QString TipTooltip(const char* state)
{
    return QStringLiteral("Zel云盘\n") + QString::fromUtf8(state);
}

const char* const kTplUpload =
    "<h5 style = \"line-height:2;\"><font size = \"3\">已上传到<a href=\"ceshi7\">%1</a></font></h5>";
const char* const kTplDelete =
    "<h5 style = \"line-height:2;\"><font size = \"3\">已从 <a href=\"ceshi7\">%1</a> 删除</font></h5>";
const char* const kTplMove =
    "<h5 style = \"line-height:2;\"><font size = \"3\">已移动到 <a href=\"ceshi7\">%1</a></font></h5>";
const char* const kTplRename =
    "<h5 style = \"line-height:2;\"><font size = \"3\">已在 <a href=\"ceshi7\">%1</a> 中重命名</font></h5>";
const char* const kTplDownloaded =
    "<h5 style = \"line-height:2;\"><font size = \"3\">已下载到<a href=\"ceshi7\">%1</a></font></h5>";
const char* const kTplDownFailed =
    "<h5 style = \"line-height:2;\"><font size = \"3\"  color  = \"red\">下载失败!<a href=\"ceshi7\">%1</a>"
    "&nbsp;&nbsp;<a href=\"retry\">重试</a></font></h5>";

// The row text of a template with the folder name put in as plain text: a
// name is never markup.
QString RowHtml(const char* tpl, const QString& folderName)
{
    return QString::fromUtf8(tpl).arg(folderName.toHtmlEscaped());
}

// The name of the folder a path names: the text after the last "/", one
// trailing "/" ignored. `ok` is false for a path without any "/".
QString FolderNameOf(const QString& dirPath, bool& ok)
{
    QString path = dirPath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    ok = slash >= 0 || dirPath.endsWith(QLatin1Char('/'));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

} // namespace

// ============================================================================
// Sign-in
// ============================================================================

void myWindow::btn_Login_clicked()
{
    if (m_bStoreUnusable) {
        ShowStoreUnusableNotice();
        return;
    }
    if (m_bAutoLoginPending) {
        ShowInfoBox(QStringLiteral("检查自动登录中，请稍后"), QStringLiteral("提示"));
        return;
    }
    if (!m_bVersionAccepted) {
        CheckClientVersion(HT_ClientInfo_Start);
        return;
    }
    if (m_bWebLoginDone) {
        ShowInfoBox(QStringLiteral("已有账户登录"), QStringLiteral("提示"));
        return;
    }
    emit sig_WebLogin_Order(QStringLiteral("NotDefault_Login"));
}

void myWindow::AutoLoginAfterRefresh()
{
    emit sig_WebLogin_Order(QStringLiteral("Default_Login"));
    m_bShowPopupOnLogin = false;
    const QString folder = MyDatabase::instance()->GetCloudFolder();
    ZelLoginSuccess();
    if (!DesktopOpener::openUrl(QUrl::fromLocalFile(folder)))
        qCDebug(lcUiMain) << "10.18 打开失败，需要查找原因";
}

void myWindow::slot_From_ZelWebLogin(QString mes)
{
    MyDatabase* db = MyDatabase::instance();
    if (mes == QLatin1String("WebLogin_GetUseTip")) {
        qint64 total = 0, used = 0, percent = 0;
        QString text;
        // Each usage text ends before its "扩容" button.
        auto room = [](const QLabel* label, const QPushButton* button) {
            return qMax(0, button->x() - label->x() - 6);
        };
        db->GetPersonalSpace(total, used, text, percent);
        PanelText::SetElidedText(m_pLabelPersonalSpace, QStringLiteral("个人云盘 ") + text,
                                 room(m_pLabelPersonalSpace, m_pBtnPersonalAdd));
        m_pBarPersonalSpace->setValue(static_cast<int>(qBound<qint64>(0, percent, 100)));
        db->GetGroupSpace(total, used, text, percent);
        PanelText::SetElidedText(m_pLabelGroupSpace, QStringLiteral("群盘 ") + text,
                                 room(m_pLabelGroupSpace, m_pBtnGroupAdd));
        m_pBarGroupSpace->setValue(static_cast<int>(qBound<qint64>(0, percent, 100)));
        return;
    }
    if (mes == QLatin1String("WebLogin_GetAvatar")) {
        LoadPicture();
        return;
    }
    if (const ZelTls::Failure refused = ZelWebLogin::RefusalOf(mes); refused != ZelTls::Failure::None) {
        ShowSecurityNotice(ZelTls::userText(refused));
        return;
    }
    if (mes != QLatin1String("WebLoginSuccess"))
        return;

    // No account can be kept without a store: the sign-in ends here.
    if (m_bStoreUnusable) {
        qCWarning(lcUiMain) << "browser sign-in reported, but the local store cannot be used";
        ShowStoreUnusableNotice();
        return;
    }
    // The web login is done; an account without a name cannot go on.
    m_bWebLoginDone = true;
    AccountInfo account = db->GetCurrentAccount();
    if (account.m_strName.isEmpty()) {
        ShowInfoBox(QStringLiteral("userName为空"), QStringLiteral("提示"));
        return;
    }

    // Known on this computer: stored and with sync progress.
    QString avatarPath, folder;
    bool autoStart = false, syncAll = false;
    int userType = 0;
    const bool exists = db->IsAccountExist(account.m_strUserNum);
    const bool stored = exists && db->ReadAccount(account.m_strUserNum, avatarPath, folder, autoStart, syncAll, userType);
    bool known = false;
    if (exists && stored) {
        known = db->HasSyncGroupsSN(account.m_strUserNum);
        if (!known)
            db->DeleteUserRows(account.m_strUserNum);
        if (userType != account.m_nUserType)
            qCDebug(lcUiMain) << "user type changed from" << userType << "to" << account.m_nUserType;
    }

    if (known) {
        // The stored account's folders, start-up choice and avatar.
        db->SetUserFolders(folder);
        db->SetAutoStart(autoStart);
        ApplyAutoStart(autoStart);
        // The web login may already have stored this sign-in's fresh avatar
        // (named after the user number); the stored path must not replace it.
        const QString current = db->GetAvatarPath();
        if (!(QFileInfo(current).fileName() == account.m_strUserNum + QStringLiteral(".png")
              && QFileInfo::exists(current)))
            db->SetAvatarPath(avatarPath);
        ZelLoginSuccess();
        QTimer::singleShot(DelayMs(ZelKeys::KnownAccountRecheckMs), this,
                           [this] { CheckClientVersion(HT_ClientInfo_Start); });
        return;
    }
    // New account: the wizard opens when the folder tree is complete.
    m_bSelectSyncAfterTree = false;
    Http_FetchCloudFolderTree();
}

void myWindow::slot_Login_UnInit_close()
{
    m_bWebLoginDone = false;
}

void myWindow::ZelLoginSuccess()
{
    MyDatabase* db = MyDatabase::instance();
    GlobalData* gd = GlobalData::instance();

    // A returning user whose cloud folder is gone is told so.
    if (!gd->m_b_FirstLogin) {
        const QString folder = db->GetCloudFolder();
        if (!QFileInfo(folder).isDir()) {
            auto* box = new MyMessageBox(this);
            box->setObjectName(QStringLiteral("folderMissingBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->addButton(QStringLiteral("重新初始化"), QMessageBox::YesRole);
            box->addButton(QStringLiteral("继续使用该目录"), QMessageBox::NoRole);
            box->setWindowTitle(tr("提示"));
            box->setText(QStringLiteral("您设置的同步文件夹“") + folder + QStringLiteral("”目录不存在，请设置"));
            box->setTextFormat(Qt::PlainText);
            box->setIcon(QMessageBox::Question);
            box->setModal(false);
            box->adjustSize();
            box->move((m_nScreenWidth - box->width()) / 2, (m_nScreenHeight - box->height()) / 2);
            connect(box, &QMessageBox::buttonClicked, this, &myWindow::msgBox_PersonalFolderInExist);
            box->show();
            return;
        }
        emit sig_LockDir(QStringLiteral("Lock"), folder);
    }

    // Signing in: the engine starts, the folder is locked and the recent-operations page shows.
    m_bSignedOut = false;
    m_pTrayIcon->setToolTip(TipTooltip("正在登录"));
    emit sig_mySyncThread(SyncCmd_Start);
    SendGroupEnginesWord(QStringLiteral("SyncThread_NewLog_In"));
    RecreateStoredGroupSpaces();
    CheckAndLockPersonalFolder(m_bShowPopupOnLogin);
    m_pStackedWidget->setCurrentIndex(1);

    // The account becomes the default one.
    const AccountInfo account = db->GetCurrentAccount();
    ApplyUserTypeMenu(account.m_nUserType);
    // A failed write is shown by the store's own notice.
    if (!db->SaveDefaultAccount(account, db->GetRootFolder(), db->GetAutoStart(), db->GetSyncAll(), false))
        qCWarning(lcUiMain) << "the default account could not be stored";

    // Name, e-mail and avatar on the panel.
    PanelText::SetElidedText(m_pLabelName, db->GetName(), m_pLabelName->width());
    PanelText::SetElidedText(m_pLabelEmail, account.m_strEmail, m_pLabelEmail->width());
    LoadPicture();
    if (m_bShowPopupOnLogin && !m_pPopup->isVisible())
        ShowPopupAfterWizard();

    // Folder choices, the local picture of the cloud folder and the space poll.
    LoadFolderStates(account.m_strUserNum, account.m_nUserGroupId, db->GetRootFolder());
    ScanPersonalFolderInBackground();
    emit sig_WebLogin_Order(QStringLiteral("OpenGetUseSpace"));

    // Paused by the user in an earlier session.
    if (!account.m_bSyncPersonal) {
        QFont font(QString::fromLatin1(kFontFamily), 12);
        font.setWeight(75);
        m_pBtnPauseSync->setFont(font);
        emit sig_mySyncThread(SyncCmd_PauseDownloads);
        m_pBtnPauseSync->setText(QStringLiteral("    开始同步"));
        LayoutMiddleList(true);
    }

    // Transfer limits, the start of the sync and the signed-in tooltip.
    LoadTransferRate(account.m_strUserNum);
    AfterZelLoginSuccess();
    m_bShowPopupOnLogin = true;
    m_pTrayIcon->setToolTip(TipTooltip("已登录"));
    qCInfo(lcUiMain).noquote() << QStringLiteral("已登录: %1 (%2)").arg(db->GetName(), db->GetCloudFolder());
}

// The walk of the whole cloud folder runs in the thread pool; its paths are
// added once it is done (paths the file jobs add meanwhile are kept). Its
// picture of a large folder is then freed in the pool thread's part of the
// allocator, which keeps those pages unless asked to give them back.
void myWindow::ScanPersonalFolderInBackground()
{
    MyDatabase* db = MyDatabase::instance();
    const QString cloud = db->GetCloudFolder();
    db->ClearLocalPathSets();
    const int generation = ++m_nLocalWalk;
    auto* walk = new QFutureWatcher<MyDatabase::LocalPicture>(this);
    connect(walk, &QFutureWatcherBase::finished, this, [this, walk, generation] {
        if (generation == m_nLocalWalk)
            MyDatabase::instance()->AddLocalPicture(walk->result());
        walk->deleteLater();
    });
    // The picture goes with the watcher's future: by the time the watcher
    // is gone, so is the picture.
    connect(walk, &QObject::destroyed, this, [] { FreedMemory::giveBack(); });
    walk->setFuture(QtConcurrent::run(&MyDatabase::WalkPersonalFolder, cloud, cloud));
}

void myWindow::ShowPopupAfterWizard()
{
    // A first sign-in completes while the wizard still shows its tutorial:
    // the panel would lie over it and its "下一步". It opens once the wizard
    // is put away (finished or closed), unless the user signed out by then.
    if (!m_pLoginWidget.get() || !m_pLoginWidget->isVisible()) {
        ShowPopup(true);
        return;
    }
    m_bPopupAfterWizard = true;
    if (m_bWizardWatched)
        return;
    m_bWizardWatched = true;
    new ShownStateLog(m_pLoginWidget.get(), [this](bool shown) {
        if (shown || !m_bPopupAfterWizard)
            return;
        // Later, from the event loop: the wizard may be hidden while the
        // window itself is being torn down.
        QTimer::singleShot(0, this, [this] {
            if (!m_bPopupAfterWizard || (m_pLoginWidget.get() && m_pLoginWidget->isVisible()))
                return;
            m_bPopupAfterWizard = false;
            if (!m_bSignedOut && !m_pPopup->isVisible())
                ShowPopup(true);
        });
    });
}

bool myWindow::CheckAndLockPersonalFolder(bool interactive)
{
    MyDatabase* db = MyDatabase::instance();
    if (db->GetName().isEmpty() || db->GetRootFolder().isEmpty()) {
        ShowInfoBox(QStringLiteral("用户名或用户文件夹不存在!"), QStringLiteral("CreateDir"));
        return false;
    }
    const QString folder = db->GetCloudFolder();
    if (!interactive && !QFileInfo(folder).isDir())
        qCDebug(lcUiMain) << "第二次登录不存在!";
    if (!QFileInfo(folder).isDir()) {
        Make_Dir_Path(folder);
        if (!QFileInfo(folder).isDir()) {
            qCDebug(lcUiMain) << "9.26 folderPath: " << folder;
            ShowInfoBox(QStringLiteral("Create Dir fail"), QStringLiteral("CreateDir"));
            return false;
        }
    }
    emit sig_LockDir(QStringLiteral("Lock"), folder);
    return true;
}

void myWindow::LoadFolderStates(const QString& userNumber, int group, const QString& rootFolder)
{
    if (userNumber.isEmpty() || rootFolder.isEmpty())
        return;
    MyDatabase* db = MyDatabase::instance();
    for (int mode : { 0, 1 }) {
        if (!db->LoadFolderState(userNumber, group, mode))
            qCWarning(lcUiMain) << "the stored folder states could not be read, mode" << mode;
    }
}

void myWindow::LoadTransferRate(const QString& userNumber)
{
    MyDatabase* db = MyDatabase::instance();
    int up = -1;
    int down = -1;
    if (!db->ReadTransferRate(userNumber, up, down)) {
        up = -1;
        down = -1;
    }
    db->SetUpSpeedLimit(up);
    db->SetDownSpeedLimit(down);
}

void myWindow::AfterZelLoginSuccess()
{
    MyDatabase* db = MyDatabase::instance();
    GlobalData* gd = GlobalData::instance();
    const QString userNum = db->GetUserNum();
    const int groupId = db->GetUserGroupId();
    const QString userKey = db->GetUserKey();

    // The network probe starts.
    emit sig_to_MyCheckNet();

    // A full update when the last one is 30 days (43200 minutes) old or older.
    qint64 lastMinute = 0;
    if (db->ReadRecentUpdateDay(lastMinute, userNum, groupId)) {
        const qint64 nowMinute = QDateTime::currentSecsSinceEpoch() / 60;
        if (nowMinute - lastMinute > 43199) {
            qCDebug(lcUiMain) << "2.21  进行全量更新 ---------------------------------";
            label_All_Sync_tip->hide();
            SetTipText(QStringLiteral("您已30天没有更新,正在与云端同步"), true);
            gd->SetSyncType(userKey, SyncType_FullUpdate);
            emit sig_mySyncThread(SyncCmd_FullUpdate);
            return;
        }
    }

    // The first sync of the folders chosen in the wizard.
    if (gd->m_b_FirstLogin && gd->SyncTypeOf(userKey) == SyncType_FullUpdate)
        ShowInfoBox(QStringLiteral("出现错误6 ,需要修改"), QStringLiteral("提示"));
    if (gd->m_b_FirstLogin) {
        gd->m_b_FirstLogin = false;
        slot_FirstLog_SyncDirAndFiles();
        CheckAllSyncedTip();
        return;
    }

    // How far the first sync of an earlier session came.
    int code = 0;
    bool chooseAgain = false;
    if (!db->ReadInitState(code, userNum, groupId)) {
        qCDebug(lcUiMain) << "3.15 基本不可能的事情发生了";
        gd->SetSyncType(userKey, SyncType_FirstSyncResumed);
        chooseAgain = true;
    } else if (code == InitState_FirstSyncDownloads || code == InitState_ChangedChoiceDownloads
               || code == InitState_FullUpdateDownloads) {
        const bool queueRows = db->ReadDownFiles();
        const int queued = db->CountDownFiles();
        if (!queueRows) {
            if (queued > 0) {
                const QString text = QStringLiteral("要下载文件数量大于0 需要检查原因 :") + QString::number(queued);
                QMessageBox::information(this, QStringLiteral("提示7.21"), text, QMessageBox::Ok);
                ShowInfoBox(text, QStringLiteral("提示7.21"));
            }
            // Nothing left to download: back to the regular cycles.
            ResumeListenAndCycle();
            QTimer::singleShot(DelayMs(ZelKeys::LoginCycleAllowMs), this, [this] {
                qCDebug(lcUiMain) << "10.29  canCycel";
                emit sig_mySyncThread(SyncCmd_AllowCycles);
            });
        } else {
            gd->SetSyncType(userKey, code == InitState_FirstSyncDownloads       ? SyncType_FirstSyncResumed
                                     : code == InitState_ChangedChoiceDownloads ? SyncType_ChoiceChangedResumed
                                                                                : SyncType_FullUpdateResumed);
            if (queued == 0) {
                qCDebug(lcUiMain) << "10.26 查找未下载文件 出错 96343";
                CheckAllSyncedTip();
                return;
            }
            emit sig_mySyncThread(SyncCmd_SelectionChangingQuiet);
            QTimer::singleShot(DelayMs(ZelKeys::LoginCycleAllowMs), this,
                               [this] { emit sig_mySyncThread(SyncCmd_AllowCycles); });
            db->SetFileInDownLoad(QStringLiteral("0"), true);
            slot_Down_Files();
        }
    } else if (code == InitState_FirstChoice) {
        gd->SetSyncType(userKey, SyncType_FirstSyncResumed);
        chooseAgain = true;
    } else if (code == InitState_NewChoice) {
        gd->SetSyncType(userKey, SyncType_ChoiceChangedResumed);
        chooseAgain = true;
    } else {
        qCDebug(lcUiMain) << "3.15 930293  sync_type 出错:" << code;
        gd->SetSyncType(userKey, SyncType_FirstSyncResumed);
        chooseAgain = true;
    }

    // The earlier session ended before its downloads: choose again.
    if (chooseAgain) {
        m_bSelectSyncAfterTree = true;
        Http_FetchCloudFolderTree();
        ShowInfoBox(QStringLiteral("您的云盘可能由于意外退出未保存数据，需要您重新选择同步文件夹"),
                    QStringLiteral("提示"));
    }
    // The "all synced" tip when nothing is left to do.
    CheckAllSyncedTip();
}

void myWindow::slot_FirstLog_SyncDirAndFiles()
{
    MyDatabase* db = MyDatabase::instance();
    emit sig_mySyncThread(SyncCmd_RecordFullUpdate);
    bestEffort(db->ReadDownFiles()); // false also for an empty queue; an unread table keeps the queue in memory
    emit sig_mySyncThread(SyncCmd_SelectionChangingQuiet);
    GlobalData::instance()->SetSyncType(db->GetUserKey(), SyncType_FirstSync);
    QTimer::singleShot(DelayMs(ZelKeys::FirstSyncTipMs), this, [this] { ShowSyncingTip(); });
    QTimer::singleShot(DelayMs(ZelKeys::LoginCycleAllowMs), this, [this] { emit sig_mySyncThread(SyncCmd_AllowCycles); });
}

void myWindow::msgBox_PersonalFolderInExist(QAbstractButton* button)
{
    if (!button)
        return;
    const QString text = button->text();
    MyDatabase* db = MyDatabase::instance();
    if (text == QStringLiteral("重新初始化")) {
        // Only this user's rows go; the schema version row stays, so the
        // other accounts on this computer keep their data.
        db->DeleteUserRows(db->GetUserNum());
        ShowHintBox_Exit(QStringLiteral("请重新打开客户端"));
    } else if (text == QStringLiteral("继续使用该目录")) {
        ShowHintBox_Exit(QStringLiteral("请在下次登录客户端时，确保同步文件夹“") + db->GetCloudFolder()
                         + QStringLiteral("”已存在"));
    } else {
        return;
    }
    QTimer::singleShot(DelayMs(ZelKeys::RestartHintMs), this, [this] { RestartApplication(); });
}

void myWindow::ShowHintBox_Exit(const QString& text)
{
    auto* box = new MyMessageBox(this);
    box->setObjectName(QStringLiteral("restartHintBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("好的"), QMessageBox::YesRole);
    box->setWindowTitle(tr("提示"));
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Question);
    box->setModal(false);
    box->adjustSize();
    box->move((m_nScreenWidth - box->width()) / 2, (m_nScreenHeight - box->height()) / 2);
    connect(box, &QMessageBox::buttonClicked, this, &myWindow::slot_msgBox_showHint_Exit);
    box->show();
}

void myWindow::slot_msgBox_showHint_Exit(QAbstractButton* button)
{
    if (button && button->text() == QStringLiteral("好的"))
        RestartApplication();
}

void myWindow::RestartApplication()
{
    qCDebug(lcUiMain) << "开始1";
    QApplication::closeAllWindows();
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList());
    std::exit(0);
}

// ============================================================================
// Sync control
// ============================================================================

void myWindow::slot_From_mySyncThread_New(int report, int /*value*/)
{
    switch (report) {
    case SyncRep_FullSyncDone:
        slot_Down_Files();
        break;
    case SyncRep_SyncOff:
        if (m_pBtnPauseSync->text().contains(QStringLiteral("停止同步中"))) {
            m_pBtnPauseSync->setText(QStringLiteral("    开始同步"));
            LayoutMiddleList(true);
        }
        break;
    case SyncRep_SelectionStopped:
        SyncDirsAndFiles_From_SelectStorage();
        break;
    case SyncRep_TokenExpired:
        RefreshToken(HT_RefreshToken_Sync);
        break;
    case SyncRep_DownloadsDone:
        ResumeListenAndCycle();
        break;
    case SyncRep_FullUpdateDone:
        SetTipText(QString(), false);
        AfterZelLoginSuccess();
        break;
    default:
        break;
    }
}

void myWindow::slot_Down_Files()
{
    MyDatabase* db = MyDatabase::instance();
    // The panel shows the folder count of the new choice.
    db->m_b_ShowFolderCount = 1;
    db->m_n_SyncFolderCount = 0;
    const int folders = db->m_n_SyncFolderCount;
    const QString tip = folders <= 0 ? QStringLiteral("正在同步文件")
                                     : QStringLiteral("正在同步%1个文件夹").arg(folders);
    label_All_Sync_tip->hide();
    SetTipText(tip, db->GetSyncPersonal());
    db->m_b_SelectionUpdating = false;

    // Nothing to download: watching and the sync cycle resume.
    if (db->CountDownFiles() == 0) {
        qCDebug(lcUiMain) << "11.30 reduced folders";
        QTimer::singleShot(DelayMs(ZelKeys::DownFilesResumeMs), this, [this] { ResumeListenAndCycle(); });
        return;
    }
    if (!m_bSignedOut)
        emit sig_mySyncThread(SyncCmd_StartDownloads);
}

void myWindow::ResumeListenAndCycle()
{
    MyDatabase* db = MyDatabase::instance();
    SetTipText(QString(), false);
    db->m_n_SyncFolderCount = 0;
    db->m_b_ShowFolderCount = 0;
    AddListen();
    db->SetFileInDownLoad(QStringLiteral("0"), false);
    GlobalData::instance()->SetSyncType(db->GetUserKey(), SyncType_Regular);
    QTimer::singleShot(DelayMs(ZelKeys::ResumeCycleMs), this, [this] {
        qCDebug(lcUiMain) << "1.7 可以循环";
        emit sig_mySyncThread(SyncCmd_SelectionSettled);
    });
}

void myWindow::SyncDirsAndFiles_From_SelectStorage()
{
    SstopListen3();
    GlobalData::instance()->SetSyncType(MyDatabase::instance()->GetUserKey(), SyncType_ChoiceChanged);
    QTimer::singleShot(DelayMs(ZelKeys::ReselectTipMs), this, [this] { ShowSyncingTip(); });
}

void myWindow::btn_Begin_Sync()
{
    MyDatabase* db = MyDatabase::instance();
    emit sig_mySyncThread(SyncCmd_ResumeDownloads);
    m_pBtnBeginSync->setEnabled(false);
    LayoutMiddleList(false);
    m_pBtnPauseSync->setFont(QFont(QString::fromLatin1(kFontFamily), 12));
    m_pBtnPauseSync->setText(QStringLiteral("    暂停同步"));
    if (db->GetSyncPersonal()) {
        const QString text = QStringLiteral("12.16 严重错误   1515");
        qCDebug(lcUiMain) << text;
        QMessageBox::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
        ShowInfoBox(text, QStringLiteral("提示"));
    }
    const QString userNum = db->GetUserNum();
    db->SetSyncPersonal(true);
    // The session holds the choice; a failed write is shown by the store's notice.
    bestEffort(db->UpdateDefaultAccountSyncPersonal(true, userNum));
    bestEffort(db->UpdateAccountSyncPersonal(true, userNum));
    m_pBtnBeginSync->setEnabled(true);
}

void myWindow::slot_StopSync(int reason)
{
    qCDebug(lcUiMain) << "后期发过来的同步文件操作 :" << reason;
    // The folder lock lets go of the cloud folder while it is moved and
    // holds the folder where it stands afterwards.
    const QString cloudFolder = MyDatabase::instance()->GetCloudFolder();
    if (reason == SyncCmd_RootMoving)
        emit sig_LockDir(QStringLiteral("UnLock"), cloudFolder);
    emit sig_mySyncThread(reason);
    // The group folders lie under the root location too.
    if (reason == SyncCmd_RootMoving)
        SendGroupEnginesWord(QStringLiteral("SyncThread_Stop_PersonalFolder"));
    else if (reason == SyncCmd_RootMoved)
        SendGroupEnginesWord(QStringLiteral("SyncThread_CanCycle_PersonalFolder_Success"));
    else if (reason == SyncCmd_RootMoveFailed)
        SendGroupEnginesWord(QStringLiteral("SyncThread_CanCycle_PersonalFolder_Fail"));
    if (reason == SyncCmd_RootMoved || reason == SyncCmd_RootMoveFailed)
        emit sig_LockDir(QStringLiteral("Lock"), cloudFolder);
}

void myWindow::SstopListen3()
{
    emit sig_FSWatch_StopListen(QString());
    m_strListenFolder.clear();
}

void myWindow::SlistenAgain3()
{
    AddListen();
}

void myWindow::slot_From_FSWatch(QString word)
{
    if (word == QLatin1String("AddListen")) {
        m_pStackedWidget->setCurrentIndex(1);
    } else {
        // The watcher stopped on its own: a later start must reach it.
        if (word == QLatin1String("WatchRootLost")) {
            m_strListenFolder.clear();
            slot_CloudFolderAway(MyDatabase::instance()->GetCloudFolder(), true);
        }
        qCDebug(lcUiMain) << "folder watcher:" << word;
    }
}

void myWindow::slot_CheckNet_from_myLogger(bool online)
{
    qCInfo(lcUiMain).noquote() << (online ? QStringLiteral("可以连接服务器") : QStringLiteral("无法连接服务器"));
    m_pOfflineBack->setVisible(!online);
    // Nothing is in step while the service cannot be reached.
    m_bServiceReachable = online;
    if (online)
        CheckAllSyncedTip();
    else
        label_All_Sync_tip->hide();
}

void myWindow::slot_SyncSettled_From_mySyncThread(bool settled)
{
    m_bSyncSettled = settled && !m_bSignedOut;
    if (AllSpacesSettled())
        CheckAllSyncedTip();
    else
        label_All_Sync_tip->hide();
}

void myWindow::slot_SyncSettled_From_GroupThread(QString key, bool settled)
{
    m_map_GroupSettled.insert(key, settled && !m_bSignedOut);
    if (AllSpacesSettled())
        CheckAllSyncedTip();
    else
        label_All_Sync_tip->hide();
}

bool myWindow::AllSpacesSettled() const
{
    if (!m_bSyncSettled || m_bSignedOut)
        return false;
    // The group spaces of another user on this computer are stopped and
    // not asked.
    const QString user = MyDatabase::instance()->GetUserNum();
    for (auto it = m_map_mySync_Groups_Threads.constBegin(); it != m_map_mySync_Groups_Threads.constEnd(); ++it) {
        if (it->userNum == user && !m_map_GroupSettled.value(it.key(), false))
            return false;
    }
    return true;
}

// ============================================================================
// Group spaces
// ============================================================================

void myWindow::slot_Stop_GroupSync_And_DownFiles(QString userNum, QString groupNum)
{
    MyDatabase* db = MyDatabase::instance();
    bool rowExists = false;
    if (!db->IsSyncGroupExist(rowExists, userNum, groupNum))
        qCWarning(lcUiMain) << "the chosen groups could not be read";
    const QString key = userNum + groupNum;
    const bool pairExists = m_map_mySync_Groups_Threads.contains(key);
    // A choice that reaches no engine leaves the group free to be chosen again.
    auto refuse = [db, key] { db->SetFileInDownLoad(key, false); };

    if (rowExists && pairExists) {
        qCDebug(lcUiMain) << "都存在";
        ReSelectGroup(key);
        return;
    }
    if (pairExists) {
        const QString text = QStringLiteral("12.7 Group出现不可能的情况:  Sql 不存在 ,  Thread存在");
        ShowInfoBox(text + QStringLiteral(" 365"), QStringLiteral("提示"));
        qCDebug(lcUiMain) << text;
        refuse();
        return;
    }
    if (rowExists) {
        const QString text = QStringLiteral("12.7 Group出现不可能的情况:  Sql 存在 ,  Thread 不存在");
        ShowInfoBox(text, QStringLiteral("提示"));
        qCDebug(lcUiMain) << text;
        refuse();
        return;
    }
    qCDebug(lcUiMain) << "都不存在";
    GroupList_Info group;
    if (!db->Listing()->FindGroup(key, group)) {
        qCDebug(lcUiMain) << "12.7 出现错误 group 找不到名字信息 ";
        ShowInfoBox(QStringLiteral("12.7 Group出现不可能的情况:  group 找不到名字信息"), QStringLiteral("提示"));
        refuse();
        return;
    }
    ZelGroupsInfo info;
    if (!BuildGroupSpaceInfo(userNum, groupNum, group.m_strGroupName, info)) {
        ShowInfoBox(QStringLiteral("12.7 Group出现不可能的情况:  group 找不到名字信息"), QStringLiteral("提示"));
        refuse();
        return;
    }
    // Synced now either way; only a stored choice is taken up at the next start.
    if (!db->SaveSyncGroup(info))
        ShowInfoBox(QStringLiteral("群组选择保存失败，下次启动后请重新选择该群组"), QStringLiteral("提示"));
    Create_SingleGroup_Threads(info);
    ReSelectGroup(key);
}

bool myWindow::BuildGroupSpaceInfo(const QString& userNum, const QString& groupNum, const QString& groupName,
                                   ZelGroupsInfo& info) const
{
    MyDatabase* db = MyDatabase::instance();
    const QString displayName = db->GetName();
    // The numbers and names become file and folder names: only plain ones
    // are used, so nothing can point outside the data or the cloud folder.
    if (!SafeName::isDigits(userNum) || !SafeName::isDigits(groupNum) || !SafeName::isSafeComponent(groupName)
        || !SafeName::isSafeComponent(displayName)) {
        qCDebug(lcUiMain) << "12.7 group space ignored: its number or name is not a plain folder name";
        return false;
    }
    const QString key = userNum + groupNum;
    info.m_strUserNum = userNum;
    info.m_strGroupNum = groupNum;
    info.m_strGroupName = groupName;
    info.m_strDbPath = GroupDatabaseFile(groupNum);
    // The engine derives the folder again by the same rule after the root moves.
    info.m_strGroupDir = GroupRecordSource::GroupFolder(db->GetRootFolder(), displayName, groupName);
    info.m_strGroupTempDir = db->GetTempFolder() + QLatin1Char('/') + key;
    info.m_strKey = key;
    return !info.m_strDbPath.isEmpty() && !info.m_strGroupDir.isEmpty();
}

void myWindow::RecreateStoredGroupSpaces()
{
    MyDatabase* db = MyDatabase::instance();
    const QString user = db->GetUserNum();
    if (user.isEmpty() || m_bSignedOut)
        return;
    for (const ZelGroupsInfo& stored : db->LoadSyncGroups(user)) {
        const QString key = user + stored.m_strGroupNum;
        if (m_map_mySync_Groups_Threads.contains(key))
            continue;
        ZelGroupsInfo info;
        if (!BuildGroupSpaceInfo(user, stored.m_strGroupNum, stored.m_strGroupName, info))
            continue;
        info.m_strDbName = stored.m_strDbName;
        qCInfo(lcUiMain).noquote() << QStringLiteral("群盘同步恢复: ") + key;
        // The engine's set-up loads its folder choice and its download queue
        // from the group's own database and holds its cycles until those
        // downloads are done; its selection is settled already (no new
        // choice waits), so no settling word goes, which would release
        // cycles held for the queue.
        Create_SingleGroup_Threads(info);
    }
}

void myWindow::ReSelectGroup(const QString& key)
{
    // The choice the folder chooser left goes to the engine first; with none
    // waiting the selection is settled at once, so the group's cycles run.
    const auto it = m_map_mySync_Groups_Threads.constFind(key);
    const bool staged = it != m_map_mySync_Groups_Threads.constEnd() && it->reSelection && it->reSelection->Stage();
    emit sig_mySync_GroupThread(QStringLiteral("Sync_Group_ReSelectSync"), key);
    if (!staged) {
        emit sig_mySync_GroupThread(QStringLiteral("SyncThread_CanCycle_SyncDirFiles"), key);
        // Nothing to apply: the group may be chosen again at once.
        MyDatabase::instance()->SetFileInDownLoad(key, false);
    }
}

void myWindow::Create_SingleGroup_Threads(const ZelGroupsInfo& group)
{
    // The group folder must be a real folder (a ".lnk" path never is).
    if (!Is_Real_Dir(group.m_strGroupDir)) {
        qCDebug(lcUiMain) << "12.6 群文件夹应该存在: " << group.m_strGroupDir;
        Make_Dir_Path(group.m_strGroupDir);
        if (!Is_Real_Dir(group.m_strGroupDir)) {
            qCDebug(lcUiMain) << "12.7 群文件夹创建之后 依然不存在 : " << group.m_strGroupDir;
            return;
        }
    }
    // One pair per key.
    const QString key = group.m_strUserNum + group.m_strGroupNum;
    if (m_map_mySync_Groups_Threads.contains(key))
        return;

    // The watcher.
    GroupThreads entry;
    entry.userNum = group.m_strUserNum;
    entry.watcher = new FileWatcher_Group(group.m_strUserNum, group.m_strGroupNum,
                                          GroupWatchSettings::fromSettings(m_pComposition->settings()));
    connect(this, &myWindow::sig_FSWatch_Group_AddListen, entry.watcher, &FileWatcher_Group::slot_AddListen);
    connect(entry.watcher, &FileWatcher_Group::sig_AddSuffixIcon, MyDatabase::instance(), &MyDatabase::AddSuffixIcon);
    StartWorkerThread(QStringLiteral("GroupWatcher ") + key, entry.watcher);
    entry.watcherThread = m_vecWorkerThreads.last().thread;
    entry.watcherCreated = true;
    qCDebug(lcUiMain) << "12.6  sync Groups  FileWatcher_Group 建立";

    // The engine.
    entry.engine = new MySync_GroupThread(group, m_pComposition->groupContext(group), m_pComposition->requestNumbers());
    entry.reSelection = std::make_shared<GroupReSelectionDb>(MyDatabase::instance(), key);
    entry.engine->SetReSelectSource(
        [choice = entry.reSelection](GroupReSelection& out) { return choice->Take(out); });
    connect(this, &myWindow::sig_mySync_GroupThread, entry.engine, &MySync_GroupThread::slot_From_myWindow);
    connect(entry.engine, &MySync_GroupThread::sig_ShowDownFile_myWindow, this,
            qOverload<QString, int>(&myWindow::slot_ListWidge_AddDownLoadFile));
    connect(entry.engine, &MySync_GroupThread::sig_GroupDownTask, this,
            [](const QString& key, const DownloadFileInfo& task) { MyDatabase::instance()->AddGroupDownTask(key, task); });
    connect(entry.watcher, &FileWatcher_Group::FileChange_Mes, entry.engine,
            &MySync_GroupThread::slot_From_myWindow_FileChange__S2);
    connect(entry.engine, &MySync_GroupThread::sig_To_MyWindow, this, &myWindow::slot_From_my_Group_SyncThread);
    connect(entry.engine, &MySync_GroupThread::sig_FileChange_Tomywindow, this,
            &myWindow::slot_FileChange_From_mySyncThread);
    connect(entry.engine, &MySync_GroupThread::sig_DirRenameFail_To_FSWatch, entry.watcher,
            &FileWatcher_Group::slot_DirRenameFail_To_FSWatch);
    connect(entry.engine, &MySync_GroupThread::sig_SyncSettled, this, &myWindow::slot_SyncSettled_From_GroupThread);
    StartWorkerThread(QStringLiteral("GroupEngine ") + key, entry.engine);
    entry.engineThread = m_vecWorkerThreads.last().thread;
    entry.engineCreated = true;

    // The pair is kept, its engine set up and its folder watched a moment later.
    m_map_mySync_Groups_Threads.insert(key, entry);
    // A new space is not in step before its engine says so.
    m_map_GroupSettled.remove(key);
    if (!AllSpacesSettled())
        label_All_Sync_tip->hide();
    emit sig_mySync_GroupThread(QStringLiteral("Sync_Group_SetUp"), key);
    // Signed in: its cycles start (a later sign-in starts them again).
    if (!m_bSignedOut && !MyDatabase::instance()->GetUserNum().isEmpty())
        emit sig_mySync_GroupThread(QStringLiteral("SyncThread_NewLog_In"), key);
    const QString folder = group.m_strGroupDir;
    QTimer::singleShot(DelayMs(ZelKeys::GroupListenMs), this, [this, folder, key] {
        emit sig_FSWatch_Group_AddListen(folder, QStringLiteral("AddListen"), key);
    });
}

void myWindow::SendGroupEnginesWord(const QString& word)
{
    const QString user = MyDatabase::instance()->GetUserNum();
    for (auto it = m_map_mySync_Groups_Threads.constBegin(); it != m_map_mySync_Groups_Threads.constEnd(); ++it) {
        if (!user.isEmpty() && it->userNum == user)
            emit sig_mySync_GroupThread(word, it.key());
    }
}

void myWindow::slot_From_my_Group_SyncThread(QString mes)
{
    if (mes == QLatin1String("Refresh_Token")) {
        RefreshToken(HT_RefreshToken_Sync);
    } else if (mes == QLatin1String("SyncThread_StopCycle__SyncDirFile")) {
        SyncDirsAndFiles_From_SelectStorage();
    } else if (mes == QLatin1String("MySyncThread_Know_Forbid_Sync")) {
        if (m_pBtnPauseSync->text().contains(QStringLiteral("停止同步中"))) {
            m_pBtnPauseSync->setText(QStringLiteral("    开始同步"));
            LayoutMiddleList(true);
        }
    } else if (mes.startsWith(QLatin1String("destroy__"))) {
        const QString key = mes.mid(9);
        if (!m_map_mySync_Groups_Threads.contains(key))
            qCDebug(lcUiMain) << "12.13 出现错误 m_map_mySync_Groups_Threads 不包含: " << key;
        // Its user signed in again before the stop was served: the start
        // word of that sign-in came too early, so it goes again.
        else if (!m_bSignedOut && m_map_mySync_Groups_Threads.value(key).userNum == MyDatabase::instance()->GetUserNum())
            emit sig_mySync_GroupThread(QStringLiteral("SyncThread_NewLog_In"), key);
    } else if (mes == QLatin1String("UpdateSyncDirFinish")) {
        slot_Down_Files();
    } else if (mes == QLatin1String("sytoWin_SyncCanCycle_And_CanReSelectSync")) {
        // A group's re-selection ended: that group's folders may be chosen
        // again. The personal engine's hold is not this group's to release.
        for (auto it = m_map_mySync_Groups_Threads.constBegin(); it != m_map_mySync_Groups_Threads.constEnd(); ++it) {
            if (it->engine && it->engine == sender())
                MyDatabase::instance()->SetFileInDownLoad(it.key(), false);
        }
    }
}

// ============================================================================
// Settings drop-down
// ============================================================================

void myWindow::btn_SetMenu_Clicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QString text = button->text();
    qCDebug(lcUiMain) << "settings entry:" << text;
    if (text.contains(QStringLiteral("用户中心"))) {
        btn_look_clicked();
    } else if (text.contains(QStringLiteral("开始同步"))) {
        btn_Begin_Sync();
    } else if (text.contains(QStringLiteral("暂停同步"))) {
        PauseSync();
    } else if (text.contains(QStringLiteral("首选项"))) {
        Init_SettingWidget();
        if (!m_pSettingWidget.get())
            return;
        m_pSettingWidget->LoadSettings();
        m_pSettingWidget->show();
        m_pSettingWidget->move((m_nScreenWidth - m_pSettingWidget->width()) / 2,
                               (m_nScreenHeight - m_pSettingWidget->height()) / 2);
        m_pSettingWidget->activateWindow();
    } else if (text.contains(QStringLiteral("帮助"))) {
        ShowHelpGuide();
    } else if (text.contains(QStringLiteral("修改密码"))) {
        btn_look_clicked();
    } else if (text.contains(QStringLiteral("退出"))) {
        SignOut();
    }
}

void myWindow::PauseSync()
{
    MyDatabase* db = MyDatabase::instance();
    emit sig_mySyncThread(SyncCmd_PauseDownloads);
    QFont font(QString::fromLatin1(kFontFamily), 12);
    font.setWeight(75);
    m_pBtnPauseSync->setFont(font);
    m_pBtnPauseSync->setText(QStringLiteral("    停止同步中..."));
    if (!db->GetSyncPersonal())
        ShowInfoBox(QStringLiteral("12.16 严重错误   1212"), QStringLiteral("提示"));
    const QString userNum = db->GetUserNum();
    db->SetSyncPersonal(false);
    // The session holds the choice; a failed write is shown by the store's notice.
    bestEffort(db->UpdateDefaultAccountSyncPersonal(false, userNum));
    bestEffort(db->UpdateAccountSyncPersonal(false, userNum));
    emit sig_mySyncThread(SyncCmd_SyncSwitchedOff);
}

void myWindow::SignOut()
{
    MyDatabase* db = MyDatabase::instance();
    GlobalData* gd = GlobalData::instance();

    // Not while a first sync, a changed choice or a full update runs.
    switch (gd->SyncTypeOf(db->GetUserKey())) {
    case SyncType_FirstSync:
    case SyncType_FirstSyncResumed:
        ShowInfoBox(QStringLiteral("正在进行首次同步，请稍后再试"), QStringLiteral("提示"));
        return;
    case SyncType_ChoiceChanged:
    case SyncType_ChoiceChangedResumed:
        ShowInfoBox(QStringLiteral("正在进行同步文件，请稍后再试"), QStringLiteral("提示"));
        return;
    case SyncType_FullUpdate:
    case SyncType_FullUpdateResumed:
        ShowInfoBox(QStringLiteral("正在进行全部同步，请稍后再试"), QStringLiteral("提示"));
        return;
    default:
        break;
    }
    EndSession();
    // Nothing the signed-out user asked for is sent again, and their tokens
    // are no longer held in memory.
    ForgetSessionRequests();
}

void myWindow::ForceSignOut(const QString& notice)
{
    MyDatabase* db = MyDatabase::instance();
    GlobalData* gd = GlobalData::instance();
    // Whatever sync was running has ended with the session; a first sync
    // resumes from its stored progress at the next sign-in.
    gd->SetSyncType(db->GetUserKey(), SyncType_Regular);
    gd->m_b_FirstLogin = false;
    EndSession();
    ForgetSessionRequests();
    if (!notice.isEmpty())
        ShowInfoBox(notice, QStringLiteral("提示"));
}

void myWindow::EndSession()
{
    MyDatabase* db = MyDatabase::instance();
    qCInfo(lcUiMain).noquote() << QStringLiteral("已退出登录: %1").arg(db->GetName());

    // Sign-out: the folder is unlocked, the space poll, web login and watching stop.
    emit sig_LockDir(QStringLiteral("UnLock"), db->GetCloudFolder());
    m_pSetMenu->hide();
    emit sig_WebLogin_Order(QStringLiteral("CloseGetUseSpace"));
    emit sig_WebLogin_Order(QStringLiteral("User_Exit"));
    emit sig_FSWatch_StopListen(QStringLiteral("715退出"));
    m_strListenFolder.clear();
    m_pStackedWidget->setCurrentIndex(0);

    // No automatic sign-in at the next start.
    if (!db->SaveDefaultAccount(AccountInfo(), QString(), false, false, true))
        qCWarning(lcUiMain) << "the default account could not be cleared";

    // Every secondary window is hidden.
    if (UiState::instance()->m_vec_Windows.size() > 5)
        ShowInfoBox(QStringLiteral("窗口数量大于5"), QStringLiteral("critical"));
    for (QWidget* window : qAsConst(UiState::instance()->m_vec_Windows)) {
        if (window)
            window->hide();
    }
    middleListWidget->clear();
    db->ClearVisibleFolderMap();
    db->SetDownFileMap(DownFileMap());

    // The engines stop their cycles.
    emit sig_mySyncThread(SyncCmd_Stop);
    emit sig_mySync_GroupThread(QStringLiteral("SyncThread_NewLog_Out"), db->GetUserNum());

    // The panel forgets the user.
    m_bAutoLoginPending = false;
    m_bWebLoginDone = false;
    m_pAvatarBack->hide();
    m_pAvatar->hide();
    m_pTrayIcon->setToolTip(TipTooltip("未登录"));
    m_bSyncSettled = false;
    m_map_GroupSettled.clear();
    SetTipText(QString(), false);
    label_All_Sync_tip->hide();
    db->m_b_ShowFolderCount = 0;
    db->m_n_SyncFolderCount = 0;

    // The session's folders and download state are cleared.
    db->SetUserFolders(QString());
    m_bSignedOut = true;
    if (db->IsFileInDownLoad(QStringLiteral("0")))
        db->SetFileInDownLoad(QStringLiteral("0"), false);
    db->Listing()->ClearHeader();
}

void myWindow::ApplyUserTypeMenu(int userType)
{
    if (userType != 1 && userType != 2) {
        qCDebug(lcUiMain) << "输入非法用户类型 :" << userType;
        return;
    }
    const bool longMenu = userType == 2;
    const QPixmap image = PixmapScaling::ScalePixmap(
        longMenu ? QPixmap(QStringLiteral(":/Image/ZelSetting.png")).copy(247, 82, 240, 490)
                 : QPixmap(QStringLiteral(":/Image/ZelSetting1.png")).copy(247, 82, 240, 456),
        m_nWratio, m_nHratio);
    // The drop-down keeps the scaled design size when the image is missing.
    const QSize size = image.isNull() ? QSize(W(240), H(longMenu ? 490 : 456)) : image.size();
    m_pSetMenu->resize(size);
    m_pSetMenuBack->move(0, 0);
    m_pSetMenuBack->resize(size);
    m_pSetMenuBack->setPixmap(image);
    if (longMenu) {
        m_pBtnExit->setGeometry(1, 447 * m_nHratio / 100, 238 * m_nWratio / 100, 43 * m_nHratio / 100);
        m_pBtnChangePassword->setGeometry(1, 404 * m_nHratio / 100, 238 * m_nWratio / 100, 43 * m_nHratio / 100);
        m_pBtnChangePassword->show();
    } else {
        m_pBtnChangePassword->hide();
        m_pBtnExit->setGeometry(1, 404 * m_nHratio / 100, 238 * m_nWratio / 100, 43 * m_nHratio / 100);
    }
}

void myWindow::ShowHelpGuide()
{
    Init_LoginWidget();
    if (!m_pLoginWidget.get())
        return;
    if (!m_pLoginWidget->isVisible())
        m_pLoginWidget->ShowGuidePage();
    m_pLoginWidget->move((m_nScreenWidth - m_pLoginWidget->width()) / 2,
                         (m_nScreenHeight - m_pLoginWidget->height()) / 2);
    m_pLoginWidget->show();
    m_pLoginWidget->activateWindow();
}

// ============================================================================
// Recent-operations list
// ============================================================================

void myWindow::slot_FileChange_From_mySyncThread(listItemMes item)
{
    // Shortcut files are not shown.
    if (item.m_strFileName.right(4) == QLatin1String(".lnk"))
        return;
    // The "synchronising" tip shows for a while.
    label_All_Sync_tip->hide();
    SetTipText(QStringLiteral("正在同步文件"), true);
    m_pTipTimer->stop();
    m_pTipTimer->start(DelayMs(ZelKeys::UploadTipMs));
    item.m_nSeconds = 1;

    // The folder name the row shows.
    bool ok = true;
    const QString folderName = FolderNameOf(item.m_strDirPath, ok);
    if (!ok)
        ShowInfoBox(QStringLiteral("文件名出错!"), QStringLiteral("警告"));

    // The row's text by the kind of change.
    switch (item.m_nChangeType) {
    case List_Move:
        item.m_strHtml = RowHtml(kTplMove, folderName);
        break;
    case List_Rename:
        item.m_strHtml = RowHtml(kTplRename, folderName);
        break;
    case List_Delete:
        item.m_strHtml = RowHtml(kTplDelete, folderName);
        break;
    case List_UploadNew:
    case List_UploadEdit: {
        item.m_strHtml = RowHtml(kTplUpload, folderName);
        // A newer upload of the same file replaces its older upload row.
        if (QListWidgetItem* old = FindListRow(item.m_strFileName, item.m_strDirPath, List_UploadNew, List_UploadEdit)) {
            QWidget* widget = middleListWidget->itemWidget(old);
            middleListWidget->removeItemWidget(old);
            std::unique_ptr<QListWidgetItem> gone(middleListWidget->takeItem(middleListWidget->row(old)));
            if (widget)
                widget->deleteLater();
        }
        break;
    }
    case List_Download:
        item.m_strHtml = RowHtml(kTplDownloaded, folderName);
        break;
    default:
        // A kind the list has no words for keeps the text it came with.
        break;
    }
    // The row is added once the list is free.
    AddListItemLater(item);
}

void myWindow::slot_ListWidge_AddDownLoadFile(DownloadFileInfo downloadInfo)
{
    ShowDownloadItem(downloadInfo);
}

void myWindow::slot_ListWidge_AddDownLoadFile(QString userGroupNum, int taskNum)
{
    MyDatabase* db = MyDatabase::instance();
    DownloadFileInfo task;
    if (!db->GetGroupDownTask(userGroupNum, taskNum, task)) {
        qCDebug(lcUiMain) << "group download task not found:" << userGroupNum << taskNum;
        return;
    }
    ShowDownloadItem(task);
    bestEffort(db->RemoveGroupDownTask(userGroupNum, taskNum)); // found just above
}

void myWindow::ShowDownloadItem(const DownloadFileInfo& info)
{
    listItemMes item;
    item.m_strFileName = info.m_strFileName;
    item.m_strDirPath = info.m_strDirPath;
    item.m_nSeconds = 1;
    item.m_nChangeType = List_Download;
    item.m_nDownState = info.m_nDownState;
    item.m_strGroupNum = QString::number(info.m_nGroupNum);
    item.m_strFileId = info.m_strFileId;
    item.m_strUserNum = info.m_strUserNum;
    item.m_nGroupNum = info.m_nGroupNum;
    bool ok = true;
    const QString folderName = FolderNameOf(info.m_strDirPath, ok);
    if (!ok)
        ShowInfoBox(QStringLiteral("文件名出错!"), QStringLiteral("警告"));
    if (info.m_nDownState == Down_Success) {
        item.m_strHtml = RowHtml(kTplDownloaded, folderName);
    } else {
        if (info.m_nDownState == Equal_NoDown)
            qCDebug(lcUiMain) << "download row for an equal file: nothing was to be downloaded";
        item.m_strHtml = RowHtml(kTplDownFailed, folderName);
    }
    AddListItemLater(item);
}

void myWindow::AddListItemLater(const listItemMes& item)
{
    if (label_All_Sync_tip->isVisible())
        label_All_Sync_tip->hide();
    ++s_nPendingItems;
    QTimer::singleShot(50 * s_nPendingItems + 10, this, [this, item] { AddListItemNow(item); });
}

void myWindow::AddListItemNow(const listItemMes& item)
{
    listItemMes row = item;
    QPixmap icon;
    int state = 1;
    FileTypeIcon(row, icon, state);
    row.m_pixIcon = icon.toImage();
    row.m_nIconState = state;
    row.m_strRelDirPath = row.m_strDirPath;
    const QString cloud = MyDatabase::instance()->GetCloudFolder();
    if (!cloud.isEmpty())
        row.m_strRelDirPath.remove(cloud, Qt::CaseSensitive);

    auto* listItem = new QListWidgetItem();
    auto* widget = new listItemWidget(row, row.m_strUserNum, this, middleListWidget);
    listItem->setSizeHint(QSize(5 * m_nWratio, 90 * m_nHratio / 100));
    middleListWidget->insertItem(0, listItem);
    middleListWidget->setItemWidget(listItem, widget);
    s_nPendingItems = qMax(0, s_nPendingItems - 1);
}

QListWidgetItem* myWindow::FindListRow(const QString& fileName, const QString& dirPath, int kindA, int kindB)
{
    for (int i = 0; i < middleListWidget->count(); ++i) {
        QListWidgetItem* listItem = middleListWidget->item(i);
        auto* widget = qobject_cast<listItemWidget*>(middleListWidget->itemWidget(listItem));
        if (!widget)
            continue;
        const listItemMes& rec = widget->Record();
        if (rec.m_strFileName != fileName || rec.m_strDirPath != dirPath)
            continue;
        if (rec.m_nChangeType == kindA || rec.m_nChangeType == kindB)
            return listItem;
    }
    return nullptr;
}

void myWindow::FileTypeIcon(const listItemMes& item, QPixmap& pixmap, int& iconState)
{
    QString path = QStringLiteral("%1/%2").arg(item.m_strDirPath, item.m_strFileName);
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    MyDatabase* db = MyDatabase::instance();
    if (QFileInfo::exists(path)) {
        pixmap = db->GetFileIcon(path);
        iconState = 2;
    } else {
        bool found = false;
        pixmap = db->GetSuffixIcon(path, found);
        iconState = 3;
    }
}
