/*
 * Builds the set-up window in code and steps through it by two values: the index of
 * m_stacked_Pages, and m_nPage, which is 0 after a reset, 1 on a user's location page, 2 on the
 * first tutorial picture and 5 from the second picture on. On the location page btn_Next1 stores
 * the shown root in MyDatabase, then btn_Next1_part2 runs its checks in order and saves the
 * account only when they pass. The existing-folder box does not block, so its answer comes back
 * through msgBox_First_PersonalDir_Exist. InitFirstPage and StartGuide bring the window back to
 * its first page for another use.
 */
#include "ui/setup/qLoginWidget.h"

#include "core/GlobalData.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"
#include "core/ZelConfig.h"
#include "core/ZelFileUtil.h"
#include "platform/DesktopOpener.h"
#include "platform/FolderAccess.h"
#include "platform/ScreenGeometry.h"
#include "resources/ZelResources.h"
#include "store/MyDatabase.h"
#include "ui/setup/FolderPicker.h"
#include "ui/common/MyMessageBox.h"
#include "ui/common/MyPushButton.h"
#include "ui/setup/SetupBoxes.h"
#include "ui/setup/SetupLooks.h"
#include "ui/setup/ZelSelectSyncWidget.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>

namespace {

const char* const kFontFamily = SetupLooks::FontFamily;
const char* const kBlueLook = SetupLooks::BlueButton;
const char* const kWhiteLook = SetupLooks::WhiteButton;

// QLabel passes the href, not the visible text, to linkActivated. Click_Label compares it with the
// same literal, so the two must change together.
const char* const kLinkText =
    "<a style='text-decoration: none;color: #2677e1;'; href='更改位置'>更改位置</a>";

// The values are positions in m_stacked_Pages and must match the order of the addWidget calls in
// the constructor.
enum PageIndex { LocationPage = 0, TutorialPage = 1, FinishPage = 2 };

QFont Font(int points, bool normalWeight = false)
{
    QFont font(QString::fromLatin1(kFontFamily), points);
    if (normalWeight)
        font.setWeight(QFont::Normal);
    return font;
}

// The picture fills the whole 740 x 700 page. It is made before the page's other children, which
// therefore lie above it.
QLabel* PictureLabel(const QString& resource, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setGeometry(0, 0, 740, 700);
    label->setPixmap(QPixmap(resource));
    return label;
}

QLabel* TextLabel(const QString& text, const QFont& font, QWidget* parent, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    // The label is in no layout, so it gets its size here; the font and the text format decide
    // that size and have to be set before.
    label->adjustSize();
    label->move(x, y);
    return label;
}

QPushButton* Button(const QString& text, const char* look, QWidget* parent, const QRect& geometry,
                    const char* objectName)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFont(Font(14));
    // A null look leaves the button without a style sheet of its own, as with 使用此文件夹 on the
    // overlay.
    if (look)
        button->setStyleSheet(QString::fromLatin1(look));
    button->setGeometry(geometry);
    return button;
}

} // namespace

