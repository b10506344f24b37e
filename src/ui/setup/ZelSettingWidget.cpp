/*
 * Runs the settings window: four stacked pages, switched by where the mouse is released, and push
 * buttons that btn_clicked() tells apart by caption. Values are read from MyDatabase into the
 * controls and written back page by page on "确定". The longest path moves the cloud folder:
 * ConfirmMove() checks the pick, StartMoveZelFolder() raises the moving mark, AskEngineToStop()
 * asks the sync engine to stop, and its answer or a time-out leads to the common end,
 * IsMove_Pesonal_ZelDir(). That order matters, because the folder is moved only after the engine
 * has reported its stop.
 */
#include "ui/setup/ZelSettingWidget.h"

#include "core/GlobalData.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelLog.h"
#include "core/ZelSettings.h"
#include "platform/AutoStart.h"
#include "platform/CloudFolderMove.h"
#include "platform/DesktopOpener.h"
#include "platform/FolderAccess.h"
#include "platform/ScreenGeometry.h"
#include "resources/ZelResources.h"
#include "store/BestEffort.h"
#include "store/MyDatabase.h"
#include "ui/common/UiState.h"
#include "ui/common/MyMessageBox.h"
#include "ui/setup/FolderPicker.h"
#include "ui/setup/SetupBoxes.h"
#include "ui/setup/SetupLooks.h"
#include "ui/setup/ZelSelectStorageWidget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QStackedWidget>
#include <QUrl>

namespace {

// slot_from_SyncThread() compares with this exact text and ignores others, so the sender has to
// use the same string.
const char* const kEngineStopped = "SyncThread_StopCycle__PersonalFolder";
const char* const kNavBlue = "QLabel{color:rgb(0, 106, 223);}";
const char* const kNavBlack = "QLabel{color:rgb(0, 0, 0);}";
const char* const kGreyButton =
    "QPushButton{background-color:rgba(245,245,245,255);border:1px solid rgb(238,238,238);}";
const char* const kCheckStyle =
    "QCheckBox::indicator {width: 20px;height: 20px;}"
    "QCheckBox::indicator::unchecked {image: url(:/Image/set_bg_check_default.png);}"
    "QCheckBox::indicator::checked {image: url(:/Image/set_bg_check_checked.png);}";
const char* const kRadioStyle =
    "QRadioButton::indicator {width: 20px;height: 20px;}"
    "QRadioButton::indicator::unchecked {image: url(:/Image/set_bg_radio_default.png);}"
    "QRadioButton::indicator::checked {image: url(:/Image/set_bg_radio_checked.png);}";
// Which of the two "选择文件夹" buttons a click came from.
const char* const kButtonIdProperty = "zelButtonId";

// At most one update check per second, for the whole process.
bool s_b_UpdateBusy = false;

// Looks the value up at each use instead of keeping a copy.
int DelayMs(const SettingKey<int>& key)
{
    return ZelSettings::current(key);
}

QFont YaHei(int points)
{
    return QFont(QString::fromLatin1(SetupLooks::FontFamily), points);
}

// The font is set before adjustSize(); otherwise the label would be sized for the default font and
// could cut off its text.
QLabel* TextLabel(QWidget* parent, const QString& text, int x, int y, int points = 11)
{
    auto* label = new QLabel(text, parent);
    label->setFont(YaHei(points));
    label->adjustSize();
    label->move(x, y);
    return label;
}

// The page builders call this first, so the picture lies beneath the controls they add afterwards.
QLabel* Background(QWidget* page, const char* image)
{
    auto* label = new QLabel(page);
    label->setGeometry(0, 0, 700, 450);
    label->setPixmap(QPixmap(QString::fromLatin1(image)));
    return label;
}

QString SupportMail()
{
    return ZelSettings::current(ZelKeys::ServiceEmail);
}

// Gives different spellings of one folder the same text, so that paths can be compared: "/data/x/"
// and "/data//x" both become "/data/x". It works on the text alone and does not resolve links.
QString Cleaned(const QString& path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

} // namespace

// The pages have to exist before they are filled, and the controls before settings are loaded into
// them. SwitchPage() also needs the labels and buttons that BuildNavigation() creates, so it comes
// near the end.
ZelSettingWidget::ZelSettingWidget(QWidget* parent)
    : QMainWindow(parent)
{
    initZelResources();
    setObjectName(QStringLiteral("ZelSettingWidget"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(700, 450);
    setWindowTitle(QStringLiteral("Zel云盘"));
    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));
    // Kept for centring the folder chooser in ChooseSyncFolder2().
    const QRect screen = ScreenGeometry::primaryGeometry();
    m_n_ScreenWidth = screen.width();
    m_n_ScreenHeight = screen.height();

    auto* central = new QWidget(this);
    setCentralWidget(central);
    m_stack = new QStackedWidget(central);
    m_stack->setObjectName(QStringLiteral("m_stack"));
    m_stack->setGeometry(0, 0, 700, 450);
    // The indexes 0 to 3 serve as page numbers in the navigation, in SwitchPage() and in
    // btn_clicked(), so the order of the pages cannot change on its own.
    for (int i = 0; i < 4; ++i)
        m_stack->addWidget(new QWidget(m_stack));
    BuildCommonPage(m_stack->widget(0));
    BuildSyncPage(m_stack->widget(1));
    BuildNetPage(m_stack->widget(2));
    BuildAboutPage(m_stack->widget(3));
    // Built after the stack, which covers the whole window, so the labels and buttons lie on top
    // of it.
    BuildNavigation();

    // One start gives at most one time-out. AskEngineToStop() starts the timer and the engine's
    // answer stops it.
    m_timer_EngineAnswer.setSingleShot(true);
    connect(&m_timer_EngineAnswer, &QTimer::timeout, this, &ZelSettingWidget::EngineAnswerMissing);

    LoadCommonSettings();
    LoadNetSettings();
    SwitchPage(0);
    // The destructor removes this entry, so the list holds the window only while it exists.
    UiState::instance()->m_vec_Windows.append(this);
}

ZelSettingWidget::~ZelSettingWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
}

