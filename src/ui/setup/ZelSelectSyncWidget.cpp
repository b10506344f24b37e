/*
 * Builds the folder chooser and turns its ticks into a stored sync choice. InitData() fills the
 * tree; after that a tick change goes through qTreeWidget_itemChanged() and RestartCount() to
 * onTimeout(), which publishes the byte total that btn_Confirm_Clicked() requires. m_n_CheckGuard
 * keeps the select-all box and the items from driving each other in a loop. A confirmation passes
 * the folder, space and download checks before StoreChoice() reads the tree, so the tree is
 * cleared only afterwards. A shortage of space leads through message boxes and a folder picker to
 * UseNewLocation(), after which the user has to confirm again.
 */
#include "ui/setup/ZelSelectSyncWidget.h"

#include "core/CloudFileInfo.h"
#include "core/FormatSize.h"
#include "core/GlobalData.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"
#include "core/UserVisibleItemData.h"
#include "platform/FolderAccess.h"
#include "platform/FreeSpace.h"
#include "platform/ScreenGeometry.h"
#include "resources/ZelResources.h"
#include "store/MyDatabase.h"
#include "store/SafeName.h"
#include "ui/setup/CloudFolderTree.h"
#include "ui/setup/FolderPicker.h"
#include "ui/common/MyMessageBox.h"
#include "ui/common/MyPushButton.h"
#include "ui/common/PanelText.h"
#include "ui/setup/SetupBoxes.h"
#include "ui/setup/SetupLooks.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDebug>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

const char* const kFontFamily = SetupLooks::FontFamily;
// A burst of tick changes restarts this delay, so applying select-all to many items leads to one
// count instead of one per item.
const int kCountDelayMs = 50;
// The guard stays up this long after a select-all change; then an unticked item can clear the box
// again.
const int kGuardResetMs = 10;
const int kOwnerSignalDelayMs = 200;

// A negative weight keeps the font's default weight. QFont::Normal is not negative, so the heading
// sets it explicitly.
QFont YaHei(int points, int weight = -1)
{
    QFont font(QString::fromLatin1(kFontFamily), points);
    if (weight >= 0)
        font.setWeight(weight);
    return font;
}

using CloudFolderTree::RecordOf;
using CloudFolderTree::SizeText;

} // namespace