qLoginWidget::qLoginWidget(QWidget* parent)
    : QMainWindow(parent)
{
    initZelResources();

    // The frame of the window: an empty central widget, a menu bar and a
    // status bar, all covered by the pages.
    setObjectName(QStringLiteral("qLoginWidget"));
    resize(800, 600);
    setCentralWidget(new QWidget(this));
    auto* menu = new QMenuBar(this);
    menu->setGeometry(0, 0, 800, 22);
    setMenuBar(menu);
    setStatusBar(new QStatusBar(this));

    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));
    setWindowTitle(QStringLiteral("Zel云盘"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Replaces the 800 x 600 above. The pages, the pictures and the fixed button positions are all
    // laid out for 740 x 700, so a new size means moving them too.
    setFixedSize(740, 700);

    m_stacked_Pages = new QStackedWidget(this);
    m_stacked_Pages->setObjectName(QStringLiteral("m_stacked_Pages"));
    m_stacked_Pages->setGeometry(0, 0, 740, 700);

    // Location page.
    m_page_Location = new QWidget(m_stacked_Pages);
    QLabel* picture1 = PictureLabel(QStringLiteral(":/Image/guide1.png"), m_page_Location);
    picture1->setObjectName(QStringLiteral("locationPicture"));
    TextLabel(QStringLiteral("请选择Zel云盘要同步到此电脑的位置。然后，您可以在该电脑"), Font(15), picture1, 90, 148);
    TextLabel(QStringLiteral("上访问这些文件。"), Font(15), picture1, 301, 178);
    m_label_Location = new QLabel(m_page_Location);
    m_label_Location->setObjectName(QStringLiteral("m_label_Location"));
    m_label_Location->setTextFormat(Qt::PlainText);
    m_label_Location->setFont(Font(14, true));
    m_label_Location->setFixedWidth(512);
    m_label_Location->move(50, 592);
    auto* link = new QLabel(m_page_Location);
    link->setObjectName(QStringLiteral("changeLocation"));
    link->setFont(Font(14, true));
    link->setTextFormat(Qt::RichText);
    link->setText(QString::fromUtf8(kLinkText));
    link->adjustSize();
    link->move(50, 627);
    connect(link, &QLabel::linkActivated, this, &qLoginWidget::Click_Label);
    QPushButton* next1 = Button(QStringLiteral("下一步"), kBlueLook, m_page_Location, QRect(570, 599, 120, 50), "m_btn_Next1");
    connect(next1, &QPushButton::clicked, this, [this](bool) { btn_Next1(); });

    // The folder-in-use overlay of the location page.
    m_label_ExistFolder = new QLabel(m_page_Location);
    m_label_ExistFolder->setObjectName(QStringLiteral("m_label_ExistFolder"));
    m_label_ExistFolder->setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,128);}"));
    // The overlay spans the page, so the link and the 下一步 button beneath it get no clicks while it
    // is shown. The window's own close button is not a child of the page and stays within reach.
    m_label_ExistFolder->setGeometry(0, 0, 740, 700);
    auto* dialog = new QLabel(m_label_ExistFolder);
    // guide2.png is cut down to the dialog it contains, 500 x 320 pixels from (119, 189), and the
    // label is moved to that same point. Positions on the overlay thus stay those of the full
    // picture: the button at (167, 425), 54 high, ends at 479, above the dialog's lower edge at
    // 509.
    dialog->setPixmap(QPixmap(QStringLiteral(":/Image/guide2.png")).copy(119, 189, 500, 320));
    dialog->adjustSize();
    dialog->move(119, 189);
    QPushButton* useThis =
        Button(QStringLiteral("使用此文件夹"), nullptr, m_label_ExistFolder, QRect(167, 425, 194, 54), "m_btn_UseThisFolder");
    connect(useThis, &QPushButton::clicked, this, [this](bool) { btn_Click_UseThisFolder(); });
    QPushButton* chooseNew = Button(QStringLiteral("选择新文件夹"), kBlueLook, m_label_ExistFolder,
                                    QRect(378, 426, 192, 52), "m_btn_ChooseNewFolder");
    connect(chooseNew, &QPushButton::clicked, this, [this](bool) { btn_Click_ChooseNewFolder(); });
    auto* overlayClose = new MyPushButton(QStringLiteral(":/Image/set_icon_close.png"), 1, m_label_ExistFolder);
    overlayClose->setObjectName(QStringLiteral("m_btn_ExistFolderClose"));
    overlayClose->move(582, 217);
    connect(overlayClose, &QPushButton::clicked, this, [this](bool) { btn_Click_ExistFolder_Close(); });
    m_label_ExistFolder->hide();

    // Tutorial page.
    m_page_Tutorial = new QWidget(m_stacked_Pages);
    m_label_Guide = PictureLabel(QStringLiteral(":/Image/guide4.png"), m_page_Tutorial);
    m_label_Guide->setObjectName(QStringLiteral("m_label_Guide"));
    m_btn_Back2 = Button(QStringLiteral("上一步"), kWhiteLook, m_page_Tutorial, QRect(47, 600, 120, 50), "m_btn_Back2");
    connect(m_btn_Back2, &QPushButton::clicked, this, [this](bool) { btn_Back2(); });
    m_btn_Back2->hide();
    m_btn_GetMobileApp =
        Button(QStringLiteral("获取移动应用"), kBlueLook, m_page_Tutorial, QRect(400, 600, 160, 50), "m_btn_GetMobileApp");
    m_btn_GetMobileApp->setFixedSize(160, 50);
    connect(m_btn_GetMobileApp, &QPushButton::clicked, this, [this](bool) { slot_btn_GetMobileApp(); });
    m_btn_GetMobileApp->hide();
    QPushButton* next2 = Button(QStringLiteral("下一步"), kBlueLook, m_page_Tutorial, QRect(570, 600, 120, 50), "m_btn_Next2");
    connect(next2, &QPushButton::clicked, this, [this](bool) { btn_Next2(); });

    // Finish page.
    m_page_Finish = new QWidget(m_stacked_Pages);
    PictureLabel(QStringLiteral(":/Image/guide8.png"), m_page_Finish)->setObjectName(QStringLiteral("finishPicture"));
    QPushButton* back3 = Button(QStringLiteral("上一步"), kWhiteLook, m_page_Finish, QRect(47, 600, 120, 50), "m_btn_Back3");
    connect(back3, &QPushButton::clicked, this, [this](bool) { btn_Back3(); });
    QPushButton* open = Button(QStringLiteral("打开我的Zel云盘文件夹"), kBlueLook, m_page_Finish, QRect(410, 599, 280, 50),
                               "m_btn_Next3");
    connect(open, &QPushButton::clicked, this, [this](bool) { btn_Next3(); });

    m_stacked_Pages->addWidget(m_page_Location);
    m_stacked_Pages->addWidget(m_page_Tutorial);
    m_stacked_Pages->addWidget(m_page_Finish);

    // The window's close button lies over every page.
    auto* close = new MyPushButton(QStringLiteral(":/Image/set_icon_close.png"), 1, this);
    close->setObjectName(QStringLiteral("m_btn_Close"));
    close->move(702, 18);
    close->raise();
    connect(close, &QPushButton::clicked, this, [this](bool) { btn_Close_Clicked(); });

    // Needs the pages, buttons and labels made above: it sets the current page, hides two buttons
    // and fills in the location.
    InitFirstPage();
    UiState::instance()->m_vec_Windows.append(this);
}

