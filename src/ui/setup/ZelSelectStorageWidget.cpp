/*
 * Runs a two-page window: the disk page lists the personal disk and the group disks, the folder
 * page shows the chosen disk's folders with ticks. InitData opens it on the personal disk, whose
 * two listings travel through Send, finishedSlot and SendAgain until ShowFolderTree can draw them;
 * a group's tree comes through GroupDiskQuery and ends in the same ShowFolderTree.
 * m_str_UserGroupId says which disk is meant ("0" is the personal one), and m_n_Fetch tells live
 * steps from ended ones. A confirmation compares the ticks with those recorded at drawing and
 * hands the choice and a download queue to the store before a signal goes out.
 */
#include "ui/setup/ZelSelectStorageWidget.h"

#include "core/CloudFileInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelLog.h"
#include "core/ZelSettings.h"
#include "core/ZelTls.h"
#include "platform/FreeSpace.h"
#include "resources/ZelResources.h"
#include "store/BestEffort.h"
#include "store/MyDatabase.h"
#include "store/SafeName.h"
#include "ui/common/UiState.h"
#include "ui/common/MyPushButton.h"
#include "ui/common/PanelText.h"
#include "ui/setup/CloudFolderTree.h"
#include "ui/setup/GroupDiskQuery.h"
#include "ui/setup/SetupBoxes.h"
#include "ui/setup/SetupLooks.h"
#include "ui/setup/listItem_CloudWidget.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QUrlQuery>

namespace {

// One click can change many items. Each change starts this wait anew, so the sizes are summed
// once, 50 ms after the last change.
const int kCountDelayMs = 50;
// Wait before the guard of the two tick handlers falls back to 0.
const int kGuardResetMs = 10;
const char* const kFailure = "获取云盘目录失败，请稍后再试";

QFont YaHei(int points)
{
    return QFont(QString::fromLatin1(SetupLooks::FontFamily), points);
}

int Setting(const SettingKey<int>& key)
{
    return ZelSettings::current(key);
}

// Bytes of the regular files below a folder (hidden ones and links left out).
qint64 GetLocalDirSize(const QString& folder)
{
    // A missing folder gives an iterator without entries and so a sum of 0. This runs in a pool
    // thread and must not touch widgets or members of the window.
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // For a link, size() would be that of its target, whose bytes are not held here.
        if (!info.isSymLink())
            total += info.size();
    }
    return total;
}

// Only the backup listing kind selects the backup number; every other kind gets the cloud one.
// HttpGetDeleted therefore passes the two listing kinds and not its own release kind.
QString SearchNumber(int kind)
{
    return MyDatabase::instance()->Listing()->SearchNumber(kind == HT_Chooser_BackupTree_Next ? CloudListing::Backup
                                                                                                : CloudListing::Cloud);
}

} // namespace