ZelSelectSyncWidget::ZelSelectSyncWidget(QWidget* parent)
    : QWidget(parent)
{
    // Comes before the icon and pictures below, which are read from ":/Image/" resource paths.
    initZelResources();
    setObjectName(QStringLiteral("ZelSelectSyncWidget"));
    // With a parent the chooser is embedded as a child widget; without one it is a window of its
    // own. Neither form has a system frame.
    setWindowFlags(parent ? Qt::Widget | Qt::FramelessWindowHint : Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(740, 700);
    setWindowTitle(QStringLiteral("Zel云盘"));
    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));

    // Created before the other direct children, so it lies beneath them: Qt stacks later siblings
    // on top.
    m_label_Background = new QLabel(this);
    m_label_Background->setGeometry(0, 0, 740, 700);
    m_label_Background->setPixmap(QPixmap(QStringLiteral(":/Image/ZelSelectCloud2SyncFrist.png")));

    auto* heading = new QLabel(QStringLiteral("选择要同步的个人云盘文件夹"), m_label_Background);
    heading->setFont(YaHei(26, QFont::Normal));
    heading->adjustSize();
    heading->move(140, 80);

    m_check_SelectAll = new QCheckBox(this);
    m_check_SelectAll->setObjectName(QStringLiteral("m_check_SelectAll"));
    m_check_SelectAll->setStyleSheet(QString::fromLatin1(SetupLooks::TickBox));
    m_check_SelectAll->adjustSize();
    m_check_SelectAll->move(48, 224);

    m_label_Caption = new QLabel(this);
    m_label_Caption->setObjectName(QStringLiteral("m_label_Caption"));
    // The caption contains a folder name, which plain text shows literally even when it looks like
    // markup.
    m_label_Caption->setTextFormat(Qt::PlainText);
    m_label_Caption->setStyleSheet(QStringLiteral("color:#3c3c3c;"));
    m_label_Caption->setFont(YaHei(11));
    m_label_Caption->setGeometry(83, 223, 645, m_label_Caption->sizeHint().height());

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("m_tree"));
    m_tree->setGeometry(70, 283, 599, 209);
    m_tree->setHeaderHidden(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->setIconSize(QSize(20, 20));
    m_tree->setStyleSheet(QString::fromLatin1(SetupLooks::FolderTree));

    auto* where = new QLabel(QStringLiteral("在您电脑上的位置:"), this);
    where->setFont(YaHei(11));
    where->adjustSize();
    where->move(49, 600);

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

    m_btn_Cancel = new QPushButton(QStringLiteral("取消"), this);
    m_btn_Cancel->setObjectName(QStringLiteral("m_btn_Cancel"));
    m_btn_Cancel->setFont(YaHei(14));
    m_btn_Cancel->setStyleSheet(QString::fromLatin1(SetupLooks::WhiteButton));
    m_btn_Cancel->setGeometry(428, 599, 120, 50);

    m_btn_Confirm = new QPushButton(QStringLiteral("确定"), this);
    m_btn_Confirm->setObjectName(QStringLiteral("m_btn_Confirm"));
    m_btn_Confirm->setFont(YaHei(14));
    m_btn_Confirm->setStyleSheet(QString::fromLatin1(SetupLooks::BlueButton));
    m_btn_Confirm->setGeometry(570, 599, 120, 50);

    m_btn_Close = new MyPushButton(QStringLiteral(":/Image/set_icon_close.png"), 1, this);
    m_btn_Close->setObjectName(QStringLiteral("m_btn_Close"));
    m_btn_Close->move(702, 18);

    m_timer_Count.setSingleShot(true);

    // The two change signals also fire when code sets a tick, not only on a click, which is why
    // their handlers consult m_n_CheckGuard.
    connect(m_check_SelectAll, &QCheckBox::stateChanged, this, &ZelSelectSyncWidget::onCheck_SelectAll_Changed);
    connect(m_tree, &QTreeWidget::itemChanged, this, &ZelSelectSyncWidget::qTreeWidget_itemChanged);
    connect(&m_timer_Count, &QTimer::timeout, this, &ZelSelectSyncWidget::onTimeout);
    connect(m_btn_Confirm, &QPushButton::clicked, this, [this](bool) { btn_Confirm_Clicked(); });
    connect(m_btn_Cancel, &QPushButton::clicked, this, [this](bool) { btn_Close_Clicked(); });
    connect(m_btn_Close, &QPushButton::clicked, this, [this](bool) { btn_Close_Clicked(); });

    // The destructor takes this entry out again, so the shared list does not keep a window that is
    // gone.
    UiState::instance()->m_vec_Windows.append(this);
}

ZelSelectSyncWidget::~ZelSelectSyncWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
}

QList<QTreeWidgetItem*> ZelSelectSyncWidget::AllItems() const
{
    return CloudFolderTree::AllItems(m_tree);
}

// Each call starts from an empty tree, so it can be repeated on the same widget. That is needed
// after a confirmation or a cancel, since both clear the items.
void ZelSelectSyncWidget::InitData(int mode)
{
    m_n_InitMode = mode;
    m_tree->clear();
    MyDatabase* db = MyDatabase::instance();
    const QString cloudFolder = db->GetCloudFolder();
    PanelText::SetElidedPath(m_edit_Location, cloudFolder);
    // Items may report changes while they receive their tick states. With the guard at 3 an
    // unticked one cannot clear the select-all box. The build finishes inside this call, so the
    // guard can drop directly, without the 10 ms timer.
    m_n_CheckGuard = 3;
    LoadFolderTree();
    m_n_CheckGuard = 0;
    // Building the tree is a change of ticks like any other: count again.
    RestartCount();
    m_label_Caption->setText(
        QStringLiteral("同步 %1 中的所有文件和文件夹").arg(cloudFolder.mid(cloudFolder.lastIndexOf(QLatin1Char('/')) + 1)));
}

void ZelSelectSyncWidget::LoadFolderTree()
{
    MyDatabase* db = MyDatabase::instance();
    const QMap<QString, CloudFileInfo> records = db->CloudFolders(QStringLiteral("0"));
    // An empty record set leaves the tree empty. InitData() goes on regardless and restarts the
    // count.
    if (records.isEmpty()) {
        qCWarning(lcUiSetup) << "提示 ,云盘目录结构出错";
        ShowInfoBox(QStringLiteral("云盘目录结构出错"), QStringLiteral("提示"));
        return;
    }
    const qint64 rootBytes = db->Listing()->RootFilesSize();
    CloudFolderTree::Build(m_tree, records.values(), rootBytes, CloudFolderTree::StateOf(),
                           CloudFolderTree::SmallSizes::OneKB);
}