qLoginWidget::~qLoginWidget()
{
    // The constructor put this pointer in the shared window list; it must leave the list here, or
    // the list would keep a dangling pointer.
    UiState::instance()->m_vec_Windows.removeAll(this);
}

QString qLoginWidget::DefaultRoot()
{
    QString root = Cloud_Root();
    while (root.contains(QStringLiteral("//")))
        root.replace(QStringLiteral("//"), QStringLiteral("/"));
    return root;
}

QString qLoginWidget::ProposedLocation() const
{
    return m_label_Location->text();
}

// Also hides the two tutorial buttons and drops an earlier 使用此文件夹 answer, so that nothing from a
// previous run carries over. The folder is made before its path is shown.
void qLoginWidget::InitFirstPage()
{
    m_nPage = 0;
    m_stacked_Pages->setCurrentIndex(LocationPage);
    m_btn_Back2->hide();
    m_btn_GetMobileApp->hide();
    m_b_UseThisFolder = false;
    const QString root = DefaultRoot();
    Make_Dir_Path(root);
    m_label_Location->setText(root);
}

// The location label is left as it is, so the root proposed is the one InitFirstPage or a later
// choice put there.
void qLoginWidget::StartGuide(QString userNumber)
{
    m_strUserNumber = userNumber;
    m_nPage = 1;
    m_stacked_Pages->setCurrentIndex(LocationPage);
    MyDatabase* db = MyDatabase::instance();
    const bool exists = db->IsAccountExist(userNumber);
    qCDebug(lcUiSetup) << (exists ? "存在用户" : "不存在用户");
    QString avatarPath;
    QString folder;
    bool autoStart = false;
    bool syncAll = false;
    int userType = 0;
    const bool read = db->ReadAccount(userNumber, avatarPath, folder, autoStart, syncAll, userType);
    // An account that is present but cannot be read ends the guide: the message is shown without
    // blocking, the wizard hides, and the two flags in the store are not touched. A user without
    // an account is no error and goes on.
    if (exists && !read) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示7.26"), QStringLiteral("进入这里 错误"),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("infoBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        hide();
        return;
    }
    // With no account read, both flags are set to false, so values left in the store by another
    // user do not stay in force.
    db->SetAutoStart(read && autoStart);
    db->SetSyncAll(read && syncAll);
}

void qLoginWidget::ShowGuidePage()
{
    ShowTutorialFirstPicture();
    m_b_UseThisFolder = false;
}

// Sets page, picture, m_nPage and button visibility together; btn_Next2 relies on m_nPage being 2
// whenever guide4.png is shown.
void qLoginWidget::ShowTutorialFirstPicture()
{
    m_stacked_Pages->setCurrentIndex(TutorialPage);
    m_label_Guide->setPixmap(QPixmap(QStringLiteral(":/Image/guide4.png")));
    m_nPage = 2;
    m_btn_Back2->hide();
    m_btn_GetMobileApp->hide();
}

// ---- location page ------------------------------------------------------------

void qLoginWidget::Click_Label(QString link)
{
    if (link != QStringLiteral("更改位置"))
        return;
    qCDebug(lcUiSetup).noquote() << link;
    ChooseRootDir();
}