// Builds both pages, then the controls they share, then the connections. Widgets created later lie
// above earlier siblings, so each page starts with its background. The close button, the location
// and the size label are children of the window made after the stack, which keeps them visible on
// both pages.
ZelSelectStorageWidget::ZelSelectStorageWidget(QWidget* parent)
    : QWidget(parent)
{
    // Runs before the first ":/Image" path is used below.
    initZelResources();
    setObjectName(QStringLiteral("ZelSelectStorageWidget"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(740, 700);
    setWindowTitle(QStringLiteral("Zel云盘"));
    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));

    m_stack = new QStackedWidget(this);
    m_stack->setGeometry(0, 0, 740, 700);
    auto* diskPage = new QWidget(m_stack);
    auto* folderPage = new QWidget(m_stack);
    m_stack->addWidget(diskPage);
    m_stack->addWidget(folderPage);

    // Disk page.
    auto* diskBg = new QLabel(diskPage);
    diskBg->setGeometry(0, 0, 740, 700);
    diskBg->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud.png")));
    auto* where = new QLabel(QStringLiteral("在您电脑上的位置:"), diskPage);
    where->setFont(YaHei(11));
    where->move(49, 600);
    m_list_Personal = new QListWidget(diskPage);
    m_list_Personal->setGeometry(49, 178, 640, 80);
    m_list_Group = new QListWidget(diskPage);
    m_list_Group->setGeometry(49, 326, 640, 230);
    for (QListWidget* list : {m_list_Personal, m_list_Group}) {
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setStyleSheet(QStringLiteral("QWidget{border:1px solid rgb(187,187,187);}"));
    }
    m_btn_DiskCancel = new QPushButton(QStringLiteral("取消"), diskPage);
    m_btn_DiskCancel->setFont(YaHei(14));
    m_btn_DiskCancel->setGeometry(428, 598, 124, 52);
    m_btn_Next = new QPushButton(QStringLiteral("下一步"), diskPage);
    m_btn_Next->setFont(YaHei(14));
    m_btn_Next->setStyleSheet(QString::fromLatin1(SetupLooks::BlueButton));
    m_btn_Next->setGeometry(570, 599, 120, 50);

    // Folder page.
    m_label_Background = new QLabel(folderPage);
    m_label_Background->setGeometry(0, 0, 740, 700);
    m_label_Background->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud2Sync.png")));
    auto* heading = new QLabel(QStringLiteral("选择要同步的个人云盘文件夹"), m_label_Background);
    QFont headingFont = YaHei(26);
    headingFont.setWeight(QFont::Normal);
    heading->setFont(headingFont);
    heading->adjustSize();
    heading->move(140, 80);
    auto* where2 = new QLabel(QStringLiteral("在您电脑上的位置:"), folderPage);
    where2->setFont(YaHei(11));
    where2->move(49, 600);
    m_check_SelectAll = new QCheckBox(folderPage);
    m_check_SelectAll->setObjectName(QStringLiteral("m_check_SelectAll"));
    m_check_SelectAll->setStyleSheet(QString::fromLatin1(SetupLooks::TickBox));
    m_check_SelectAll->move(48, 224);
    m_label_Caption = new QLabel(QStringLiteral("全选"), folderPage);
    m_label_Caption->setObjectName(QStringLiteral("m_label_Caption"));
    // The caption takes in folder and group names, which plain text shows literally even when they
    // contain markup characters.
    m_label_Caption->setTextFormat(Qt::PlainText);
    m_label_Caption->setStyleSheet(QStringLiteral("color:#3c3c3c;"));
    m_label_Caption->setFont(YaHei(11));
    // The height comes from sizeHint(), which depends on the font, so the font has to be set
    // before.
    m_label_Caption->setGeometry(83, 223, 645, m_label_Caption->sizeHint().height());
    m_tree = new QTreeWidget(folderPage);
    m_tree->setObjectName(QStringLiteral("m_tree"));
    m_tree->setGeometry(70, 283, 599, 209);
    m_tree->setHeaderHidden(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->setIconSize(QSize(20, 20));
    m_tree->setStyleSheet(QString::fromLatin1(SetupLooks::FolderTree));
    m_btn_Pre = new QPushButton(QStringLiteral("上一步"), folderPage);
    m_btn_Pre->setFont(YaHei(14));
    m_btn_Pre->setGeometry(428, 598, 124, 52);
    // Stays hidden until ShowGroups finds at least one group.
    m_btn_Pre->hide();
    m_btn_Confirm = new QPushButton(QStringLiteral("确定"), folderPage);
    m_btn_Confirm->setObjectName(QStringLiteral("m_btn_Confirm"));
    m_btn_Confirm->setFont(YaHei(14));
    m_btn_Confirm->setStyleSheet(QString::fromLatin1(SetupLooks::BlueButton));
    m_btn_Confirm->setGeometry(570, 599, 120, 50);

    // Window.
    m_btn_Close = new MyPushButton(QStringLiteral(":/Image/set_icon_close.png"), 1, this);
    m_btn_Close->move(702, 18);
    m_edit_Location = new QLineEdit(this);
    m_edit_Location->setObjectName(QStringLiteral("m_edit_Location"));
    m_edit_Location->setReadOnly(true);
    m_edit_Location->setStyleSheet(QStringLiteral("QLineEdit{border:0px solid rgb(0, 255, 0);}"));
    m_edit_Location->setFont(YaHei(11));
    m_edit_Location->setGeometry(177, 599, 249, m_edit_Location->sizeHint().height());
    m_label_Size = new QLabel(QStringLiteral("已选中0.0MB"), this);
    m_label_Size->setObjectName(QStringLiteral("m_label_Size"));
    m_label_Size->setStyleSheet(QStringLiteral("color:#3c3c3c;"));
    m_label_Size->setFont(YaHei(11));
    m_label_Size->setGeometry(48, 625, 249, m_label_Size->sizeHint().height());

    // start() on a running single-shot timer begins the wait again, which is what RestartCount
    // builds on.
    m_timer_Count.setSingleShot(true);
    connect(&m_timer_Count, &QTimer::timeout, this, &ZelSelectStorageWidget::onTimeout);
    m_pNetManager = new QNetworkAccessManager(this);
    ZelTls::watch(m_pNetManager);
    connect(m_pNetManager, &QNetworkAccessManager::finished, this, &ZelSelectStorageWidget::finishedSlot);
    // The group chain keeps its replies and its running mark to itself; the window learns of it
    // through the four signals connected here and through IsRunning().
    m_pGroupQuery = new GroupDiskQuery(this);
    connect(m_pGroupQuery, &GroupDiskQuery::sig_GroupsListed, this, [this] { ShowGroups(); });
    connect(m_pGroupQuery, &GroupDiskQuery::sig_TreeReady, this, [this](const QString& key) { LoadGroupFolderStates(key); });
    connect(m_pGroupQuery, &GroupDiskQuery::sig_Failed, this,
            [this](const QString& text) { ShowInfoBox(text, QStringLiteral("提示")); });
    connect(m_pGroupQuery, &GroupDiskQuery::sig_TokenExpired, this,
            [this] { emit sig_ToMyWindow(QStringLiteral("Refresh_Token")); });
    connect(m_list_Personal, &QListWidget::itemClicked, this, &ZelSelectStorageWidget::QList_Personal_Clicked);
    connect(m_list_Group, &QListWidget::itemClicked, this, &ZelSelectStorageWidget::QList_Group_Clicked);
    connect(m_check_SelectAll, &QCheckBox::stateChanged, this, &ZelSelectStorageWidget::onCheck_SelectAll_Changed);
    connect(m_tree, &QTreeWidget::itemChanged, this, &ZelSelectStorageWidget::qTreeWidget_itemChanged);
    connect(m_btn_DiskCancel, &QPushButton::clicked, this, [this](bool) { btn_Close_Clicked(); });
    connect(m_btn_Close, &QPushButton::clicked, this, [this](bool) { btn_Close_Clicked(); });
    connect(m_btn_Next, &QPushButton::clicked, this, [this](bool) { btn_NextStep_Clicked(); });
    connect(m_btn_Pre, &QPushButton::clicked, this, [this](bool) { btn_PreStep_Clicked(); });
    connect(m_btn_Confirm, &QPushButton::clicked, this, [this](bool) { btn_Confirm_Clicked(); });
    m_stack->setCurrentIndex(0);
    // The destructor takes the pointer out again, so the shared list does not keep a window that
    // is gone.
    UiState::instance()->m_vec_Windows.append(this);
}

ZelSelectStorageWidget::~ZelSelectStorageWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
}

// ---- opening and the request chain ---------------------------------------------------

void ZelSelectStorageWidget::InitData(int mode)
{
    // Resets the window to the personal disk and starts its listing at once. The disk page
    // selected here is left again by btn_NextStep_Clicked at the end, which turns to the folder
    // page and shows the window. The mode is kept for reading and writing folder states; files are
    // queued for download only in mode 1.
    MyDatabase* db = MyDatabase::instance();
    // When a spent budget of re-polls is restored, the running mark is dropped with it. Left set,
    // it would make QueryPersonalDisk skip the new fetch.
    if (db->Listing()->RestoreReadBudgetIfSpent())
        m_b_QueryRunning = false;
    m_label_Size->setText(QStringLiteral("已选中0.0MB"));
    m_edit_Location->clear();
    m_n_InitMode = mode;
    m_vec_DiskRows.clear();
    CloudDiskRow personal;
    personal.m_nKind = 0;
    personal.m_strTitle = db->GetName() + QStringLiteral("的个人云盘");
    personal.m_strLocation = db->GetRootFolder();
    m_vec_DiskRows.append(personal);
    ShowDiskRows();
    // Has to be set before btn_NextStep_Clicked, which picks the disk by it; a key left from an
    // earlier opening would lead to that group's disk instead.
    m_str_UserGroupId = QStringLiteral("0");
    m_stack->setCurrentIndex(0);
    m_n_Page = 0;
    m_label_Caption->clear();
    // A group chain of an earlier opening would add its listing to the
    // personal one: it ends here. The groups are asked for anew.
    m_pGroupQuery->Cancel();
    m_btn_Pre->hide();
    m_pGroupQuery->QueryGroups();
    btn_NextStep_Clicked();
}

