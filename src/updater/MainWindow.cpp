/*
 * Runs an update in a worker thread while a progress bar moves, then reports the outcome in a
 * message box. The start command travels to the worker as a signal, and a single result code comes
 * back the same way. The result is only stored on arrival; a repeating timer moves the bar and
 * shows the notice once the bar is full. The bar follows the clock, not the amount downloaded.
 * Answering a notice emits the signal that announces the end.
 */
#include "MainWindow.h"

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "UpdateResult.h"
#include "UpdaterLog.h"
#include "ZelUpdate.h"
#include "core/ZelConfig.h"
#include "core/ZelTls.h"
#include "platform/DesktopOpener.h"
#include "platform/ScreenGeometry.h"

// The window's icon is compiled into the updater's static library (the
// resource macro must stay outside any namespace).
static void initUpdaterResources()
{
    Q_INIT_RESOURCE(Updater);
}

MainWindow::MainWindow(bool isTest, QWidget* parent)
    : MainWindow(UpdaterOptions::fromSettings(isTest), parent)
{
}

MainWindow::MainWindow(const UpdaterOptions& options, QWidget* parent)
    : QMainWindow(parent)
    , m_options(options)
    , m_bTest(options.m_bTest)
{
    initUpdaterResources();
    // Has to come first: it creates the label and the progress bar used below. The title it sets
    // is replaced a few lines later.
    setupForm();
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    // Connects the worker before the delayed check is scheduled; a start command sent without a
    // receiver would be lost.
    startUpdateThread();
    label_tip->setFont(QFont(QStringLiteral("Microsoft YaHei"), 30));
    setWindowIcon(QIcon(QStringLiteral(":/image/zel.ico")));
    setWindowTitle(QStringLiteral("Zel网同步客户端更新v1.1"));
    setFixedSize(520, 23);
    progressBar->setRange(0, 100);
    progressBar->setValue(m_nStartValue);
    // The check starts by itself shortly after the window is built.
    QTimer::singleShot(m_options.m_nStartDelayMs, Qt::CoarseTimer, this, &MainWindow::on_btn_Update_Check_clicked);
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &MainWindow::slot_timer);
    m_timer->start(10);
}

MainWindow::~MainWindow()
{
    // An unfinished download is abandoned with the worker's thread.
    if (m_thread) {
        // quit only takes effect when the worker returns to its event loop, and wait blocks until
        // then. Destroying a QThread that is still running would abort the program.
        m_thread->quit();
        m_thread->wait();
    }
}

void MainWindow::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    resize(520, 23);
    centralWidget = new QWidget(this);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    btn_Update_Check = new QPushButton(centralWidget);
    btn_Update_Check->setObjectName(QStringLiteral("btn_Update_Check"));
    btn_Update_Check->setGeometry(420, 350, 101, 41);
    btn_Update_Check->setText(QStringLiteral("更新检测"));
    label_tip = new QLabel(centralWidget);
    label_tip->setObjectName(QStringLiteral("label_tip"));
    label_tip->setGeometry(110, 110, 401, 81);
    progressBar = new QProgressBar(centralWidget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(0, 0, 520, 23);
    QFont barFont;
    barFont.setFamily(QStringLiteral("Microsoft YaHei"));
    progressBar->setFont(barFont);
    progressBar->setTextVisible(false);
    label = new QLabel(centralWidget);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(190, 360, 31, 21);
    label->setEnabled(true);
    label->setText(QStringLiteral("更新"));
    setCentralWidget(centralWidget);
    setWindowTitle(QStringLiteral("MainWindow"));
    connect(btn_Update_Check, &QPushButton::clicked, this, &MainWindow::on_btn_Update_Check_clicked);
}

void MainWindow::startUpdateThread()
{
    if (m_pZelUpdate)
        return;
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread.
    m_pZelUpdate = new ZelUpdate(m_options);
    connect(this, &MainWindow::sig_toZelUpdate, m_pZelUpdate, &ZelUpdate::slot_fromMainWindow);
    connect(m_pZelUpdate, &ZelUpdate::sig_ToMainWindow, this, &MainWindow::slot_from_ZelUpdate);
    m_thread = std::make_unique<QThread>();
    // From here on the worker's slots run in the new thread. The two connections above choose
    // their type at each emit, so they become queued calls across the threads.
    m_pZelUpdate->moveToThread(m_thread.get());
    // Lets the worker be deleted as its thread ends, so the window must not delete it itself.
    connect(m_thread.get(), &QThread::finished, m_pZelUpdate, &QObject::deleteLater);
    m_thread->start();
}