void qLoginWidget::ChooseRootDir()
{
    const QString current = m_label_Location->text();
    // The picker starts in the shown folder only if that folder exists; otherwise it gets an empty
    // start path.
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    const QString chosen = FolderPicker::existingDirectory(this, QStringLiteral("选择一个目录"), start);
    // An empty result keeps the old location. A new one changes only the label here; btn_Next1 is
    // what writes it to the store.
    if (!chosen.isEmpty())
        m_label_Location->setText(chosen);
}

void qLoginWidget::btn_Next1()
{
    qCDebug(lcUiSetup) << "5.19 下一步   22222";
    MyDatabase* db = MyDatabase::instance();
    const QString label = m_label_Location->text();
    // The label is empty after a commit, and then the root already in the store is kept. The root
    // is stored before the cloud folder is asked for, because that folder lies under it.
    if (!label.isEmpty())
        db->SetUserFolders(label);
    const QString name = db->GetName();
    const QString cloud = db->GetCloudFolder();
    if (!cloud.isEmpty() && QFileInfo(cloud).isDir()) {
        MyMessageBox* box = SetupBoxes::NewExistingFolderBox(this, name);
        // The box is window-modal and show() returns at once, so this method ends here and the
        // button pressed decides whether btn_Next1_part2 runs.
        box->setWindowModality(Qt::WindowModal);
        connect(box, &QMessageBox::buttonClicked, this, &qLoginWidget::msgBox_First_PersonalDir_Exist);
        box->show();
        return;
    }
    btn_Next1_part2();
}

// The answer is recognised by the button's text, so these literals must equal the captions of the
// box made by SetupBoxes. A null button gives an empty text and ends in the last branch, which
// only logs.
void qLoginWidget::msgBox_First_PersonalDir_Exist(QAbstractButton* button)
{
    const QString text = button ? button->text() : QString();
    if (text == QStringLiteral("使用当前目录")) {
        btn_Next1_part2();
    } else if (text == QStringLiteral("重新选择其它目录")) {
        AskForRoot();
    } else {
        qCDebug(lcUiSetup) << "出错";
    }
}

// Does not go on to btn_Next1_part2 by itself: the user sees the new location and presses 下一步
// again, which runs the checks on it.
void qLoginWidget::AskForRoot()
{
    const QString chosen =
        FolderPicker::existingDirectory(this, QStringLiteral("请选择一个目录作为您的Zel云盘文件夹"), QString());
    MyDatabase::instance()->SetUserFolders(chosen);
    m_label_Location->setText(chosen);
}

void qLoginWidget::ShowRootNotUsable(const QString& root)
{
    qCWarning(lcUiSetup) << "5.19 存储位置不可用:" << root;
    SetupBoxes::ShowInfo(this, QStringLiteral("无法在所选位置创建Zel云盘文件夹，请选择其它位置"), QStringLiteral("提示"));
}

// Each check that fails returns with the location page still showing and the account not yet
// saved, so the user can change something and press 下一步 again.
void qLoginWidget::btn_Next1_part2()
{
    qCDebug(lcUiSetup) << "next step !!!";
    MyDatabase* db = MyDatabase::instance();
    const QString root = db->GetRootFolder();
    if (root.isEmpty()) {
        AskForRoot();
        return;
    }
    // The cloud folder must be creatable under the root and writable before
    // anything is recorded.
    if (!FolderAccess::canHoldFolders(root)) {
        ShowRootNotUsable(root);
        return;
    }
    const QString cloud = db->GetCloudFolder();
    if (cloud.isEmpty())
        return; // no usable display name: the store has said so
    // A folder that already belongs to an account needs the user's consent. The overlay's 使用此文件夹
    // sets m_b_UseThisFolder, and the next time this method runs it passes this point.
    if (db->IsCloudFolderOfAnyAccount(cloud) && !m_b_UseThisFolder) {
        m_label_ExistFolder->show();
        m_label_ExistFolder->raise();
        return;
    }

    // Commit: the account row with its root.
    if (!db->SaveAccount(db->GetCurrentAccount(), root, false, false)) {
        SetupBoxes::ShowInfo(this, QStringLiteral("保存账户信息失败，请重试"), QStringLiteral("提示"));
        return;
    }
    // Set only after the account row is saved, so a failed save leaves it unchanged.
    GlobalData::instance()->m_b_AutoStartPending = true;

    // The chooser is made at the first commit and reused later. The connections belong inside this
    // block: made again at every commit, they would emit LoginSuccess several times for one
    // choice.
    if (!m_p_SelectSyncWidget) {
        m_p_SelectSyncWidget = new ZelSelectSyncWidget(this);
        connect(m_p_SelectSyncWidget, &ZelSelectSyncWidget::BeforeLoginEnd, this, &qLoginWidget::SendLoginSuccess);
        connect(m_p_SelectSyncWidget, &ZelSelectSyncWidget::sig_SelectSync_Cancelled, this,
                &qLoginWidget::slot_SelectSync_Cancelled);
    }
    m_p_SelectSyncWidget->InitData(0);
    m_p_SelectSyncWidget->move(0, 0);
    m_p_SelectSyncWidget->raise();
    m_p_SelectSyncWidget->show();
    m_p_SelectSyncWidget->activateWindow();

    // The wizard turns to the tutorial while the chooser lies over it, so the tutorial is there
    // once the chooser goes. If the chooser is cancelled, slot_SelectSync_Cancelled turns back to
    // the location page.
    ShowTutorialFirstPicture();
    m_label_Location->clear();
}