// ---- layout ------------------------------------------------------------------

void ZelSettingWidget::BuildNavigation()
{
    QWidget* central = centralWidget();
    auto* logo = new QLabel(central);
    const QPixmap pix(QStringLiteral(":/Image/SetLogo.png"));
    logo->setPixmap(pix.scaled(pix.width() / 4, pix.height() / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->adjustSize();
    logo->move(18, 13);

    const char* const names[4] = {"常规", "同步", "网络", "关于"};
    for (int i = 0; i < 4; ++i) {
        // The labels stand 48 apart, at y 83, 131, 179 and 227. mouseReleaseEvent() uses bands of
        // 47 that begin at 78, which still puts each label into the band of its own page. The two
        // sets of numbers have to change together.
        m_label_Nav[i] = TextLabel(central, QString::fromUtf8(names[i]), 22, 83 + 48 * i, 12);
        m_label_Nav[i]->setObjectName(QStringLiteral("m_label_Nav%1").arg(i));
        // Clicks go to the window (navigation by position).
        m_label_Nav[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_btn_Confirm = new QPushButton(QStringLiteral("确定"), central);
    m_btn_Confirm->setObjectName(QStringLiteral("m_btn_Confirm"));
    m_btn_Confirm->setGeometry(539, 408, 72, 32);
    m_btn_Cancel = new QPushButton(QStringLiteral("取消"), central);
    m_btn_Cancel->setObjectName(QStringLiteral("m_btn_Cancel"));
    m_btn_Cancel->setGeometry(619, 408, 72, 32);
    // Both buttons go to btn_clicked(), which reads the caption, so a new caption here needs the
    // same change there.
    for (QPushButton* b : {m_btn_Confirm, m_btn_Cancel}) {
        b->setStyleSheet(QString::fromLatin1(kGreyButton));
        connect(b, &QPushButton::clicked, this, &ZelSettingWidget::btn_clicked);
    }
}

void ZelSettingWidget::BuildCommonPage(QWidget* page)
{
    QLabel* bg = Background(page, ":/Image/zelSetCommon.png");
    bg->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextLabel(page, QStringLiteral("开机启动"), 150, 90);
    m_check_AutoStart = new QCheckBox(page);
    m_check_AutoStart->setObjectName(QStringLiteral("m_check_AutoStart"));
    m_check_AutoStart->setStyleSheet(QString::fromLatin1(kCheckStyle));
    // Only a starting value; LoadCommonSettings() replaces it before the constructor ends.
    m_check_AutoStart->setChecked(true);
    m_check_AutoStart->adjustSize();
    m_check_AutoStart->move(256, 90);
    TextLabel(page, QStringLiteral("系统启动时运行Zel云盘"), 286, 90);
    TextLabel(page, QStringLiteral("文件位置"), 150, 137);
    TextLabel(page, QStringLiteral("选择Zel云盘在此电脑上的位置"), 257, 137);

    m_edit_Location = new QLineEdit(page);
    m_edit_Location->setObjectName(QStringLiteral("m_edit_Location"));
    // The location changes through the folder picker, which also sets m_str_RootDir. Typed text
    // would never reach that member.
    m_edit_Location->setReadOnly(true);
    m_edit_Location->setGeometry(257, 177, 250, 30);
    m_edit_Location->setStyleSheet(
        QStringLiteral("QLineEdit{border:1px solid rgb(238, 238, 238);background: rgb(255,255,255);}"));

    m_btn_Open = new QPushButton(QStringLiteral("打开"), page);
    m_btn_Open->setObjectName(QStringLiteral("m_btn_Open"));
    m_btn_Open->setGeometry(256, 227, 70, 31);
    m_btn_Move = new QPushButton(QStringLiteral("移动到其它位置"), page);
    m_btn_Move->setObjectName(QStringLiteral("m_btn_Move"));
    m_btn_Move->setGeometry(336, 227, 141, 31);
    for (QPushButton* b : {m_btn_Open, m_btn_Move}) {
        b->setStyleSheet(QString::fromLatin1(SetupLooks::WhiteButton));
        connect(b, &QPushButton::clicked, this, &ZelSettingWidget::btn_clicked);
    }
}

void ZelSettingWidget::BuildSyncPage(QWidget* page)
{
    QLabel* bg = Background(page, ":/Image/zelSetSync.png");
    bg->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextLabel(page, QStringLiteral("选择同步"), 150, 133);
    TextLabel(page, QStringLiteral("这里可选择同步，已选择文件夹下的全部文件将保存到此"), 257, 133);
    TextLabel(page, QStringLiteral("电脑上。"), 257, 157);
    m_btn_ChooseHidden = new QPushButton(QStringLiteral("选择文件夹"), page);
    m_btn_ChooseHidden->setGeometry(258, 143, 100, 31);
    // The two buttons share a caption, so btn_clicked() needs this number to tell them apart. It
    // acts on 2 only, and this button, number 1, stays hidden.
    m_btn_ChooseHidden->setProperty(kButtonIdProperty, 1);
    m_btn_ChooseHidden->hide();
    m_btn_Choose = new QPushButton(QStringLiteral("选择文件夹"), page);
    m_btn_Choose->setObjectName(QStringLiteral("m_btn_Choose"));
    m_btn_Choose->setGeometry(258, 184, 100, 31);
    m_btn_Choose->setStyleSheet(QString::fromLatin1(SetupLooks::WhiteButton));
    m_btn_Choose->setProperty(kButtonIdProperty, 2);
    for (QPushButton* b : {m_btn_ChooseHidden, m_btn_Choose})
        connect(b, &QPushButton::clicked, this, &ZelSettingWidget::btn_clicked);
}

void ZelSettingWidget::BuildNetPage(QWidget* page)
{
    QLabel* bg = Background(page, ":/Image/zelSetNet.png");
    bg->setAttribute(Qt::WA_TransparentForMouseEvents);
    // At most eight digits can be typed, so the largest value is 99999999, which fits an int when
    // Click_Confirm3() converts the text. The field can still be left empty.
    auto* validator = new QRegExpValidator(QRegExp(QStringLiteral("[0-9]{1,8}")), this);
    auto radio = [page](const char* name, int x, int y) {
        auto* r = new QRadioButton(page);
        r->setObjectName(QString::fromLatin1(name));
        r->setStyleSheet(QString::fromLatin1(kRadioStyle));
        r->adjustSize();
        r->move(x, y);
        return r;
    };
    auto edit = [page, validator](const char* name, int y) {
        auto* e = new QLineEdit(page);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(350, y, 80, 30);
        e->setValidator(validator);
        // Click_Rbtn3() or LoadNetSettings() enables the field once its limit button is chosen.
        e->setEnabled(false);
        return e;
    };

    TextLabel(page, QStringLiteral("上传速度"), 150, 89);
    m_radio_UpFree = radio("m_radio_UpFree", 255, 91);
    m_radio_UpLimit = radio("m_radio_UpLimit", 255, 126);
    TextLabel(page, QStringLiteral("不限制"), 291, 89);
    TextLabel(page, QStringLiteral("限制为"), 291, 126);
    m_edit_Up = edit("m_edit_Up", 123);
    TextLabel(page, QStringLiteral("KB/S"), 439, 126);

    TextLabel(page, QStringLiteral("下载速度"), 150, 173);
    m_radio_DownFree = radio("m_radio_DownFree", 255, 174);
    m_radio_DownLimit = radio("m_radio_DownLimit", 255, 208);
    TextLabel(page, QStringLiteral("不限制"), 291, 173);
    TextLabel(page, QStringLiteral("限制为"), 291, 209);
    m_edit_Down = edit("m_edit_Down", 204);
    TextLabel(page, QStringLiteral("KB/S"), 439, 209);

    // The four radio buttons share one parent, and Qt would treat them as a single exclusive set.
    // Two groups split them, so choosing a download option leaves the upload option alone. The ids
    // run on across the groups, 1 and 2 for upload, 3 and 4 for download, so that one slot can
    // recognise all four.
    m_group_Up = new QButtonGroup(this);
    m_group_Up->addButton(m_radio_UpFree, 1);
    m_group_Up->addButton(m_radio_UpLimit, 2);
    m_group_Down = new QButtonGroup(this);
    m_group_Down->addButton(m_radio_DownFree, 3);
    m_group_Down->addButton(m_radio_DownLimit, 4);
    // idClicked() is sent for a click but not for setChecked(), so LoadNetSettings() has to enable
    // or disable the fields itself.
    connect(m_group_Up, &QButtonGroup::idClicked, this, &ZelSettingWidget::Click_Rbtn3);
    connect(m_group_Down, &QButtonGroup::idClicked, this, &ZelSettingWidget::Click_Rbtn3);
}

void ZelSettingWidget::BuildAboutPage(QWidget* page)
{
    QLabel* bg = Background(page, ":/Image/zelSetAbout.png");
    bg->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextLabel(page, QStringLiteral("客户端版本"), 150, 90);
    m_label_Version = TextLabel(page, QStringLiteral("V") + QString::fromLatin1(Client_Version), 270, 90);
    m_label_Version->setObjectName(QStringLiteral("m_label_Version"));
    m_label_Version->setStyleSheet(QStringLiteral("color:rgb(80, 80, 80)"));

    m_label_Update = new QLabel(page);
    m_label_Update->setObjectName(QStringLiteral("m_label_Update"));
    m_label_Update->setTextFormat(Qt::RichText);
    // The href is the text that linkActivated() delivers, and Click_Label() compares it with
    // "#Update".
    m_label_Update->setText(QStringLiteral(
        "<a href=\"#Update\" style=\"color:#005fd0;font-size:15px;font-family:'Microsoft YaHei';"
        "text-decoration:none;\">检查更新</a>"));
    m_label_Update->setStyleSheet(QStringLiteral("QLabel{color:rgba(0, 95, 208, 255);}"));
    m_label_Update->setCursor(Qt::PointingHandCursor);
    m_label_Update->adjustSize();
    m_label_Update->move(350, 90);

    TextLabel(page, QStringLiteral("意见反馈"), 150, 150);
    m_label_Feedback = new QLabel(page);
    m_label_Feedback->setObjectName(QStringLiteral("m_label_Feedback"));
    // Part of the text comes from a setting, and plain text shows it literally.
    m_label_Feedback->setTextFormat(Qt::PlainText);
    m_label_Feedback->setFont(YaHei(11));
    m_label_Feedback->setText(QStringLiteral("您在使用过程中有任何问题或建议，欢迎发送邮件至") + QLatin1Char('\n')
                              + SupportMail());
    m_label_Feedback->adjustSize();
    m_label_Feedback->move(270, 150);

    m_label_VersionLinks = new QLabel(page);
    m_label_VersionLinks->setTextFormat(Qt::RichText);
    m_label_VersionLinks->setText(QStringLiteral(
        "<a href=\"CheckNewVersion\" style=\"color:#3481e3;text-decoration:none;\">检查新版本</a>&nbsp;&nbsp;"
        "<a href=\"VersionLog\" style=\"color:#3481e3;text-decoration:none;\">版本更新日志</a>"));
    m_label_VersionLinks->setCursor(Qt::PointingHandCursor);
    m_label_VersionLinks->adjustSize();
    m_label_VersionLinks->move(270, 122);
    m_label_VersionLinks->hide();

    for (QLabel* l : {m_label_Update, m_label_VersionLinks})
        connect(l, &QLabel::linkActivated, this, &ZelSettingWidget::Click_Label);
}

// ---- pages and mouse -------------------------------------------------------------

void ZelSettingWidget::SwitchPage(int index)
{
    // Index 5 is what mouseReleaseEvent() reports for the close area, and it hides the window.
    // Other numbers outside 0 to 3 are ignored.
    if (index == 5) {
        hide();
        return;
    }
    if (index < 0 || index > 3)
        return;
    for (int i = 0; i < 4; ++i)
        m_label_Nav[i]->setStyleSheet(QString::fromLatin1(i == index ? kNavBlue : kNavBlack));
    m_stack->setCurrentIndex(index);
    m_n_CurPage = index;
    // Page 3 only informs and has nothing to apply, so it shows neither button.
    m_btn_Confirm->setVisible(index != 3);
    m_btn_Cancel->setVisible(index != 3);
}

// Remembers the pointer and the window in screen coordinates. The window follows the pointer, so
// positions relative to the window would be of no use for measuring the drag.
void ZelSettingWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_b_MousePressed = true;
        m_pos_Press = event->globalPos();
        m_pos_Window = frameGeometry().topLeft();
    }
    QMainWindow::mousePressEvent(event);
}

void ZelSettingWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The target is worked out from the press position each time, so skipped move events do not
    // add up to a drift: pressed at (500, 300) and now at (520, 310), the window stands 20 right
    // and 10 below its start. Asking for the held button as well stops the drag when the release
    // never arrived here.
    if (m_b_MousePressed && (event->buttons() & Qt::LeftButton))
        move(m_pos_Window + (event->globalPos() - m_pos_Press));
    QMainWindow::mouseMoveEvent(event);
}

void ZelSettingWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QMainWindow::mouseReleaseEvent(event);
        return;
    }
    m_b_MousePressed = false;
    const int x = event->pos().x();
    const int y = event->pos().y();
    int index = -1;
    // The left column is split into four bands of 47: y 130 gives (130 - 78) / 47 = 1, the sync
    // page. The last band ends at y 265, since 266 gives 4. The test for y >= 78 is needed because
    // integer division rounds towards zero, so y 40 would otherwise give page 0.
    if (x >= 0 && x <= 100 && y >= 78 && (y - 78) / 47 <= 3)
        index = (y - 78) / 47;
    else if (x >= 671 && x <= 684 && y >= 21 && y <= 33)
        index = 5;
    if (index >= 0)
        SwitchPage(index);
    qCDebug(lcUiSetup) << "Mouse release Pos: " << event->pos() << index;
    QMainWindow::mouseReleaseEvent(event);
}