QString MainWindow::downloadPageUrl()
{
    return Web_Site() + QStringLiteral("/download/windows/sync");
}

int MainWindow::progressValue() const
{
    return progressBar->value();
}

// Arrives as a queued call in the window's thread, so the timer slot can read these members
// without a lock.
void MainWindow::slot_from_ZelUpdate(int result)
{
    m_bResultReceived = true;
    m_nResult = result;
}

// Runs every 10 ms. While waiting, the bar gains 1 per 20 ticks, so it reaches its limit of 50
// after 1000 ticks, about 10 seconds, and stays there. Once the result is in, it gains 1 per tick:
// from 50 it needs 50 ticks, about half a second, to fill.
void MainWindow::slot_timer()
{
    if (!m_bResultReceived) {
        ++m_nTicks;
        progressBar->setValue(qMin(m_nTicks / 20, 50));
        return;
    }
    const int v = progressBar->value() + 1;
    if (v < 100) {
        progressBar->setValue(v);
        return;
    }
    progressBar->setValue(100);
    // The timer keeps running with the bar full, so without this flag every further tick would
    // open another notice.
    if (m_bResultToShow) {
        m_bResultToShow = false;
        showResult(m_nResult);
    }
}

void MainWindow::on_btn_Update_Check_clicked()
{
    label_tip->setText(QString());
    emit sig_toZelUpdate(UC_Start);
}

// Runs for the first notice answered, even if a second one is still open.
void MainWindow::msgBoxClosed(QAbstractButton* btn)
{
    qCDebug(lcUpdater) << "notice answered:" << (btn ? btn->text() : QString());
    emit sig_Finished();
}

void MainWindow::showResult(int result)
{
    const QString title = QStringLiteral("提示");
    const QString failed = QStringLiteral("自动升级失败，请在") + downloadPageUrl() + QStringLiteral("下载最新的安装包");
    switch (result) {
    case UR_Replaced:
        ShowInfoBox(QStringLiteral("升级成功"), title);
        break;
    case UR_DownloadFailed:
        ShowInfoBox(failed, title);
        // ShowInfoBox does not wait for an answer, so the download page opens while the notice is
        // on screen.
        DesktopOpener::openUrl(QUrl(downloadPageUrl()));
        break;
    case UR_MoveFailed:
        ShowInfoBox(failed, title);
        ShowInfoBox(QStringLiteral("剪切失败"), title);
        DesktopOpener::openUrl(QUrl(downloadPageUrl()));
        break;
    case UR_ClientMissing:
        ShowInfoBox(QStringLiteral("升级软件所在目录下没有Zel云盘客户端同步软件,请将此升级软件放在同步软件所在目录下运行"),
                    title);
        break;
    case UR_UpToDate:
        ShowInfoBox(QStringLiteral("您的软件已是最新"), title);
        break;
    case UR_CheckFailed:
        ShowInfoBox(QStringLiteral("更新检测失败，请检查网络后重试"), title);
        break;
    case UR_CertificateRefused:
        ShowInfoBox(ZelTls::userText(ZelTls::Failure::Certificate), title);
        break;
    case UR_RedirectRefused:
        ShowInfoBox(ZelTls::userText(ZelTls::Failure::InsecureRedirect), title);
        break;
    case UR_PlainAddressRefused:
        ShowInfoBox(ZelTls::userText(ZelTls::Failure::PlainAddress), title);
        break;
    default:
        break;
    }
}

void MainWindow::ShowInfoBox(const QString& text, const QString& title)
{
    // Allocated on the heap because show returns at once and the box must outlive this function;
    // WA_DeleteOnClose frees it when it is closed.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowTitle(title);
    box->setText(text);
    box->setIcon(QMessageBox::Information);
    box->setModal(false);
    // The box must have its final size before it is centred, so this follows the text and icon and
    // precedes the move.
    box->adjustSize();
    box->move(ScreenGeometry::centred(box->size(), ScreenGeometry::primaryGeometry()));
    connect(box, &QMessageBox::buttonClicked, this, &MainWindow::msgBoxClosed);
    box->show();
}