void qLoginWidget::btn_Click_UseThisFolder()
{
    // sender() is null when the slot is called directly instead of by a click, hence the checks
    // before the button is used.
    auto* button = qobject_cast<QPushButton*>(sender());
    if (button)
        button->setEnabled(false);
    qCDebug(lcUiSetup) << "使用此文件夹";
    m_label_ExistFolder->hide();
    // Only records the consent. The commit waits for another press of 下一步.
    m_b_UseThisFolder = true;
    if (button)
        button->setEnabled(true);
}

void qLoginWidget::btn_Click_ChooseNewFolder()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (button)
        button->setEnabled(false);
    ChooseRootDir();
    m_label_ExistFolder->hide();
    if (button)
        button->setEnabled(true);
}

void qLoginWidget::btn_Click_ExistFolder_Close()
{
    m_label_ExistFolder->hide();
}

void qLoginWidget::slot_SelectSync_Cancelled()
{
    qCDebug(lcUiSetup) << "选择同步文件夹已取消";
    m_nPage = 1;
    m_stacked_Pages->setCurrentIndex(LocationPage);
    // The commit cleared the label, so the location is taken from the store again.
    m_label_Location->setText(MyDatabase::instance()->GetRootFolder());
}

void qLoginWidget::SendLoginSuccess()
{
    emit LoginSuccess();
}

// ---- tutorial and finish pages ----------------------------------------------------

void qLoginWidget::btn_Next2()
{
    if (m_nPage == 2) {
        m_btn_Back2->show();
        m_btn_GetMobileApp->show();
        m_label_Guide->setPixmap(QPixmap(QStringLiteral(":/Image/guide7.png")));
        m_nPage = 5;
    } else if (m_nPage == 5) {
        m_stacked_Pages->setCurrentIndex(FinishPage);
    }
}

void qLoginWidget::btn_Back2()
{
    qCDebug(lcUiSetup) << "m_nPage: " << m_nPage;
    if (m_nPage == 5) {
        m_btn_GetMobileApp->hide();
        m_btn_Back2->hide();
        m_label_Guide->setPixmap(QPixmap(QStringLiteral(":/Image/guide4.png")));
        m_nPage = 2;
    }
}

// m_nPage is still 5 here and the tutorial page was left untouched, so the second picture returns
// with its two buttons showing.
void qLoginWidget::btn_Back3()
{
    m_stacked_Pages->setCurrentIndex(TutorialPage);
}

void qLoginWidget::btn_Next3()
{
    DesktopOpener::openUrl(QUrl::fromLocalFile(MyDatabase::instance()->GetCloudFolder()));
    hide();
}

void qLoginWidget::slot_btn_GetMobileApp()
{
    DesktopOpener::openUrl(QUrl(Web_Site() + QStringLiteral("/download")));
}

// The signal is sent only when the window is closed on the location page, and after hiding, so its
// receivers find the wizard already hidden. On the other pages closing is silent.
void qLoginWidget::btn_Close_Clicked()
{
    const bool onLocation = m_stacked_Pages->currentIndex() == LocationPage;
    hide();
    qCDebug(lcUiSetup) << "进入";
    if (onLocation) {
        qCDebug(lcUiSetup) << "进入1";
        emit sig_ChooseRootDir_Close();
    }
}

// ---- dragging -----------------------------------------------------------------------

void qLoginWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_b_MousePressed = true;
        m_point_PressGlobal = event->globalPos();
        m_point_WindowAtPress = frameGeometry().topLeft();
    }
}

void qLoginWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_b_MousePressed = false;
}

void qLoginWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The new position is the window's place at the press plus the whole cursor movement since
    // then, so no error builds up over many moves. Window at (100, 50), press at (400, 300),
    // cursor now at (430, 310): the window goes to (130, 60).
    if (m_b_MousePressed)
        move(m_point_WindowAtPress + (event->globalPos() - m_point_PressGlobal));
}