// ---- loading -------------------------------------------------------------------

void ZelSettingWidget::LoadSettings()
{
    LoadCommonSettings();
    LoadNetSettings();
}

void ZelSettingWidget::LoadCommonSettings()
{
    MyDatabase* db = MyDatabase::instance();
    // A location picked and not yet applied stays shown.
    if (m_str_RootDir.isEmpty()) {
        m_str_RootDir = db->GetRootFolder();
        m_edit_Location->setText(m_str_RootDir);
    }
    // Also the baseline for ApplyAutoStart(), which compares the tick with it to see whether
    // anything has to be written.
    m_b_AutoStart = db->GetAutoStart();
    m_check_AutoStart->setChecked(m_b_AutoStart);
}

void ZelSettingWidget::LoadNetSettings()
{
    MyDatabase* db = MyDatabase::instance();
    // A limit below 1 is shown as unlimited. That covers the -1 that Click_Confirm3() stores for
    // "不限制" and the 0 that comes from an empty field. The text is cleared as well, so no earlier
    // number stays in the disabled field.
    auto load = [](int limit, QRadioButton* freeRadio, QRadioButton* limitRadio, QLineEdit* edit) {
        if (limit < 1) {
            freeRadio->setChecked(true);
            edit->setEnabled(false);
            edit->clear();
        } else {
            limitRadio->setChecked(true);
            edit->setEnabled(true);
            edit->setText(QString::number(limit));
        }
    };
    load(db->GetUpSpeedLimit(), m_radio_UpFree, m_radio_UpLimit, m_edit_Up);
    load(db->GetDownSpeedLimit(), m_radio_DownFree, m_radio_DownLimit, m_edit_Down);
}

