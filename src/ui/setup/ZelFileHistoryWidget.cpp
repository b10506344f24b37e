/*
 * Shows the versions of one file and turns the user's row actions into signals. OpenFileHistory
 * raises m_n_Mark, empties the list and emits a request; the answer comes back through
 * ShowVersionList, which fills the list and shows the window only if mark and file still match.
 * Switching and deleting go through a question box that remembers the version and the mark, and a
 * reported success asks for the list again under the same mark. Closing only hides the window.
 */
#include "ui/setup/ZelFileHistoryWidget.h"

#include "core/GlobalData.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"
#include "platform/ScreenGeometry.h"
#include "resources/ZelResources.h"
#include "store/MyDatabase.h"
#include "ui/setup/ListItem_FileHistoryWidget.h"
#include "ui/common/MyMessageBox.h"
#include "ui/setup/SetupBoxes.h"
#include "ui/setup/SetupLooks.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDebug>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kFontFamily = SetupLooks::FontFamily;

// Stored as a number in a property of the question box. The values start at 1, so a missing
// property, which reads as 0, matches neither action.
enum VersionAction { ActionSwitch = 1, ActionDelete = 2 };

} // namespace

ZelFileHistoryWidget::ZelFileHistoryWidget(QWidget* parent)
    : QWidget(parent)
{
    // Runs before the first ":/Image" path is used below.
    initZelResources();
    setObjectName(QStringLiteral("ZelFileHistoryWidget"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(485, 660);
    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));
    setWindowTitle(QStringLiteral("历史版本"));
    setStyleSheet(QStringLiteral("background-color:white;"));

    auto* shade = new QLabel(this);
    shade->setGeometry(1, 0, 483, 105);
    shade->setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,13);}"));

    // The heading ends at y = 65 and the file name starts at 55; the name is created later and so
    // lies on top where they overlap.
    auto* heading = new QLabel(QStringLiteral("版本历史记录"), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setGeometry(0, 0, 485, 65);
    heading->setFont(QFont(QString::fromLatin1(kFontFamily), 12));
    heading->setStyleSheet(QStringLiteral("background-color: rgb(242,242,242);"));
    heading->setAlignment(Qt::AlignCenter);

    m_label_FileName = new QLabel(this);
    m_label_FileName->setObjectName(QStringLiteral("m_label_FileName"));
    // File names are shown literally, even when they contain markup characters.
    m_label_FileName->setTextFormat(Qt::PlainText);
    m_label_FileName->setGeometry(0, 55, 485, 35);
    m_label_FileName->setFont(QFont(QString::fromLatin1(kFontFamily), 10));
    m_label_FileName->setStyleSheet(QStringLiteral("background-color: rgb(242,242,242);"));
    m_label_FileName->setAlignment(Qt::AlignCenter);

    m_list_Widget = new QListWidget(this);
    m_list_Widget->setObjectName(QStringLiteral("m_list_Widget"));
    m_list_Widget->setGeometry(1, 106, 483, 525);
    m_list_Widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list_Widget->setStyleSheet(QStringLiteral("QWidget{border:0px solid rgb(100,100,100);}"));

    const QRect screen = ScreenGeometry::primaryGeometry();
    m_nScreenWidth = screen.width();
    m_nScreenHeight = screen.height();

    // Both registrations hold a bare pointer to this window, and the destructor takes both back.
    UiState::instance()->m_vec_Windows.append(this);
    MyDatabase::instance()->SetFileHistorySink(this);
}

ZelFileHistoryWidget::~ZelFileHistoryWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
    MyDatabase::instance()->SetFileHistorySink(nullptr);
    // The shared pointer is cleared only when it means this window, so another one entered there
    // stays.
    if (UiState::instance()->m_FileHistoryWidget == this)
        UiState::instance()->m_FileHistoryWidget = nullptr;
}

void ZelFileHistoryWidget::ClearVersionList()
{
    m_list_Widget->clear(); // deletes the items and their row widgets
}

// Starts a new request and hides the window until its answer arrives, so the old file's rows are
// not seen under the new name. Everything the answer is compared with is stored before the signal
// goes out, since a directly connected receiver may answer before emit returns.
void ZelFileHistoryWidget::OpenFileHistory(QString displayName, QString folder, QString fileName, QPixmap icon,
                                           QString userNumber, QString groupNumber, QString fileId)
{
    // Makes earlier requests and open questions outdated: with file A opened under mark 4 and file
    // B under 5, a late answer for A carries 4 and is dropped.
    ++m_n_Mark;
    hide();
    m_strAccountName = displayName;
    m_strFolder = folder;
    m_strFileName = fileName;
    m_pixIcon = icon;
    setWindowTitle(QStringLiteral("版本历史记录\"%1\"").arg(fileName));
    m_label_FileName->setText(fileName);
    m_strFileId = fileId;
    m_strUserNumber = userNumber;
    m_strGroupNumber = groupNumber;
    m_nRequestMark = m_n_Mark;
    ClearVersionList();
    emit sig_GetHistoryFile_TomyWindow(userNumber, groupNumber, fileId, m_n_Mark);
}