// The flag falls at once, so a confirmation cannot use the previous total. Each call starts the
// wait anew: changes at 0, 10 and 20 ms give a single count at about 70 ms.
void ZelSelectSyncWidget::RestartCount()
{
    m_b_CountReady = false;
    m_timer_Count.stop();
    m_timer_Count.start(kCountDelayMs);
}

// An unticked item means that not everything is chosen any more, so the select-all box is cleared.
// The guard must be 2 before that: setCheckState() calls onCheck_SelectAll_Changed() before it
// returns, and without the guard that call would untick the remaining items too. Changes made
// while a guard is up only restart the count.
void ZelSelectSyncWidget::qTreeWidget_itemChanged(QTreeWidgetItem* item, int num)
{
    Q_UNUSED(num)
    if (m_n_CheckGuard == 0 && item->checkState(0) == Qt::Unchecked) {
        m_n_CheckGuard = 2;
        m_check_SelectAll->setCheckState(Qt::Unchecked);
        QTimer::singleShot(kGuardResetMs, this, [this] { m_n_CheckGuard = 0; });
    }
    RestartCount();
}

// Copies the state of the box to the items. Guard 1 tells qTreeWidget_itemChanged() that the
// resulting changes come from here, so the items do not clear the box in turn. Guard 2 means that
// an item caused the change, and the items stay as they are. A second change within the 10 ms
// reset time finds guard 1, shows a message and is still applied.
void ZelSelectSyncWidget::onCheck_SelectAll_Changed(int state)
{
    qCDebug(lcUiSetup) << "select all:" << state;
    if (m_n_CheckGuard == 0)
        m_n_CheckGuard = 1;
    else if (m_n_CheckGuard == 1)
        ShowInfoBox(QStringLiteral("7.22 手速快了?"), QStringLiteral("提示"));
    else if (m_n_CheckGuard == 2)
        return;
    // A partly ticked state matches neither branch and leaves the items untouched.
    for (QTreeWidgetItem* item : AllItems()) {
        if (state == Qt::Checked)
            item->setCheckState(0, Qt::Checked);
        else if (state == Qt::Unchecked)
            item->setCheckState(0, Qt::Unchecked);
    }
    QTimer::singleShot(kGuardResetMs, this, [this] { m_n_CheckGuard = 0; });
}

void ZelSelectSyncWidget::onTimeout()
{
    m_timer_Count.stop();
    m_b_CountReady = false;
    const qint64 total = CloudFolderTree::CheckedLooseBytes(m_tree);
    // Keeps the exact bytes for the comparison with the free space; only the label gets the
    // formatted text.
    m_n_SelectedSize = total;
    m_b_CountReady = true;
    m_label_Size->setText(QStringLiteral("已选中%1").arg(SizeText(total, CloudFolderTree::SmallSizes::OneKB)));
}