// ---- buttons --------------------------------------------------------------------

void ZelSettingWidget::btn_clicked()
{
    // sender() is set only while a signal is calling the slot, so a direct call finds no button
    // and does nothing.
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QString text = button->text();
    MyDatabase* db = MyDatabase::instance();
    if (text == QStringLiteral("打开")) {
        OpenZelFolder1();
    } else if (text == QStringLiteral("移动到其它位置")) {
        // No new location may be picked during a move, because the end of the move still reads
        // m_str_RootDir.
        if (db->GetMovingFolder())
            ShowInfoBox(QStringLiteral("正在移动到其它位置"), QStringLiteral("提示"));
        else
            MoveZelFolder1();
    } else if (text == QStringLiteral("选择文件夹")) {
        if (button->property(kButtonIdProperty).toInt() == 2)
            ChooseSyncFolder2();
    } else if (text == QStringLiteral("确定")) {
        // The button is off while the values are applied. Page 1 has nothing to apply here, since
        // its chooser handles its own confirmation. The window is hidden whatever the outcome, and
        // problems are reported in message boxes.
        m_btn_Confirm->setEnabled(false);
        if (m_n_CurPage == 0)
            Click_Confirm1();
        else if (m_n_CurPage == 2)
            Click_Confirm3();
        m_btn_Confirm->setEnabled(true);
        hide();
    } else if (text == QStringLiteral("取消")) {
        m_btn_Cancel->setEnabled(false);
        hide();
        m_btn_Cancel->setEnabled(true);
    }
}