// Empties both disk lists and puts every row, in order, at the top of its list:
// group disks (kind 1) in the group list, every other row in the personal list.
void ZelSelectStorageWidget::ShowDiskRows()
{
    m_list_Personal->clear();
    m_list_Group->clear();
    for (const CloudDiskRow& row : qAsConst(m_vec_DiskRows)) {
        QListWidget* list = row.m_nKind == 1 ? m_list_Group : m_list_Personal;
        auto* item = new QListWidgetItem;
        item->setSizeHint(QSize(listItem_CloudWidget::kWidth, listItem_CloudWidget::kHeight));
        // Inserting at 0 turns the order round on screen: groups A, B and C appear as C, B, A. The
        // item must be in the list before setItemWidget(), which needs an item of that list.
        list->insertItem(0, item);
        list->setItemWidget(item, new listItem_CloudWidget(row, list));
    }
}

// Runs when the group list has arrived, perhaps with the personal tree already on screen. It
// changes the disk rows and the back button but neither the tree nor the chosen disk.
void ZelSelectStorageWidget::ShowGroups()
{
    MyDatabase* db = MyDatabase::instance();
    qCDebug(lcUiSetup) << "12.2  show Groups";
    // The rows of an earlier list go; the personal row stays.
    QVector<CloudDiskRow> rows;
    for (const CloudDiskRow& row : qAsConst(m_vec_DiskRows)) {
        if (row.m_nKind != 1)
            rows.append(row);
    }
    const QMap<QString, GroupList_Info> groups = db->Listing()->Groups();
    for (const GroupList_Info& group : groups) {
        CloudDiskRow row;
        row.m_nKind = 1;
        row.m_strTitle = group.m_strGroupName;
        // With the root folder "D:/Zel" the group "Team" gets the location "D:/Zel/Team".
        row.m_strLocation = db->GetRootFolder() + QLatin1Char('/') + group.m_strGroupName;
        row.m_strGroupNumber = group.m_strGroupNum;
        rows.append(row);
    }
    m_vec_DiskRows = rows;
    ShowDiskRows();
    // The disk page is worth a step back only when there is a group to choose.
    m_btn_Pre->setVisible(!groups.isEmpty());
}

// While a group chain runs the choice is locked, because m_str_UserGroupId decides whether the
// chain's tree is still wanted when it is ready.
void ZelSelectStorageWidget::QList_Personal_Clicked(QListWidgetItem* item)
{
    Q_UNUSED(item)
    if (m_pGroupQuery->IsRunning()) {
        qCDebug(lcUiSetup) << "12.3 群组 查询中";
        return;
    }
    const QString cloudFolder = MyDatabase::instance()->GetCloudFolder();
    PanelText::SetElidedPath(m_edit_Location, cloudFolder);
    m_str_UserGroupId = QStringLiteral("0");
    m_label_Background->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud2Sync.png")));
}

void ZelSelectStorageWidget::QList_Group_Clicked(QListWidgetItem* item)
{
    if (m_pGroupQuery->IsRunning()) {
        qCDebug(lcUiSetup) << "12.3 群组 查询中";
        return;
    }
    // The row widget was set by ShowDiskRows; an item without one gives null and is ignored.
    const auto* widget = qobject_cast<listItem_CloudWidget*>(m_list_Group->itemWidget(item));
    if (!widget)
        return;
    const CloudDiskRow row = widget->GetItemData();
    // The number becomes part of the key and names the group's database file.
    if (!SafeName::isDigits(row.m_strGroupNumber)) {
        qCWarning(lcUiSetup) << "12.2 group row without a plain number ignored";
        return;
    }
    PanelText::SetElidedPath(m_edit_Location, row.m_strLocation);
    // User 1001 and group 25 give the key "100125". Key, number, name and location are set
    // together, as the later steps read these members and do not look at the row again.
    m_str_UserGroupId = MyDatabase::instance()->GetUserNum() + row.m_strGroupNumber;
    qCDebug(lcUiSetup) << "12.2 :" << m_str_UserGroupId;
    m_str_GroupNumber = row.m_strGroupNumber;
    m_str_GroupName = row.m_strTitle;
    m_str_GroupLocation = row.m_strLocation;
    m_label_Background->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud_Group.png")));
}

// The id "0" leads to the personal listing and a joined key to the group's, while an empty id
// starts nothing. The personal branch also calls show(), because InitData opens the window through
// it.
void ZelSelectStorageWidget::btn_NextStep_Clicked()
{
    if (m_str_UserGroupId == QLatin1String("0")) {
        QueryPersonalDisk();
        show();
    } else if (m_str_UserGroupId.isEmpty()) {
        qCWarning(lcUiSetup) << "12.2   groupId 为空 重大错误  ";
    } else {
        if (m_pGroupQuery->IsRunning())
            qCDebug(lcUiSetup) << "12.3 群组查询中 或删除中";
        QueryGroupDisk();
    }
}

// Starts the chain of the chosen group unless its files are being synced or the personal listing
// is still being read. Start() answers false while a group chain runs; the tree, the size and the
// count flag then stay as they are and only the page changes.
void ZelSelectStorageWidget::QueryGroupDisk()
{
    if (MyDatabase::instance()->IsFileInDownLoad(m_str_UserGroupId)) {
        ShowInfoBox(QStringLiteral("该群盘有文件同步中，请稍后再试"), QStringLiteral("提示"));
        return;
    }
    // Both listings are collected in the same place: one at a time.
    if (m_b_QueryRunning) {
        ShowInfoBox(QStringLiteral("文件查询中,请稍等"), QStringLiteral("提示"));
        return;
    }
    m_btn_Next->setEnabled(false);
    if (m_pGroupQuery->Start(m_str_UserGroupId, m_str_GroupNumber)) {
        m_tree->clear();
        m_label_Size->setText(QStringLiteral("已选中0.0MB"));
        // The shown size no longer belongs to a tree, so Confirm is ignored until the next count
        // sets the flag again.
        m_b_CountReady = false;
    }
    m_btn_Next->setEnabled(true);
    m_stack->setCurrentIndex(1);
    m_n_Page = 1;
}

void ZelSelectStorageWidget::LoadGroupFolderStates(const QString& key)
{
    // The user went on to another disk meanwhile.
    if (key != m_str_UserGroupId)
        return;
    MyDatabase* db = MyDatabase::instance();
    // The states the group's engine stored, in the group's own database.
    const bool read = db->LoadFolderStateByQtSql(db->GetUserNum(), key, MyDatabase::ModeSync, m_str_GroupNumber);
    // The result is only logged. A group whose states could not be loaded is drawn all the same,
    // and ShowFolderTree gives folders without a state their default tick.
    qCDebug(lcUiSetup) << "12.7 查询结果好像有问题 Get_FolderSync :" << (read ? "true" : "false");
    ShowFolderTree();
}

