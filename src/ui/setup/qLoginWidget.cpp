#include "ui/setup/qLoginWidget.h"
#include "ui/common/UiState.h"

#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const char* const kFontFamily = "Microsoft YaHei";

const char* const kBlueButton =
    "QPushButton{color:white;background-color:rgba(0,120,212,255);border:1px solid rgb(0,120,212);}"
    "QPushButton:hover{background-color:rgba(16,110,190,255);}"
    "QPushButton:pressed{background-color:rgba(0,69,120,255);}";

QLabel* PageLabel(const QString& text, int points, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(QFont(QString::fromLatin1(kFontFamily), points));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

qLoginWidget::qLoginWidget(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("qLoginWidget"));
    setWindowTitle(QStringLiteral("Zel云盘"));
    resize(560, 300);
    m_pPages = new QStackedWidget(this);
    setCentralWidget(m_pPages);

    // Page 0 and 1: the location.
    auto* location = new QWidget(m_pPages);
    auto* layout = new QVBoxLayout(location);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->addWidget(PageLabel(QStringLiteral("选择Zel云盘文件夹的位置"), 15, location));
    layout->addWidget(PageLabel(QStringLiteral("你的Zel云盘文件夹将放在此位置下："), 11, location));
    m_label_Location = PageLabel(QString(), 11, location);
    m_label_Location->setObjectName(QStringLiteral("m_label_Location"));
    layout->addWidget(m_label_Location);
    auto* change = new QLabel(location);
    change->setObjectName(QStringLiteral("changeLocation"));
    change->setFont(QFont(QString::fromLatin1(kFontFamily), 11));
    change->setTextFormat(Qt::RichText);
    change->setText(QStringLiteral("<a href=\"更改位置\">更改位置</a>"));
    connect(change, &QLabel::linkActivated, this, &qLoginWidget::Click_Label);
    layout->addWidget(change);
    layout->addStretch(1);
    m_btn_Next1 = new QPushButton(QStringLiteral("下一步"), location);
    m_btn_Next1->setObjectName(QStringLiteral("m_btn_Next1"));
    m_btn_Next1->setFont(QFont(QString::fromLatin1(kFontFamily), 14));
    m_btn_Next1->setStyleSheet(QString::fromLatin1(kBlueButton));
    m_btn_Next1->setFixedSize(120, 44);
    connect(m_btn_Next1, &QPushButton::clicked, this, [this](bool) { btn_Next1(); });
    layout->addWidget(m_btn_Next1, 0, Qt::AlignRight);
    m_pPages->addWidget(location);

    // Page 2: the tutorial.
    auto* guide = new QWidget(m_pPages);
    auto* guideLayout = new QVBoxLayout(guide);
    guideLayout->setContentsMargins(40, 30, 40, 30);
    guideLayout->addWidget(PageLabel(QStringLiteral("设置完成"), 15, guide));
    guideLayout->addWidget(PageLabel(
        QStringLiteral("Zel云盘在任务栏的通知区域运行：单击图标打开面板，查看最近的同步操作；右键单击图标可关闭网盘。"), 11,
        guide));
    guideLayout->addStretch(1);
    m_btn_Finish = new QPushButton(QStringLiteral("完成"), guide);
    m_btn_Finish->setObjectName(QStringLiteral("m_btn_Finish"));
    m_btn_Finish->setFont(QFont(QString::fromLatin1(kFontFamily), 14));
    m_btn_Finish->setStyleSheet(QString::fromLatin1(kBlueButton));
    m_btn_Finish->setFixedSize(120, 44);
    connect(m_btn_Finish, &QPushButton::clicked, this, [this](bool) { hide(); });
    guideLayout->addWidget(m_btn_Finish, 0, Qt::AlignRight);
    m_pPages->addWidget(guide);

    UiState::instance()->m_vec_Windows.append(this);
}

qLoginWidget::~qLoginWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
}

void qLoginWidget::ShowPage(int page)
{
    m_nPage = page;
    m_pPages->setCurrentIndex(page >= 2 ? 1 : 0);
}

void qLoginWidget::InitFirstPage()
{
    ShowPage(0);
    m_strLocation = Cloud_Root();
    m_label_Location->setText(QDir::toNativeSeparators(m_strLocation));
}

void qLoginWidget::StartGuide(QString userNumber)
{
    m_strUserNumber = userNumber;
    ShowPage(1);
}

void qLoginWidget::ShowGuidePage()
{
    ShowPage(2);
}

void qLoginWidget::Click_Label(QString link)
{
    if (link != QStringLiteral("更改位置"))
        return;
    qDebug() << link;
    const QString current = QDir::fromNativeSeparators(m_label_Location->text());
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择一个目录"),
                                                             QDir(current).exists() ? current : QString());
    if (!chosen.isEmpty()) {
        m_strLocation = QDir::cleanPath(chosen);
        m_label_Location->setText(QDir::toNativeSeparators(m_strLocation));
    }
}

void qLoginWidget::btn_Next1()
{
    qDebug() << "5.19 下一步   22222";
    MyDatabase* db = MyDatabase::instance();
    const QString label = QDir::fromNativeSeparators(m_label_Location->text());
    if (!label.isEmpty())
        db->SetUserFolders(label);
    const QString root = db->GetRootFolder();
    if (root.isEmpty() || db->GetName().isEmpty())
        return;

    // The record of the account and its root.
    const AccountInfo account = db->GetCurrentAccount();
    db->SaveAccount(account, root, false, false);
    GlobalData::instance()->m_b_AutoStartPending = true;

    // The choice of folders, confirmed with every cloud folder selected: the
    // first sync starts from the root once the sign-in completes.
    db->SetSyncAll(true);
    db->SaveInitState(1, account.m_strUserNum, account.m_nUserGroupId);
    GlobalData::instance()->m_b_FirstLogin = true;

    ShowGuidePage();
    m_label_Location->clear();
    SendLoginSuccess();
}

void qLoginWidget::SendLoginSuccess()
{
    emit LoginSuccess();
}

void qLoginWidget::closeEvent(QCloseEvent* event)
{
    if (m_nPage < 2)
        emit sig_ChooseRootDir_Close();
    QMainWindow::closeEvent(event);
}