void ZelSettingWidget::OpenZelFolder1()
{
    // Opens the path that is shown, which can be one that was picked but not applied yet. A folder
    // that no longer exists is not handed to the desktop.
    const QString folder = m_edit_Location->text();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        qCDebug(lcUiSetup) << "wrong";
        return;
    }
    DesktopOpener::openUrl(QUrl::fromLocalFile(folder));
}

void ZelSettingWidget::Click_Rbtn3(int id)
{
    qCDebug(lcUiSetup) << "id: " << id;
    // Ids 2 and 4 are the limit buttons: 4 enables the download field and puts the cursor into it,
    // while 3 disables it.
    QLineEdit* edit = id <= 2 ? m_edit_Up : m_edit_Down;
    const bool limited = id == 2 || id == 4;
    edit->setEnabled(limited);
    if (limited)
        edit->setFocus();
}

// The autostart choice is applied first and stands on its own: a move that is refused or fails
// later does not undo it.
void ZelSettingWidget::Click_Confirm1()
{
    ApplyAutoStart();
    ConfirmMove();
}

void ZelSettingWidget::ApplyAutoStart()
{
    GlobalData* gd = GlobalData::instance();
    const bool ticked = m_check_AutoStart->isChecked();
    // An unchanged tick causes no writes, unless m_b_AutoStartPending demands that the choice is
    // written anyway.
    if (ticked == m_b_AutoStart && !gd->m_b_AutoStartPending)
        return;
    m_b_AutoStart = ticked;
    MyDatabase* db = MyDatabase::instance();
    const AccountInfo account = db->GetCurrentAccount();
    // The session and the autostart entry hold the choice; a failed write is
    // shown by the store's own notice.
    bestEffort(db->SaveDefaultAccount(account, db->GetRootFolder(), ticked, db->GetSyncAll(), false));
    bestEffort(db->UpdateAccountAutoStart(account.m_strUserNum, ticked));
    db->SetAutoStart(ticked);
    // The desktop session's autostart entry stands in for the start value.
    if (!AutoStart::setEnabled(ticked))
        qCWarning(lcUiSetup) << "the autostart entry could not be" << (ticked ? "written" : "removed");
    gd->m_b_AutoStartPending = false;
}

void ZelSettingWidget::Click_Confirm3()
{
    // Gives -1 for the free option and otherwise the typed number, so "200" becomes 200. The
    // returned value goes both to the session and to the stored rate.
    auto limitOf = [](QRadioButton* freeRadio, QLineEdit* edit, const char* freeLog, const char* limitLog) {
        if (freeRadio->isChecked()) {
            qCDebug(lcUiSetup).noquote() << QString::fromUtf8(freeLog);
            edit->clear();
            return -1;
        }
        const int limit = edit->text().toInt(); // 0 when empty
        qCDebug(lcUiSetup).noquote() << QString::fromUtf8(limitLog).arg(limit);
        return limit;
    };
    const int up = limitOf(m_radio_UpFree, m_edit_Up, "上传不限制", "上传限制为: %1");
    const int down = limitOf(m_radio_DownFree, m_edit_Down, "下载不限制", "下载限制为: %1");
    MyDatabase* db = MyDatabase::instance();
    // The transfer workers read the limits from the session at every part.
    db->SetUpSpeedLimit(up);
    db->SetDownSpeedLimit(down);
    // The session already has the limits at this point, so a failed write affects only the next
    // start, and the message says so.
    if (!db->SaveTransferRate(db->GetUserNum(), up, down))
        ShowInfoBox(QStringLiteral("传输速度设置已生效，但未能保存，下次启动时需要重新设置"), QStringLiteral("提示"));
}