// Asks for the cloud and the backup listing side by side. Both are collected in one place, and
// ListingComplete builds the tree when the second is in. While a fetch runs, another call leaves
// it alone and only turns the page.
void ZelSelectStorageWidget::QueryPersonalDisk()
{
    m_btn_Next->setEnabled(false);
    if (m_b_QueryRunning) {
        qCDebug(lcUiSetup) << "10.15 目录在查询中";
    } else {
        m_b_QueryRunning = true;
        // Raised before the first request, so that replies and timed steps of an earlier fetch no
        // longer match. The collected listing is emptied before the requests too, or old entries
        // would mix with new ones.
        ++m_n_Fetch;
        m_n_TokenRetries = 0;
        m_tree->clear();
        MyDatabase::instance()->ResetFolderListing();
        HttpGetRoot(HT_Chooser_CloudTree_Search);
        HttpGetRoot(HT_Chooser_BackupTree_Search);
    }
    m_btn_Next->setEnabled(true);
    m_stack->setCurrentIndex(1);
    m_n_Page = 1;
}

// Sends one GET request for any step of the personal chain. The two search kinds name the disk
// they want; the other kinds carry a search number. The reply is entered with its kind and its
// fetch, which is how finishedSlot gets from a reply back to the step it answers.
void ZelSelectStorageWidget::Send(int kind, const QString& path, const QString& searchNumber)
{
    QUrl url(Api_BaseUrl() + path);
    QUrlQuery query;
    if (kind == HT_Chooser_CloudTree_Search || kind == HT_Chooser_BackupTree_Search) {
        query.addQueryItem(QStringLiteral("group_number"), QString());
        query.addQueryItem(QStringLiteral("disk_type"),
                           kind == HT_Chooser_CloudTree_Search ? QStringLiteral("cloud") : QStringLiteral("backup"));
        query.addQueryItem(QStringLiteral("category"), QStringLiteral("all"));
        query.addQueryItem(QStringLiteral("is_zel"), QStringLiteral("true"));
    } else {
        // The service's number travels as one encoded query value.
        query.addQueryItem(QStringLiteral("search_file_number"), QString::fromLatin1(QUrl::toPercentEncoding(searchNumber)));
    }
    url.setQuery(query);
    QNetworkRequest request = ZelTls::request(url, Tls_CaFile());
    request.setRawHeader("X-auth-token", MyDatabase::instance()->GetXToken().toLatin1());
    QNetworkReply* reply = m_pNetManager->get(request);
    m_map_ReplyType.insert(reply, kind);
    m_map_ReplyFetch.insert(reply, m_n_Fetch);
}

void ZelSelectStorageWidget::HttpGetRoot(int kind)
{
    Send(kind, QStringLiteral("/api/v2/folder/content_new/0"), QString());
}

void ZelSelectStorageWidget::HttpGetContent(int kind)
{
    Send(kind, QStringLiteral("/api/v2/folder/content_file/get"), SearchNumber(kind));
}

// Each of the two listings has a number of its own, so the release is sent twice.
void ZelSelectStorageWidget::HttpGetDeleted()
{
    const QString path = QStringLiteral("/api/v2/folder/content_file/delete");
    Send(HT_Chooser_Tree_Release, path, SearchNumber(HT_Chooser_CloudTree_Next));
    Send(HT_Chooser_Tree_Release, path, SearchNumber(HT_Chooser_BackupTree_Next));
}

// Sends a step after a pause, both as the next step of the chain and as a repeat. The lambda keeps
// the current fetch number: a step scheduled in fetch 7 does nothing once EndChain has made it 8.
// With the window as context object, the timer does not fire after the window is destroyed.
void ZelSelectStorageWidget::SendAgain(int kind, int delayMs)
{
    const int fetch = m_n_Fetch;
    QTimer::singleShot(delayMs, this, [this, kind, fetch] {
        if (fetch != m_n_Fetch)
            return;
        if (kind == HT_Chooser_CloudTree_Search || kind == HT_Chooser_BackupTree_Search)
            HttpGetRoot(kind);
        else if (kind == HT_Chooser_Tree_Release)
            HttpGetDeleted();
        else
            HttpGetContent(kind);
    });
}

// Clearing the mark lets QueryPersonalDisk start a new fetch. An empty text ends the chain without
// a box.
void ZelSelectStorageWidget::EndChain(const QString& failure)
{
    m_b_QueryRunning = false;
    ++m_n_Fetch; // steps still scheduled for this fetch do nothing
    if (!failure.isEmpty())
        ShowInfoBox(failure, QStringLiteral("提示"));
}

// Takes each reply through the same order: unknown or outdated replies are dropped, the connection
// is checked, the parser for the kind reads the body, and the result decides. An expired token and
// an unfinished listing lead to a repeat, other failures end the chain, and success leads to the
// next step.
void ZelSelectStorageWidget::finishedSlot(QNetworkReply* reply)
{
    // The reply is deleted only when control is back in the event loop, so it can still be read
    // below.
    reply->deleteLater();
    if (!m_map_ReplyType.contains(reply)) {
        qCWarning(lcUiSetup) << "10.15 出现错误";
        return;
    }
    // Both maps give up their entry here, for outdated replies too, so neither keeps a pointer to
    // a deleted reply.
    const int kind = m_map_ReplyType.take(reply);
    // Replies of a fetch that has ended change nothing.
    if (m_map_ReplyFetch.take(reply) != m_n_Fetch)
        return;
    const QString body = QString::fromUtf8(reply->readAll());
    const ZelTls::Failure tls = ZelTls::check(reply, MyDatabase::instance()->Session());
    MyDatabase* db = MyDatabase::instance();
    QString errorText;
    // Starts as a failure, so a reply that does not pass ZelTls::check skips the parsers and still
    // ends up in the failure branch.
    int result = Reply_OtherFailure;
    if (tls == ZelTls::Failure::None) {
        switch (kind) {
        case HT_Chooser_CloudTree_Search:
        case HT_Chooser_BackupTree_Search:
            result = db->ParseSearchFileNumber(body, errorText, HttpType(kind));
            break;
        case HT_Chooser_CloudTree_Next:
            result = db->ParseFolderListing(body, errorText, 0);
            break;
        case HT_Chooser_BackupTree_Next:
            result = db->ParseFolderListing(body, errorText, 1);
            break;
        default:
            result = db->ParseDeleteContentFileReply(body, errorText);
            break;
        }
    }
    if (result == Reply_TokenExpired) {
        emit sig_ToMyWindow(QStringLiteral("Refresh_Token"));
        // All steps of one fetch share this counter, and QueryPersonalDisk resets it. With a limit
        // of 3, three refused replies are followed by a repeat and the fourth ends the chain.
        if (++m_n_TokenRetries > Setting(ZelKeys::ChooserTokenRetries)) {
            qCWarning(lcUiSetup) << "the access token stays refused; the folder listing stops";
            EndChain(QStringLiteral("登录已过期，请重新登录"));
            return;
        }
        SendAgain(kind, Setting(ZelKeys::ChooserTokenRetryMs));
        return;
    }
    // For a listing request these two results mean asking again and not a failure; for the other
    // kinds they fall through to the failure branch.
    if ((result == Reply_Listing4017 || result == Reply_Listing203)
        && (kind == HT_Chooser_CloudTree_Next || kind == HT_Chooser_BackupTree_Next)) {
        // Gives the budget as it was before this try was taken off: 2 and 1 allow another request,
        // 0 ends the chain. Cloud and backup draw on the same budget, so a slow listing uses up
        // the tries of the other.
        const int before = db->Listing()->TakeReadBudget();
        if (before > 0) {
            qCDebug(lcUiSetup) << "10.19 后期获取目录次数:" << before - 1;
            SendAgain(kind, Setting(ZelKeys::ListingRereadMs));
        } else {
            qCWarning(lcUiSetup) << "the listing is still not ready; no re-polls left";
            EndChain(QString::fromUtf8(kFailure));
        }
        return;
    }
    if (result != Reply_Success) {
        qCWarning(lcUiSetup) << "the folder listing request" << kind << "failed:" << result << errorText;
        // A failed connection check has a text of its own; what a parser refuses gets the general
        // one.
        EndChain(tls == ZelTls::Failure::None ? QString::fromUtf8(kFailure) : ZelTls::userText(tls));
        return;
    }
    // A search only brings the number for its listing, which is then asked for in a second step
    // after a pause. A release needs no further step.
    switch (kind) {
    case HT_Chooser_CloudTree_Search:
        SendAgain(HT_Chooser_CloudTree_Next, Setting(ZelKeys::ChooserNextMs));
        break;
    case HT_Chooser_BackupTree_Search:
        SendAgain(HT_Chooser_BackupTree_Next, Setting(ZelKeys::ChooserNextMs));
        break;
    case HT_Chooser_CloudTree_Next:
    case HT_Chooser_BackupTree_Next:
        ListingComplete(kind);
        break;
    default:
        break;
    }
}