// Up to the space check a return leaves the store unchanged. Once the button is disabled, an early
// return has to enable it again, and once the download mark is set, a failure must take that back
// as well.
void ZelSelectSyncWidget::btn_Confirm_Clicked()
{
    // A click within about 50 ms of the last tick change ends here without a message, because the
    // total may not match the ticks yet.
    if (!m_b_CountReady) {
        qCDebug(lcUiSetup) << "3.4  大小不可靠1 ";
        return;
    }
    MyDatabase* db = MyDatabase::instance();

    // The cloud folder must be able to live under the root at all.
    const QString root = db->GetRootFolder();
    if (!FolderAccess::canHoldFolders(root)) {
        qCWarning(lcUiSetup) << "3.4 存储位置不可写:" << root;
        ShowInfoBox(QStringLiteral("无法在当前位置创建Zel云盘文件夹，请设置其它存储位置"), QStringLiteral("提示"));
        return;
    }

    // Free space where the cloud folder lives (or would be created); the
    // choice fits only when it is strictly smaller.
    qCDebug(lcUiSetup) << "driver:" << FreeSpace::nearestExistingFolder(root);
    // A negative result means that the space could not be read, and it is handled like a shortage.
    // Equality is refused too: 5000 bytes chosen do not fit into 5000 free, but they fit into
    // 5001.
    const qint64 freeBytes = FreeSpace::bytesFree(root);
    if (freeBytes < 0)
        qCWarning(lcUiSetup) << "ERROR: Call to GetDiskFreeSpaceEx() failed.";
    if (freeBytes < 0 || m_n_SelectedSize >= freeBytes) {
        NotEnoughSpace();
        return;
    }

    m_btn_Confirm->setEnabled(false);
    // The test and the mark use the same key, so a second confirmation is turned away here while
    // the mark of the first one stands.
    if (db->IsFileInDownLoad(QStringLiteral("0"))) {
        ShowInfoBox(QStringLiteral("有文件同步中，请稍后再试"), QStringLiteral("提示"));
        m_btn_Confirm->setEnabled(true);
        return;
    }
    // From here on every way out either stores the choice (the main window
    // clears the mark after its downloads) or clears the mark again.
    db->SetFileInDownLoad(QStringLiteral("0"), true);

    const QString userNum = db->GetUserNum();
    const int groupNum = db->GetUserGroupId();
    // Without a signed-in user there is no account to store the choice for, so the mark is taken
    // back and nothing is shown.
    if (userNum.isEmpty()) {
        db->SetFileInDownLoad(QStringLiteral("0"), false);
        m_btn_Confirm->setEnabled(true);
        return;
    }
    if (!StoreChoice(userNum, groupNum)) {
        db->SetFileInDownLoad(QStringLiteral("0"), false);
        ShowInfoBox(QStringLiteral("保存同步文件夹设置失败，请重试"), QStringLiteral("提示"));
        m_btn_Confirm->setEnabled(true);
        return;
    }

    const int mode = m_n_InitMode;
    if (mode == 0) {
        // The flag is set inside the delayed step, right before the signal, so receivers of
        // BeforeLoginEnd() already find it true. The timer is tied to this widget and does not
        // fire once the widget is destroyed.
        QTimer::singleShot(kOwnerSignalDelayMs, this, [this] {
            GlobalData::instance()->m_b_FirstLogin = true;
            emit BeforeLoginEnd();
        });
    } else if (mode == 1) {
        QTimer::singleShot(kOwnerSignalDelayMs, this, [this] { emit sig_ReSelect_LastInitFail(); });
    } else {
        const QString text = QStringLiteral("3.15严重错误state:") + QString::number(mode);
        qCWarning(lcUiSetup).noquote() << text;
        ShowInfoBox(text, QStringLiteral("提示"));
    }
    hide();
    // StoreChoice() has read the ticks by now, so the items can go. Using the chooser again needs
    // InitData() first.
    m_tree->clear();
    m_btn_Confirm->setEnabled(true);
}