// Accepts a version list only for the current opening, adds a row for each version and brings the
// window up in the middle of the screen. The rows are appended; the list was emptied when the
// request was made. An empty list still opens the window, without rows.
void ZelFileHistoryWidget::ShowVersionList(QString fileId, QString userNumber, QString groupNumber, int contextMark,
                                           QList<FileVersion_Info> versions, int mark)
{
    if (mark < m_n_Mark)
        return;
    if (mark > m_n_Mark) {
        qCWarning(lcUiSetup) << "12.17  错误 这是不可能的 m_n_Mark < Mark :" << m_n_Mark << mark;
        return;
    }
    // The mark alone would do for one sender; file, user, group and context mark must agree as
    // well before rows are built for them.
    if (fileId != m_strFileId || userNumber != m_strUserNumber || groupNumber != m_strGroupNumber
        || contextMark != m_nRequestMark) {
        qCWarning(lcUiSetup) << "12.17 出现不可能的情况 ，fileHistory_Info  不相等";
        return;
    }
    m_list_Versions = versions;
    qCDebug(lcUiSetup) << "12.17  需要到这里";
    for (const FileVersion_Info& info : qAsConst(versions)) {
        // Created with the list as parent, the item is in the list at once, which setItemWidget()
        // requires.
        auto* item = new QListWidgetItem(m_list_Widget);
        item->setSizeHint(QSize(483, 105));
        auto* row = new ListItem_FileHistoryWidget(this, info, m_strAccountName, m_strFolder, m_strFileName, m_pixIcon);
        m_list_Widget->setItemWidget(item, row);
    }
    // On a 1920 x 1080 screen this gives (717, 210) for the 485 x 660 window.
    move((m_nScreenWidth - width()) / 2, (m_nScreenHeight - height()) / 2);
    show();
    activateWindow();
}

// The versions have changed, so the list is fetched again. The mark stays the same, as it is still
// the same file, and so the new list passes the checks in ShowVersionList.
void ZelFileHistoryWidget::Delete_oldVersion_Success(int mark)
{
    if (mark != m_n_Mark) {
        qCDebug(lcUiSetup).noquote() << QStringLiteral("这应该是不可能的   markId != m_n_Mark     markId ,  m_n_Mark: %1   %2")
                                            .arg(mark)
                                            .arg(m_n_Mark);
        return;
    }
    ClearVersionList();
    emit sig_GetHistoryFile_TomyWindow(m_strUserNumber, m_strGroupNumber, m_strFileId, m_n_Mark);
}

void ZelFileHistoryWidget::Switch_ThisVersion_Success(int mark)
{
    // A switch needs the same reload as a deletion.
    Delete_oldVersion_Success(mark);
}

void ZelFileHistoryWidget::AskSwitchVersion(const FileVersion_Info& info)
{
    AskVersionAction(info, ActionSwitch);
}

void ZelFileHistoryWidget::AskDeleteVersion(const FileVersion_Info& info)
{
    AskVersionAction(info, ActionDelete);
}

// Asks one question for either action without blocking. The answer arrives in
// msgBox_VersionAction, which tells the buttons apart by their text, so the captions set here and
// those compared there must stay identical.
void ZelFileHistoryWidget::AskVersionAction(const FileVersion_Info& info, int action)
{
    auto* box = new MyMessageBox(this);
    box->setObjectName(action == ActionSwitch ? QStringLiteral("switchVersionBox") : QStringLiteral("deleteVersionBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("提示"));
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(action == ActionSwitch
                     ? QStringLiteral("确定要将文件恢复为 %1 的版本吗？").arg(info.m_strEditTime)
                     : QStringLiteral("确定要删除 %1 的版本吗？删除后无法恢复。").arg(info.m_strEditTime));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(action == ActionSwitch ? QStringLiteral("切换") : QStringLiteral("删除"));
    box->button(QMessageBox::No)->setText(QStringLiteral("取消"));
    // What the answer applies to, as it was when the question was asked.
    box->setProperty("action", action);
    box->setProperty("version", info.m_nVersion);
    // A version without a file id of its own belongs to the file that is open now.
    box->setProperty("fileId", info.m_strFileId.isEmpty() ? m_strFileId : info.m_strFileId);
    box->setProperty("mark", m_n_Mark);
    box->setModal(false);
    connect(box, &QMessageBox::buttonClicked, this, &ZelFileHistoryWidget::msgBox_VersionAction);
    SetupBoxes::Centre(box);
    box->show();
}

void ZelFileHistoryWidget::msgBox_VersionAction(QAbstractButton* button)
{
    // The box is known only as the sender, so this slot does nothing when it is called directly.
    auto* box = qobject_cast<QMessageBox*>(sender());
    if (!box || !button)
        return;
    const QString text = button->text();
    const int action = box->property("action").toInt();
    if (text == QStringLiteral("取消"))
        return;
    if (box->property("mark").toInt() != m_n_Mark) {
        // Another file's history was opened since the question was asked.
        qCDebug(lcUiSetup) << "12.17 版本操作已过期, 不发送";
        return;
    }
    const QString fileId = box->property("fileId").toString();
    const int version = box->property("version").toInt();
    // Action and caption must agree before anything is sent. The group number is read from the
    // window and not from the box: an equal mark means that no other file was opened in between.
    if (action == ActionSwitch && text == QStringLiteral("切换"))
        emit sig_Switch_ThisVersion_TomyWindow(fileId, m_strGroupNumber, version, m_n_Mark);
    else if (action == ActionDelete && text == QStringLiteral("删除"))
        emit sig_Delete_oldVersion_TomyWindow(fileId, m_strGroupNumber, version, m_n_Mark);
}

// Goes out without a question and without a mark, so opening another file later does not affect
// it.
void ZelFileHistoryWidget::DownloadVersion(const FileVersion_Info& info, const QString& folder)
{
    emit sig_Down_BackVersion_TomyWindow(info.m_strFileId.isEmpty() ? m_strFileId : info.m_strFileId,
                                         m_strGroupNumber, info.m_nVersion, folder, m_strFileName);
}

void ZelFileHistoryWidget::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window alive. The mark is not raised, so an answer still on its
    // way shows the window again.
    event->ignore();
    hide();
}