// Runs once for each listing, in whichever order they arrive. A listing that was already marked as
// read brings a notice, but the work goes on.
void ZelSelectStorageWidget::ListingComplete(int kind)
{
    MyDatabase* db = MyDatabase::instance();
    const bool cloud = kind == HT_Chooser_CloudTree_Next;
    if (db->Listing()->MarkRead(cloud ? CloudListing::Cloud : CloudListing::Backup)) {
        const QString text = cloud ? QStringLiteral(" 11.1 严重错误，出现重复读 云盘信息")
                                   : QStringLiteral(" 11.1 严重错误，出现重复读 备份信息");
        qCWarning(lcUiSetup).noquote() << text;
        ShowInfoBox(text, QStringLiteral("提示"));
    }
    if (m_str_UserGroupId != QLatin1String("0"))
        qCWarning(lcUiSetup) << "12.8  错误 m_str_UserGroupId 不为 0";
    // The second of the two listings builds the tree.
    if (!db->BuildFolderTreeIfComplete(QStringLiteral("0")))
        return;
    LoadFolderStates();
    // The release is tied to this fetch: when a new one starts during the pause, the step is
    // dropped.
    SendAgain(HT_Chooser_Tree_Release, Setting(ZelKeys::ListingReleaseMs));
}

void ZelSelectStorageWidget::LoadFolderStates()
{
    MyDatabase* db = MyDatabase::instance();
    const AccountInfo account = db->GetCurrentAccount();
    // The store answers false also for a user without stored states: those
    // show every folder unticked. Only a store that cannot be read stops here.
    if (!db->LoadFolderState(account.m_strUserNum, account.m_nUserGroupId, MyDatabase::ModeSync)
        && !db->IsDbUsable()) {
        qCWarning(lcUiSetup) << "10.14  出现大错误";
        EndChain(QStringLiteral("读取同步文件夹设置失败"));
        return;
    }
    qCDebug(lcUiSetup) << "10.14 成功, 开始绘制树";
    // The user may have gone on to a group disk meanwhile.
    if (m_str_UserGroupId == QLatin1String("0"))
        ShowFolderTree();
    // Until here ConfirmPersonalFolders and QueryGroupDisk refuse to work with a half-read
    // listing. The mark is cleared even when the tree was not drawn, or no further listing could
    // start.
    m_b_QueryRunning = false;
}

// Draws the tree of the disk in m_str_UserGroupId for both chains. The texts come first, then the
// ticked items, then the record of these ticks and a new size count.
void ZelSelectStorageWidget::ShowFolderTree()
{
    MyDatabase* db = MyDatabase::instance();
    if (m_str_UserGroupId == QLatin1String("0")) {
        m_label_Background->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud2Sync.png")));
        const QString cloudFolder = db->GetCloudFolder();
        // For "D:/a/Zel" the last slash is at 4 and mid(5) gives "Zel". Without a slash
        // lastIndexOf() is -1, and mid(0) keeps the whole text.
        m_label_Caption->setText(QStringLiteral("同步 %1 中的所有文件和文件夹")
                                     .arg(cloudFolder.mid(cloudFolder.lastIndexOf(QLatin1Char('/')) + 1)));
        PanelText::SetElidedPath(m_edit_Location, cloudFolder);
    } else {
        m_label_Background->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud_Group.png")));
        m_label_Caption->setText(QStringLiteral("同步 群盘%1 中的所有文件和文件夹").arg(m_str_GroupName));
        PanelText::SetElidedPath(m_edit_Location, m_str_GroupLocation);
    }
    // The guard is 0 while changes come from the user, 1 while select-all sets the items, 2 while
    // a single untick clears select-all, and 3 while the tree is drawn. Without it, unticked items
    // set during drawing would be taken for the user's and clear select-all.
    m_n_CheckGuard = 3;
    m_tree->clear();
    const QMap<QString, CloudFileInfo> records = db->CloudFolders(m_str_UserGroupId);
    if (records.isEmpty()) {
        qCWarning(lcUiSetup) << "提示 ,云盘目录结构出错";
    } else {
        const qint64 rootBytes = db->Listing()->RootFilesSize();
        const QString key = m_str_UserGroupId;
        const int mode = m_n_InitMode;
        // The lambda gives each folder its first tick. A stored state is one higher than the check
        // state: 1 is unticked, 2 partly ticked, 3 ticked, and larger values are cut to ticked. An
        // answer of 0 or less means no state; such a folder starts ticked in mode 0 and unticked
        // in other modes.
        CloudFolderTree::Build(m_tree, records.values(), rootBytes, [db, key, mode](const UserVisibleItemData& d) {
            const int answer = db->GetFolderStateByType(d.m_strFolderId, d.m_nScope, mode, key);
            if (answer <= 0)
                return mode == 0 ? Qt::Checked : Qt::Unchecked;
            return Qt::CheckState(qBound(0, answer - 1, 2));
        }, CloudFolderTree::SmallSizes::Bytes);
    }
    // Has to follow Build and come before the user can change a tick, as confirmations are
    // compared with this record.
    RecordInitialStates();
    m_n_CheckGuard = 0;
    RestartCount();
}