// The first refused step ends the method with false, and the later ones are not tried. The
// deletions come last, so the old sync records go only after the new choice and its queue are
// stored.
bool ZelSelectSyncWidget::StoreChoice(const QString& userNum, int groupNum)
{
    MyDatabase* db = MyDatabase::instance();

    // The first sync of this choice has not finished until its downloads did.
    if (!db->SaveInitState(InitState_FirstChoice, userNum, groupNum))
        return false;

    // Every item in tree order (each parent before its children).
    QList<SyncChoiceItem> items;
    QStringList loosePaths;
    QStringList folderPaths;
    int topFolders = 0;
    for (QTreeWidgetItem* item : AllItems()) {
        const UserVisibleItemData data = RecordOf(item);
        if (data.m_strPath.isEmpty() || data.m_nScope == 0)
            ShowInfoBox(QStringLiteral("出错3"), QStringLiteral("Title"));
        const int state = int(item->checkState(0));
        if (state == Qt::Checked && (data.m_nScope == 2 || data.m_nScope == 3))
            loosePaths.append(data.m_strPath);
        // Scope 1 is a folder, 2 and 3 are loose-files items. A partly ticked folder counts as
        // chosen, because something below it is wanted and needs the folder on disk. A loose-files
        // item has to be fully ticked.
        if ((state == Qt::Checked || state == Qt::PartiallyChecked) && data.m_nScope == 1) {
            folderPaths.append(data.m_strPath);
            // Counts the direct children of the root: in "/a" the last slash is at index 0, in
            // "/a/b" at index 2, and "/" itself is excluded by the second test.
            if (data.m_strPath.lastIndexOf(QLatin1Char('/')) == 0 && data.m_strPath != QLatin1String("/")) {
                ++topFolders;
                qCDebug(lcUiSetup) << "12.29 1313134 :" << data.m_strPath << "  num:" << topFolders;
            }
        }
        // Unticked items are passed on as well, with their state, so the store receives the whole
        // tree.
        items.append({data.m_strFolderId, data.m_strPath, data.m_nScope, state});
    }
    if (!db->SaveSyncFolderChoice(userNum, groupNum, items))
        return false;

    db->m_n_SyncFolderCount = topFolders;
    db->m_b_ShowFolderCount = 1;

    // The download queue: the loose files of every ticked loose-files item,
    // and an entry (possibly empty) for every chosen folder so that the
    // folder itself is created.
    qCDebug(lcUiSetup) << "这里清空了";
    const QMap<QString, QList<CloudFileInfo>> files = db->CloudTree(QStringLiteral("0"));
    DownFileMap queue;
    for (const QString& path : qAsConst(loosePaths)) {
        qCDebug(lcUiSetup) << "文件夹：" << path;
        if (files.isEmpty()) {
            ShowInfoBox(QStringLiteral("下载文件夹名称出错555"), QStringLiteral("提示"));
        } else if (files.contains(path)) {
            qCDebug(lcUiSetup) << "这里有插入1";
            queue.insert(path, files.value(path).toVector());
        } else {
            ShowInfoBox(QStringLiteral("下载文件夹名称出错666"), QStringLiteral("提示"));
        }
    }
    for (const QString& path : qAsConst(folderPaths)) {
        if (files.contains(path)) {
            // The loop above may already have queued files under this path, and inserting again
            // would replace them with an empty list. Only a folder whose loose files are not
            // ticked gets the empty entry.
            if (!queue.contains(path))
                queue.insert(path, QVector<CloudFileInfo>());
        } else {
            qCDebug(lcUiSetup) << "2.17 初始化 基本不可能 同步有文件夹 ,目录结构没有 " << path;
        }
    }
    if (!db->ReplaceDownFileQueue(userNum, groupNum, queue))
        return false;

    // Read from the box and not derived from the items: ticking the items one by one leaves the
    // box unticked and stores false.
    const bool syncAll = m_check_SelectAll->checkState() == Qt::Checked;
    if (!db->UpdateAccountSyncAll(userNum, syncAll))
        return false;
    // The session follows only after the account row took the value, so a refused write leaves the
    // session as it was.
    db->SetSyncAll(syncAll);

    // The first sync starts from an empty record of both sides.
    return db->DeleteSyncFiles(userNum, groupNum) && db->DeleteSyncFolders(userNum, groupNum);
}

void ZelSelectSyncWidget::btn_Close_Clicked()
{
    // Leaving the chooser stores nothing: the earlier choice and the sync
    // state stay as they were.
    qCDebug(lcUiSetup) << "取消";
    hide();
    m_tree->clear();
    m_b_CountReady = false;
    // A count started shortly before would otherwise still run on the empty tree and mark its
    // total as ready.
    m_timer_Count.stop();
    emit sig_SelectSync_Cancelled();
}