void ZelSettingWidget::ChooseSyncFolder2()
{
    qCDebug(lcUiSetup) << "选择同步文件夹";
    // The chooser is created on the first opening and then kept. Connecting inside this block
    // matters: connecting at each opening would relay a signal twice after the second opening and
    // three times after the third.
    if (!m_SelectStorageWidget) {
        m_SelectStorageWidget = std::make_unique<ZelSelectStorageWidget>();
        ZelSelectStorageWidget* chooser = m_SelectStorageWidget.get();
        connect(chooser, &ZelSelectStorageWidget::StopListen1, this, &ZelSettingWidget::SstopListen2);
        connect(chooser, &ZelSelectStorageWidget::ListenAgain1, this, &ZelSettingWidget::SlistenAgain2);
        connect(chooser, &ZelSelectStorageWidget::SyncFiles1, this, &ZelSettingWidget::SyncFile2Slot);
        connect(chooser, &ZelSelectStorageWidget::Sync_Group_Files1, this, &ZelSettingWidget::Sync_Group_File2Slot);
        connect(chooser, &ZelSelectStorageWidget::sig_ToMyWindow, this, &ZelSettingWidget::slot_ToMyWindow);
    }
    ZelSelectStorageWidget* chooser = m_SelectStorageWidget.get();
    // Runs at each opening, because the kept chooser still holds the state of the previous one.
    chooser->InitData(1);
    chooser->move((m_n_ScreenWidth - chooser->width()) / 2, (m_n_ScreenHeight - chooser->height()) / 2);
    chooser->activateWindow();
}

// ---- relays ----------------------------------------------------------------------

void ZelSettingWidget::SstopListen2()
{
    emit StopListen2();
}

void ZelSettingWidget::SlistenAgain2()
{
    emit ListenAgain2();
}

void ZelSettingWidget::SyncFile2Slot()
{
    // The personal choice goes out on the same signal that the folder move uses, and the command
    // code tells the receiver which of them is meant.
    emit sig_StopSync(SyncCmd_SelectionChanging);
}

void ZelSettingWidget::Sync_Group_File2Slot(QString userNum, QString groupNum)
{
    emit sig_StopGroupSync_And_DownFiles(userNum, groupNum);
}

void ZelSettingWidget::slot_ToMyWindow(QString text)
{
    emit sig_FromReSelectToMyWindow(text);
}

// ---- about page -------------------------------------------------------------------

void ZelSettingWidget::Click_Label(QString link)
{
    if (link == QLatin1String("CheckNewVersion") || link == QLatin1String("VersionLog")) {
        qCDebug(lcUiSetup) << "link:" << link;
        return;
    }
    if (link != QLatin1String("#Update"))
        return;
    qCDebug(lcUiSetup) << "link:" << link;
    // Clicks at 0 and 600 ms cause one request, and another at 1100 ms gets through. The flag is
    // static, so several settings windows would share the limit.
    if (s_b_UpdateBusy) {
        qCDebug(lcUiSetup) << "3.7 wait";
        return;
    }
    s_b_UpdateBusy = true;
    // The timer has no receiver object and touches only the static flag, so the flag is cleared
    // even if this window is gone by then.
    QTimer::singleShot(1000, [] { s_b_UpdateBusy = false; });
    // The result comes back as a text through slot_From_MyWindow().
    emit sig_To_MyWindow(QStringLiteral("#Update"));
}

// Texts other than these two are ignored without a message.
void ZelSettingWidget::slot_From_MyWindow(QString text)
{
    if (text == QLatin1String("update_noNew")) {
        ShowInfoBox(QStringLiteral("已是最新版本"), QStringLiteral("提示"));
    } else if (text == QLatin1String("update_hasNew")) {
        ShowInfoBox(QStringLiteral("有最新软件版本,将打开最新下载页面"), QStringLiteral("提示"));
        DesktopOpener::openUrl(QUrl(Web_Site() + QStringLiteral("/download/windows/sync")));
    }
}

void ZelSettingWidget::msgBoxClosed(QAbstractButton* btn)
{
    qCDebug(lcUiSetup) << " 3.8 btn text " << (btn ? btn->text() : QString());
}

QMessageBox* ZelSettingWidget::ShowInfoBox(const QString& text, const QString& title)
{
    QMessageBox* box = SetupBoxes::ShowInfo(this, text, title);
    connect(box, &QMessageBox::buttonClicked, this, &ZelSettingWidget::msgBoxClosed);
    return box;
}

// ---- moving the cloud folder -------------------------------------------------------

void ZelSettingWidget::MoveZelFolder1()
{
    // Only remembers and shows the pick; a later "确定" on the first page applies it. The picker
    // starts at the shown folder if that still exists. Cancelling the picker keeps the previous
    // pick.
    const QString shown = m_edit_Location->text();
    const QString start = !shown.isEmpty() && QFileInfo(shown).isDir() ? shown : QString();
    const QString chosen = FolderPicker::existingDirectory(this, QStringLiteral("选择一个目录"), start);
    if (chosen.isEmpty())
        return;
    m_str_RootDir = chosen;
    m_edit_Location->setText(chosen);
}