// Remembers by path which items of scope 2 and 3 are ticked, with partly ticked counting as
// ticked. The confirm methods call it again once they have taken the ticks over, so the next
// confirmation is compared with the last one and not with the first drawing.
void ZelSelectStorageWidget::RecordInitialStates()
{
    m_map_InitialFileStates.clear();
    for (QTreeWidgetItem* item : CloudFolderTree::AllItems(m_tree)) {
        const UserVisibleItemData d = CloudFolderTree::RecordOf(item);
        if (d.m_strPath.isEmpty() || d.m_nScope == 0) {
            ShowInfoBox(QStringLiteral("出错3 36698"), QStringLiteral("Title"));
            continue;
        }
        if (d.m_nScope == 2 || d.m_nScope == 3)
            m_map_InitialFileStates.insert(d.m_strPath, item->checkState(0) != Qt::Unchecked);
    }
}

// ---- ticks ------------------------------------------------------------------------

void ZelSelectStorageWidget::RestartCount()
{
    // The flag comes down with the first change and rises again in onTimeout; clicks on Confirm in
    // between are ignored, because the known size belongs to older ticks.
    m_b_CountReady = false;
    m_timer_Count.start(kCountDelayMs);
}

// Runs for each changed item, whether user or code changed it, and starts the count again each
// time. Only an untick that arrives while the guard is 0 clears select-all.
void ZelSelectStorageWidget::qTreeWidget_itemChanged(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column)
    if (m_n_CheckGuard == 0 && item->checkState(0) == Qt::Unchecked) {
        // With the guard at 2, onCheck_SelectAll_Changed returns at once. Otherwise clearing the
        // box would untick every other folder as well.
        m_n_CheckGuard = 2;
        m_check_SelectAll->setCheckState(Qt::Unchecked);
        QTimer::singleShot(kGuardResetMs, this, [this] { m_n_CheckGuard = 0; });
    }
    RestartCount();
}

// Copies the state of select-all to all items. A second change within the 10 ms brings a notice
// but is still carried out. The guard values 2 and 3 mean that code is changing the ticks, and
// then nothing is copied.
void ZelSelectStorageWidget::onCheck_SelectAll_Changed(int state)
{
    if (m_n_CheckGuard == 0)
        m_n_CheckGuard = 1;
    else if (m_n_CheckGuard == 1)
        ShowInfoBox(QStringLiteral("7.22 手速快了?"), QStringLiteral("提示"));
    else
        return;
    for (QTreeWidgetItem* item : CloudFolderTree::AllItems(m_tree)) {
        if (state == Qt::Checked || state == Qt::Unchecked)
            item->setCheckState(0, Qt::CheckState(state));
    }
    QTimer::singleShot(kGuardResetMs, this, [this] { m_n_CheckGuard = 0; });
}

// Reached when no tick has changed for 50 ms. The sum kept here is the one the free-space check
// uses later, and from now on Confirm is accepted.
void ZelSelectStorageWidget::onTimeout()
{
    m_timer_Count.stop();
    m_n_SelectedSize = CloudFolderTree::CheckedLooseBytes(m_tree);
    m_b_CountReady = true;
    m_label_Size->setText(QStringLiteral("已选中%1").arg(CloudFolderTree::SizeText(m_n_SelectedSize, CloudFolderTree::SmallSizes::Bytes)));
}

// ---- confirmation ------------------------------------------------------------------

void ZelSelectStorageWidget::btn_Confirm_Clicked()
{
    // The click itself only starts the sum of the local bytes; the checks and the saving follow in
    // ConfirmWithHeldBytes when that sum is in.
    if (!m_b_CountReady) {
        qCDebug(lcUiSetup) << "3.4  大小不可靠1 ";
        return;
    }
    if (m_pHeldSum)
        return; // the sum of the last click is still being taken
    // What the folder holds already needs no new room. Summing it walks the
    // whole folder: that runs in the thread pool, the button waits.
    const QString cloudFolder = DiskFolder();
    m_btn_Confirm->setEnabled(false);
    // The pointer also marks a running sum: while it is set, further clicks are dropped.
    m_pHeldSum = new QFutureWatcher<qint64>(this);
    // Connected before setFuture(), so that a sum which is finished at once is not missed. The
    // folder is captured by value, so the free space is looked up for the same folder that was
    // summed.
    connect(m_pHeldSum, &QFutureWatcherBase::finished, this, [this, cloudFolder] {
        const qint64 held = m_pHeldSum->result();
        // This code runs inside a signal of the watcher, so the watcher may only be deleted later.
        // The pointer is cleared before the confirmation goes on, which lets a refused user click
        // again.
        m_pHeldSum->deleteLater();
        m_pHeldSum = nullptr;
        m_btn_Confirm->setEnabled(true);
        ConfirmWithHeldBytes(cloudFolder, held);
    });
    m_pHeldSum->setFuture(QtConcurrent::run(&GetLocalDirSize, cloudFolder));
}

// Makes the last checks common to both kinds of disk, first the room and then a running sync, and
// passes on to the personal or the group branch.
void ZelSelectStorageWidget::ConfirmWithHeldBytes(const QString& cloudFolder, qint64 heldBytes)
{
    MyDatabase* db = MyDatabase::instance();
    qCDebug(lcUiSetup) << "driver:" << FreeSpace::nearestExistingFolder(cloudFolder);
    qint64 freeBytes = FreeSpace::bytesFree(cloudFolder);
    if (freeBytes < 0) {
        qCWarning(lcUiSetup) << "ERROR: Call to GetDiskFreeSpaceEx() failed.";
        // Free space that cannot be read counts as none; then only a choice smaller than what the
        // folder already holds gets through.
        freeBytes = 0;
    }
    // Only the bytes beyond those already held need room, and an exact fit is refused: 5 GB ticked
    // with 3 GB held and 2 GB free stops here, since 2 >= 2. A choice smaller than the held bytes
    // gives a negative need and passes.
    if (m_n_SelectedSize - heldBytes >= freeBytes) {
        ShowInfoBox(QStringLiteral("磁盘空间不足"), QStringLiteral("提示"));
        return;
    }
    const bool group = m_str_UserGroupId != QLatin1String("0");
    if (db->IsFileInDownLoad(m_str_UserGroupId)) {
        ShowInfoBox(group ? QStringLiteral("群文件夹有文件同步中，请稍后再试") : QStringLiteral("有文件同步中，请稍后再试"),
                    QStringLiteral("提示"));
        return;
    }
    m_btn_Confirm->setEnabled(false);
    if (group)
        ConfirmGroupFolders();
    else
        ConfirmPersonalFolders();
    hide();
    m_btn_Confirm->setEnabled(true);
}