// The first shortage offers a choice and then drops the flag, so a shortage found while this box
// is open gives a plain notice instead of a second question. The answer handlers raise the flag
// again when the user goes back to choosing.
void ZelSelectSyncWidget::NotEnoughSpace()
{
    if (!m_b_AskOnShortage) {
        ShowInfoBox(QStringLiteral("磁盘空间不足"), QStringLiteral("提示"));
        return;
    }
    auto* box = new MyMessageBox(this);
    box->setObjectName(QStringLiteral("spaceBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("提示"));
    box->setIcon(QMessageBox::Question);
    box->setText(QStringLiteral("磁盘空间不足，请重新选择要同步的云盘文件夹或设置其它存储位置"));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("重新选择文件夹"));
    box->button(QMessageBox::No)->setText(QStringLiteral("设置其它存储位置"));
    box->setModal(false);
    connect(box, &QMessageBox::buttonClicked, this, &ZelSelectSyncWidget::slot_msgBox_Space_not_Enough);
    SetupBoxes::Centre(box);
    box->show();
    m_b_AskOnShortage = false;
}

// The answer is recognised by its caption, so the strings here and in NotEnoughSpace() have to
// change together.
void ZelSelectSyncWidget::slot_msgBox_Space_not_Enough(QAbstractButton* btn)
{
    const QString text = btn ? btn->text() : QString();
    if (text == QStringLiteral("重新选择文件夹")) {
        m_b_AskOnShortage = true;
    } else if (text == QStringLiteral("设置其它存储位置")) {
        const QString chosen =
            FolderPicker::existingDirectory(this, QStringLiteral("请选择一个目录作为您的Zel云盘文件夹"), QString());
        if (chosen.isEmpty()) {
            m_b_AskOnShortage = true;
            return;
        }
        // Remembered before the call, because UseNewLocation() may end in a question whose answer
        // arrives later and reads this member.
        m_str_NewRootDir = chosen;
        UseNewLocation(chosen);
    }
}

// Stores the location only if it can hold folders and has no cloud folder of this name yet. With
// "/data" and the name "abc" it looks for "/data/abc的Zel云盘". If that exists, nothing is stored
// here and msgBox_First_PersonalDir_Exist() finishes the job.
void ZelSelectSyncWidget::UseNewLocation(const QString& location)
{
    qCDebug(lcUiSetup) << "5.19 下一步   22222";
    MyDatabase* db = MyDatabase::instance();
    // Nothing is taken that cannot hold the cloud folder.
    if (!FolderAccess::canHoldFolders(location)) {
        qCWarning(lcUiSetup) << "5.19 存储位置不可写:" << location;
        ShowInfoBox(QStringLiteral("无法在所选位置创建Zel云盘文件夹，请选择其它位置"), QStringLiteral("提示"));
        m_b_AskOnShortage = true;
        return;
    }
    const QString name = db->GetName();
    const QString cloud = location + QStringLiteral("/") + name + QStringLiteral("的Zel云盘");
    if (SafeName::isSafeComponent(name) && QFileInfo(cloud).isDir()) {
        MyMessageBox* box = SetupBoxes::NewExistingFolderBox(this, name);
        connect(box, &QMessageBox::buttonClicked, this, &ZelSelectSyncWidget::msgBox_First_PersonalDir_Exist);
        box->show();
        return;
    }
    // The session takes the location first. If the account row cannot be written, the location
    // still holds for the session and the failure goes to the log.
    db->SetUserFolders(location);
    if (!db->SetAccountFolder(db->GetUserNum(), location))
        qCWarning(lcUiSetup) << "the chosen folder could not be stored";
    qCDebug(lcUiSetup) << "next step !!!";
}

// Keeping the existing folder stores the remembered location. Picking another one goes through
// UseNewLocation() again, so a second folder that already exists brings the same question back.
// After any answer the next shortage asks again.
void ZelSelectSyncWidget::msgBox_First_PersonalDir_Exist(QAbstractButton* btn)
{
    const QString text = btn ? btn->text() : QString();
    MyDatabase* db = MyDatabase::instance();
    if (text == QStringLiteral("使用当前目录")) {
        db->SetUserFolders(m_str_NewRootDir);
        if (!db->SetAccountFolder(db->GetUserNum(), m_str_NewRootDir))
            qCWarning(lcUiSetup) << "the chosen folder could not be stored";
    } else if (text == QStringLiteral("重新选择其它目录")) {
        const QString chosen =
            FolderPicker::existingDirectory(this, QStringLiteral("请选择一个目录作为您的Zel云盘文件夹"), QString());
        if (!chosen.isEmpty()) {
            m_str_NewRootDir = chosen;
            UseNewLocation(chosen);
        }
    } else {
        qCDebug(lcUiSetup) << "出错";
    }
    m_b_AskOnShortage = true;
}

void ZelSelectSyncWidget::msgBoxClosed(QAbstractButton* btn)
{
    qCDebug(lcUiSetup) << " 3.8 btn text " << (btn ? btn->text() : QString());
}

void ZelSelectSyncWidget::ShowInfoBox(const QString& text, const QString& title)
{
    QMessageBox* box = SetupBoxes::ShowInfo(this, text, title);
    connect(box, &QMessageBox::buttonClicked, this, &ZelSelectSyncWidget::msgBoxClosed);
}