void ZelSettingWidget::ConfirmMove()
{
    MyDatabase* db = MyDatabase::instance();
    if (db->GetMovingFolder()) {
        ShowInfoBox(QStringLiteral("上一个移动任务正在进行中,请稍后"), QStringLiteral("提示"));
        return;
    }
    // Both sides are cleaned, so "/data/" against a stored "/data" is no change. This is also the
    // usual way out when the page is confirmed for its autostart tick alone.
    if (m_str_RootDir.isEmpty() || Cleaned(m_str_RootDir) == Cleaned(db->GetRootFolder()))
        return;
    qCDebug(lcUiSetup) << "有修改:  " << m_str_RootDir;
    if (db->IsFolderOfAnyAccount(m_str_RootDir)) {
        auto* box = new MyMessageBox(this);
        box->setObjectName(QStringLiteral("conflictBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("提示"));
        box->setIcon(QMessageBox::Question);
        box->setTextFormat(Qt::PlainText);
        box->setText(QStringLiteral(" 此文件夹已作为其它用户的Zel云盘文件夹，请选择其它位置，避免合并两个账号的文件 "));
        // The three buttons have the same role, so slot_FindDirConflict() can tell them apart only
        // by caption.
        box->addButton(QStringLiteral("使用此文件夹"), QMessageBox::NoRole);
        box->addButton(QStringLiteral("选择新文件夹"), QMessageBox::NoRole);
        box->addButton(QStringLiteral("关闭"), QMessageBox::NoRole);
        // The box is not modal, so show() returns at once and the answer arrives later. Until then
        // nothing has been marked or moved.
        box->setModal(false);
        connect(box, &QMessageBox::buttonClicked, this, &ZelSettingWidget::slot_FindDirConflict);
        SetupBoxes::Centre(box);
        box->show();
        return;
    }
    StartMoveZelFolder();
}

// Using the folder goes straight on to the move. Picking another one only replaces the shown
// location, so the conflict check runs again with the next confirmation. Closing the box keeps the
// pick and moves nothing.
void ZelSettingWidget::slot_FindDirConflict(QAbstractButton* btn)
{
    const QString text = btn ? btn->text() : QString();
    if (text == QStringLiteral("使用此文件夹")) {
        qCDebug(lcUiSetup) << "使用此文件夹";
        StartMoveZelFolder();
    } else if (text == QStringLiteral("选择新文件夹")) {
        qCDebug(lcUiSetup) << "使用新文件夹";
        MoveZelFolder1();
    } else if (text == QStringLiteral("关闭")) {
        qCDebug(lcUiSetup) << "关闭";
    } else {
        qCDebug(lcUiSetup) << "Error 3.8 错误 097672";
    }
}

// Returns the message for the first reason against the target, or an empty text when the move can
// go ahead. It changes nothing; StartMoveZelFolder() drops the pick if there is a reason.
QString ZelSettingWidget::RefusalOfTarget() const
{
    MyDatabase* db = MyDatabase::instance();
    const QString root = Cleaned(m_str_RootDir);
    // The slash added in the test below keeps neighbours apart: with the cloud folder "/data/abc",
    // the target "/data/abc/x" is refused while "/data/abcd" is not.
    const QString cloud = Cleaned(db->GetCloudFolder());
    // The folder cannot be moved into itself.
    if (!cloud.isEmpty() && (root == cloud || root.startsWith(cloud + QLatin1Char('/'))))
        return QStringLiteral("不能移动到Zel云盘文件夹之内，请选择其它位置");
    if (!FolderAccess::canHoldFolders(root))
        return QStringLiteral("无法在所选位置创建Zel云盘文件夹，请选择其它位置");
    // Nothing that stands at the target is merged or replaced.
    const QString target = root + QLatin1Char('/') + db->GetName() + QStringLiteral("的Zel云盘");
    const QFileInfo info(target);
    // exists() follows a link and is false when the link's target is missing. Asking isSymLink()
    // too keeps such a link from passing as a free place.
    if (info.exists() || info.isSymLink())
        return QStringLiteral("所选位置已有\"%1\"，请选择其它位置").arg(info.fileName());
    return QString();
}

// Asks about a running move again although ConfirmMove() already did, because the answer in the
// conflict box can come much later and the state may have changed.
void ZelSettingWidget::StartMoveZelFolder()
{
    MyDatabase* db = MyDatabase::instance();
    if (db->IsAnyFileInDownLoad()) {
        ShowInfoBox(QStringLiteral("有个人盘或群盘文件在下载中，请稍后再试"), QStringLiteral("提示"));
        return;
    }
    if (db->GetMovingFolder()) {
        ShowInfoBox(QStringLiteral("上一个移动任务正在进行中,请稍后"), QStringLiteral("提示"));
        return;
    }
    const QString refusal = RefusalOfTarget();
    if (!refusal.isEmpty()) {
        qCWarning(lcUiSetup) << "the cloud folder is not moved to" << m_str_RootDir << ":" << refusal;
        // The refused pick is dropped; otherwise it would stay in the field and be tried again at
        // the next "确定".
        m_str_RootDir = db->GetRootFolder();
        m_edit_Location->setText(m_str_RootDir);
        ShowInfoBox(refusal, QStringLiteral("提示"));
        return;
    }
    // Raised before the first delayed step, so a second move is refused from now on. The steps
    // that follow end in IsMove_Pesonal_ZelDir(), which arranges for the mark to be cleared.
    db->SetMovingFolder(true);
    ShowInfoBox(QStringLiteral("即将更改文件夹,为了保护您的文件安全，") + QLatin1Char('\n')
                    + QStringLiteral("请在收到提示前不要修改本地云盘的文件"),
                QStringLiteral("提示"));
    emit StopListen2();
    // Both paths are fixed before the wait. A successful move replaces the session's folder, and
    // the old path is still needed if the folder has to be put back.
    m_str_PreFolder = db->GetCloudFolder();
    // The arg() call with two arguments fills both places in one pass, so a "%2" inside the chosen
    // path stays as it is. "/data" and "abc" give "/data/abc的Zel云盘".
    m_str_CurFolder = QStringLiteral("%1/%2的Zel云盘").arg(Cleaned(m_str_RootDir), db->GetName());
    QTimer::singleShot(DelayMs(ZelKeys::FolderMoveStopDelayMs), this, &ZelSettingWidget::AskEngineToStop);
}

void ZelSettingWidget::AskEngineToStop()
{
    // The flag and the timer come before the signal. If a receiver answers within the emit,
    // slot_from_SyncThread() must already find the flag set; otherwise the answer would be ignored
    // and the move would end in the time-out.
    m_b_WaitingForEngine = true;
    m_timer_EngineAnswer.start(DelayMs(ZelKeys::FolderMoveAnswerMs));
    emit sig_StopSync(SyncCmd_RootMoving);
}

void ZelSettingWidget::EngineAnswerMissing()
{
    if (!m_b_WaitingForEngine)
        return;
    // Lowered before the failure is reported, so an answer that still arrives finds no waiting
    // move. The folder has not been touched at this point.
    m_b_WaitingForEngine = false;
    qCWarning(lcUiSetup) << "the sync engine did not stop in time; the cloud folder is not moved";
    IsMove_Pesonal_ZelDir(false);
}

void ZelSettingWidget::slot_from_SyncThread(QString str)
{
    if (str != QLatin1String(kEngineStopped))
        return;
    // Only the answer of a move that waits for it: a late answer after the
    // time-out moves nothing.
    if (!m_b_WaitingForEngine) {
        qCDebug(lcUiSetup) << "an answer of the sync engine that no move waits for";
        return;
    }
    // The wait ends before the folder is touched, so neither a repeated answer nor the time-out
    // can finish the same move a second time.
    m_b_WaitingForEngine = false;
    m_timer_EngineAnswer.stop();
    QString error;
    const CloudFolderMove::Outcome outcome = CloudFolderMove::move(m_str_PreFolder, m_str_CurFolder, &error);
    if (outcome == CloudFolderMove::Moved) {
        qCDebug(lcUiSetup) << "3.7 rename Success";
    } else if (outcome == CloudFolderMove::MovedSourceKept) {
        qCWarning(lcUiSetup) << "3.7 moved; the old folder stays at" << m_str_PreFolder << error;
    } else {
        qCDebug(lcUiSetup) << "preFolder: " << m_str_PreFolder;
        qCDebug(lcUiSetup) << "curFolder: " << m_str_CurFolder;
        qCWarning(lcUiSetup) << "the cloud folder could not be moved:" << error;
    }
    // MovedSourceKept counts as success: the files are at the new place and only the old folder
    // was left behind, so the records have to point to the new one.
    IsMove_Pesonal_ZelDir(outcome == CloudFolderMove::Moved || outcome == CloudFolderMove::MovedSourceKept);
}

// The common end of a move, reached with false after a time-out or a failed move. Both outcomes
// send the engine a command, tell the user, resume listening and lower the moving mark, so a new
// way out of the move has to pass through here too.
void ZelSettingWidget::IsMove_Pesonal_ZelDir(bool ok)
{
    MyDatabase* db = MyDatabase::instance();
    const QString userNum = db->GetUserNum();
    if (ok && !db->UpdateAccountFolder(Cleaned(m_str_RootDir), userNum)) {
        // The record must follow the disk: put the folder back when the new
        // place cannot be stored.
        if (CloudFolderMove::move(m_str_CurFolder, m_str_PreFolder) == CloudFolderMove::Moved)
            ok = false;
    }
    if (ok) {
        m_str_RootDir = Cleaned(m_str_RootDir);
        // The session is switched before SyncCmd_RootMoved goes out, so a receiver that reads the
        // folder while handling the signal finds the new one.
        db->SetUserFolders(m_str_RootDir);
        // The account row already holds the new place; the default row only
        // serves the automatic sign-in.
        if (!db->UpdateDefaultAccountFolder(m_str_RootDir, userNum))
            qCWarning(lcUiSetup) << "the default account's folder could not be updated";
        db->SetGroupFolderPath(userNum, m_str_CurFolder);
        emit sig_StopSync(SyncCmd_RootMoved);
        ShowInfoBox(QStringLiteral("修改文件夹成功，请继续使用"), QStringLiteral("提示"));
    } else {
        qCWarning(lcUiSetup) << "10.28 剪切文件夹不成功 需要查找原因";
        // The field returns to the root that is still in force, so the failed pick is not tried
        // again by the next confirmation.
        m_str_RootDir = db->GetRootFolder();
        m_edit_Location->setText(m_str_RootDir);
        emit sig_StopSync(SyncCmd_RootMoveFailed);
        ShowInfoBox(QStringLiteral("修改文件夹失败"), QStringLiteral("提示"));
    }
    // Reached by both outcomes, as the counterpart of the StopListen2() in StartMoveZelFolder().
    // Left out on one branch, listening would stay off after that outcome.
    emit ListenAgain2();
    // The mark outlives the move by this delay, and until it has passed another move is still
    // refused.
    QTimer::singleShot(DelayMs(ZelKeys::FolderMoveClearMs), this,
                       [] { MyDatabase::instance()->SetMovingFolder(false); });
}