// Saves the ticks of the personal disk and queues the files of newly ticked folders. The tests
// before SetFileInDownLoad leave everything unchanged. Once that mark is set, each early return
// has to clear it, or the disk would go on counting as busy; it stays set when SyncFiles1 is
// emitted.
void ZelSelectStorageWidget::ConfirmPersonalFolders()
{
    MyDatabase* db = MyDatabase::instance();
    if (m_b_QueryRunning) {
        ShowInfoBox(QStringLiteral("文件查询中,请稍等"), QStringLiteral("提示"));
        return;
    }
    const AccountInfo account = db->GetCurrentAccount();
    const QString userNum = account.m_strUserNum;
    const int groupNum = account.m_nUserGroupId;
    if (userNum.isEmpty())
        return;
    if (db->GetMovingFolder()) {
        ShowInfoBox(QStringLiteral("主文件夹更改位置中，请稍后再试"), QStringLiteral("提示"));
        return;
    }
    if (db->IsFileInDownLoad(QStringLiteral("0"))) {
        ShowInfoBox(QStringLiteral("有文件同步中，请稍后再试"), QStringLiteral("提示"));
        return;
    }
    db->SetFileInDownLoad(QStringLiteral("0"), true);

    QList<SyncChoiceItem> items;
    QStringList unticked;
    QStringList newlyTicked;
    int topFolders = 0;
    for (QTreeWidgetItem* item : CloudFolderTree::AllItems(m_tree)) {
        const UserVisibleItemData d = CloudFolderTree::RecordOf(item);
        // As a number the check state is 0 for unticked, 1 for partly ticked and 2 for ticked.
        const int t = int(item->checkState(0));
        if (d.m_strPath.isEmpty() || d.m_nScope == 0)
            ShowInfoBox(QStringLiteral("出错3697513"), QStringLiteral("Title"));
        // Only a step between unticked and not unticked counts as a change. A folder that goes
        // from partly ticked to ticked lands in neither list.
        if (d.m_nScope == 2 || d.m_nScope == 3) {
            if (!m_map_InitialFileStates.contains(d.m_strPath)) {
                qCWarning(lcUiSetup) << "严重错误 7.20" << "找不到文件信息";
                ShowInfoBox(QStringLiteral("严重错误 7.20 找不到文件信息"), QStringLiteral("错误"));
            } else if (t == 0 && m_map_InitialFileStates.value(d.m_strPath)) {
                unticked << d.m_strPath;
            } else if (t != 0 && !m_map_InitialFileStates.value(d.m_strPath)) {
                newlyTicked << d.m_strPath;
            }
        }
        // Counts ticked folders directly below the root: "/Docs" has its last slash at 0 and
        // counts, "/Docs/2024" has it at 5 and does not, and "/" itself is left out.
        if (d.m_nScope == 1 && t != 0 && d.m_strPath.lastIndexOf(QLatin1Char('/')) == 0
            && d.m_strPath != QLatin1String("/")) {
            ++topFolders;
            qCDebug(lcUiSetup) << "12.29 1313134 :" << d.m_strPath << "  num:" << topFolders;
        }
        items.append({d.m_strFolderId, d.m_strPath, d.m_nScope, t});
    }
    // On a failure the recorded ticks are left as they were, so another confirmation finds the
    // same changes again.
    if (!db->SaveSyncFolderChoice(userNum, groupNum, items)) {
        db->SetFileInDownLoad(QStringLiteral("0"), false);
        ShowInfoBox(QStringLiteral("保存同步文件夹设置失败，请重试"), QStringLiteral("提示"));
        return;
    }
    db->m_n_SyncFolderCount = topFolders;
    db->m_b_ShowFolderCount = 1;
    RecordInitialStates();
    // The unticked paths only help to decide whether anything changed; the store has already
    // received them among the saved items.
    if (unticked.isEmpty() && newlyTicked.isEmpty()) {
        qCDebug(lcUiSetup) << "7.20 未发生任何变化";
        db->SetFileInDownLoad(QStringLiteral("0"), false);
        return;
    }
    if (!db->SaveInitState(InitState_NewChoice, userNum, groupNum))
        qCWarning(lcUiSetup) << "the new choice could not be marked in the store";
    // The choice itself is saved by now; modes other than 1 stop before anything is queued.
    if (m_n_InitMode != 1) {
        qCDebug(lcUiSetup) << "12.3 进入 可见文件夹 错误";
        db->SetFileInDownLoad(QStringLiteral("0"), false);
        return;
    }
    const bool syncAll = m_check_SelectAll->checkState() == Qt::Checked;
    bestEffort(db->UpdateAccountSyncAll(userNum, syncAll)); // the session holds it; the store logs a failure
    db->SetSyncAll(syncAll);
    qCDebug(lcUiSetup) << "这里清空了";
    // Each newly ticked path is queued with the file list that the tree holds for it. A path
    // without a list brings a notice and is left out, and the other paths go on.
    const QMap<QString, QList<CloudFileInfo>> files = db->CloudTree(m_str_UserGroupId);
    DownFileMap queue;
    for (const QString& path : qAsConst(newlyTicked)) {
        qCDebug(lcUiSetup) << "文件夹：" << path;
        if (files.isEmpty()) {
            ShowInfoBox(QStringLiteral("下载文件夹名称出错333697"), QStringLiteral("提示"));
        } else if (files.contains(path)) {
            qCDebug(lcUiSetup) << "这里有插入1";
            queue.insert(path, files.value(path).toVector());
        } else {
            ShowInfoBox(QStringLiteral("下载文件夹名称出错444"), QStringLiteral("提示"));
        }
    }
    // The files of newly ticked folders join the queue; rows already queued stay.
    db->SetDownFileMap(queue);
    // The signal carries no data, so the queue has to be set and saved in the store before it is
    // emitted.
    db->SaveDownFileMap();
    emit SyncFiles1();
}

// Gives the folder whose held bytes and free space a confirmation looks at. For a group it is the
// location taken from the clicked row.
QString ZelSelectStorageWidget::DiskFolder() const
{
    return m_str_UserGroupId == QLatin1String("0") ? MyDatabase::instance()->GetCloudFolder() : m_str_GroupLocation;
}

// Follows the steps of ConfirmPersonalFolders with the group's key in place of "0". The ticks are
// not written by a save call here: they go into the folder states item by item, and as a list
// together with the queue. The busy mark obeys the same rule, so each early return after it is set
// clears it.
void ZelSelectStorageWidget::ConfirmGroupFolders()
{
    MyDatabase* db = MyDatabase::instance();
    const QString key = m_str_UserGroupId;
    qCDebug(lcUiSetup) << "12.3  群盘 同步 文件/文件夹 确认";
    if (key.isEmpty() || key == QLatin1String("0")) {
        ShowInfoBox(key.isEmpty() ? QStringLiteral(" 12.8  严重错误  m_str_UserGroupId 为空")
                                  : QStringLiteral(" 12.8  严重错误  m_str_UserGroupId 为0"),
                    QStringLiteral("提示"));
        return;
    }
    if (m_b_QueryRunning) {
        ShowInfoBox(QStringLiteral("文件查询中,请稍等"), QStringLiteral("提示"));
        return;
    }
    const QString userNum = db->GetCurrentAccount().m_strUserNum;
    if (userNum.isEmpty())
        return;
    if (db->GetMovingFolder()) {
        ShowInfoBox(QStringLiteral("主文件夹更改位置中，请稍后再试"), QStringLiteral("提示"));
        return;
    }
    if (db->IsFileInDownLoad(key)) {
        ShowInfoBox(QStringLiteral("群文件夹有文件同步中，请稍后再试"), QStringLiteral("提示"));
        return;
    }
    db->SetFileInDownLoad(key, true);

    QList<FolderStateEntry> states;
    QStringList unticked;
    QStringList newlyTicked;
    for (QTreeWidgetItem* item : CloudFolderTree::AllItems(m_tree)) {
        const UserVisibleItemData d = CloudFolderTree::RecordOf(item);
        const int t = int(item->checkState(0));
        if (d.m_strPath.isEmpty() || d.m_nScope == 0)
            ShowInfoBox(QStringLiteral("出错3 319567"), QStringLiteral("Title"));
        if (d.m_nScope == 2 || d.m_nScope == 3) {
            if (!m_map_InitialFileStates.contains(d.m_strPath)) {
                qCWarning(lcUiSetup) << "严重错误 7.20" << "找不到文件信息";
                ShowInfoBox(QStringLiteral("严重错误 7.20 找不到文件信息"), QStringLiteral("提示"));
            } else if (t == 0 && m_map_InitialFileStates.value(d.m_strPath)) {
                unticked << d.m_strPath;
            } else if (t != 0 && !m_map_InitialFileStates.value(d.m_strPath)) {
                newlyTicked << d.m_strPath;
            }
        }
        // Done for each item, changed or not, so the states held under the group's key match the
        // tree even when the method stops below because no tick changed.
        db->SetFolderState(FolderStateKey(d.m_strFolderId, d.m_nScope), t, m_n_InitMode, key);
        states.append({d.m_strFolderId, d.m_nScope, t});
    }
    RecordInitialStates();
    if (unticked.isEmpty() && newlyTicked.isEmpty()) {
        qCDebug(lcUiSetup) << "7.20  12.7  未发生任何变化";
        db->SetFileInDownLoad(key, false);
        return;
    }
    if (m_n_InitMode != 1) {
        qCDebug(lcUiSetup) << "12.3 进入 可见文件夹 错误";
        db->SetFileInDownLoad(key, false);
        return;
    }
    qCDebug(lcUiSetup) << "12.7 这里清空了";
    // An empty tree gives one notice for each newly ticked path, and the queue stays empty.
    const QMap<QString, QList<CloudFileInfo>> files = db->CloudTree(key);
    DownFileMap queue;
    for (const QString& path : qAsConst(newlyTicked)) {
        if (files.isEmpty()) {
            ShowInfoBox(QStringLiteral("下载文件夹名称出错111: ") + path, QStringLiteral("提示"));
        } else if (files.contains(path)) {
            qCDebug(lcUiSetup) << "这里有插入1  12.8  groupID:" << key;
            queue.insert(path, files.value(path).toVector());
        } else {
            ShowInfoBox(QStringLiteral("下载文件夹名称出错222: ") + path, QStringLiteral("提示"));
        }
    }
    // The choice and its files wait for the group's engine, which takes them
    // once when it applies the choice.
    db->SetGroupFolderStates(key, states);
    db->SetGroupDownFileMap(key, queue);
    // States and queue are in place before this signal, which names only the user and the group.
    // The busy mark stays set.
    emit Sync_Group_Files1(userNum, m_str_GroupNumber);
}

// ---- small operations ----------------------------------------------------------------

void ZelSelectStorageWidget::btn_Close_Clicked()
{
    // Closing does not end a running fetch; a listing that arrives later still fills the tree of
    // the hidden window.
    hide();
    m_tree->clear();
}

void ZelSelectStorageWidget::btn_PreStep_Clicked()
{
    // The chosen disk stays as it is, so the next step without a new click asks for the same disk
    // again.
    m_tree->clear();
    m_stack->setCurrentIndex(0);
    m_n_Page = 0;
}

void ZelSelectStorageWidget::SlistenAgain1()
{
    // This method and SstopListen1 only pass a call on as a signal of the window.
    emit ListenAgain1();
}

void ZelSelectStorageWidget::SstopListen1()
{
    emit StopListen1();
}

void ZelSelectStorageWidget::SshowQMessageBox1(QString text)
{
    ShowInfoBox(text, QStringLiteral("提示"));
}

// Only logs the button; the box closes and deletes itself.
void ZelSelectStorageWidget::msgBoxClosed(QAbstractButton* btn)
{
    qCDebug(lcUiSetup) << " 3.8 btn text " << (btn ? btn->text() : QString());
}

// The window's notices go through here. The box does not block, so the calling code goes on while
// it is open, and the returned pointer is valid only until the box is closed.
QMessageBox* ZelSelectStorageWidget::ShowInfoBox(const QString& text, const QString& title)
{
    QMessageBox* box = SetupBoxes::ShowInfo(this, text, title);
    connect(box, &QMessageBox::buttonClicked, this, &ZelSelectStorageWidget::msgBoxClosed);
    return box;
}

// The window has no title bar to drag, so a press of the left button notes where the cursor and
// the window are.
void ZelSelectStorageWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_b_Dragging = true;
        m_pt_Press = event->globalPos();
        m_pt_WindowAtPress = frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void ZelSelectStorageWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Moves by the distance from the press: with the window at (100, 100), a press at (150, 120)
    // and the cursor now at (180, 140), it goes to (130, 120). Screen coordinates are used because
    // positions relative to the window shift while it moves.
    if (m_b_Dragging)
        move(m_pt_WindowAtPress + (event->globalPos() - m_pt_Press));
    QWidget::mouseMoveEvent(event);
}

void ZelSelectStorageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go of another button does not end the drag.
    if (event->button() == Qt::LeftButton)
        m_b_Dragging = false;
    QWidget::mouseReleaseEvent(event);
}
