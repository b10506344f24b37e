/*
 * Shows the sample folder as a tree of ticked items with sizes, under a check box that ticks or
 * clears the whole tree. The constructor builds the window and calls LoadFolderTree, which starts
 * the recursion of AddFolderItems; each level lists a folder, keeps the subfolders FolderWalk
 * allows and labels them through SizeText and GetDirSize. The tree is read from disk once, during
 * construction, so the window is ready only when all folders have been walked.
 */
#include "ui/share/SelectFoldersWidget.h"

#include "core/FormatSize.h"
#include "resources/ZelResources.h"
#include "ui/share/FolderWalk.h"
#include "ui/share/ShareSamples.h"
#include "ui_SelectFoldersWidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

const QDir::Filters EntryFilter = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;

QFont SongTi(int points)
{
    return QFont(QStringLiteral("宋体"), points);
}

// Files are listed too, but FolderWalk::SubFolders drops them later. A folder that does not exist
// gives an empty list. The name order here is the order of the tree.
QStringList FolderEntries(const QString& path)
{
    return QDir(path).entryList(EntryFilter, QDir::Name | QDir::DirsFirst);
}

// Without a parent the item belongs to no tree yet, and the caller must add it as a top-level
// item. ItemIsAutoTristate ties a folder to its children: setting its tick sets theirs, and when
// they differ it shows as partly checked.
QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const QString& text, const char* icon)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem();
    item->setText(0, text);
    item->setIcon(0, QIcon(QString::fromLatin1(icon)));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate);
    item->setCheckState(0, Qt::Checked);
    return item;
}

} // namespace

SelectFoldersWidget::SelectFoldersWidget(QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::SelectFoldersWidget>())
{
    initZelResources();
    m_ui->setupUi(this);
    const QString sample = ShareSamples::Folder();
    const QString sampleName = QFileInfo(sample).fileName();

    setFixedSize(593, 530);
    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));
    setWindowTitle(QStringLiteral("选择要同步的文件夹"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    QPalette palette(Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* heading = new QLabel(QStringLiteral("将文件同步到此电脑"), this);
    heading->setGeometry(178, 38, 236, 26);
    QFont headingFont = SongTi(19);
    headingFont.setLetterSpacing(QFont::PercentageSpacing, 104);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color:black;"));

    m_labelDescription = new QLabel(QStringLiteral("你希望从“%1”下载哪些内容？").arg(sampleName), this);
    m_labelDescription->setFont(SongTi(11));
    m_labelDescription->setStyleSheet(QStringLiteral("color:gray;"));
    m_labelDescription->setGeometry(57, 79, 530, 18);

    m_checkAll = new QCheckBox(QStringLiteral("同步“%1”中的所有文件和文件夹").arg(sampleName), this);
    m_checkAll->move(38, 108);
    m_checkAll->setFixedWidth(550);
    m_checkAll->setFont(SongTi(11));
    m_checkAll->setChecked(true);
    // Connected after setChecked(true), so that the initial tick does not run onCheckBoxChanged
    // before m_tree is made further down.
    connect(m_checkAll, &QCheckBox::stateChanged, this, &SelectFoldersWidget::onCheckBoxChanged);

    auto* only = new QLabel(QStringLiteral("或仅同步以下文件夹"), this);
    only->setFont(SongTi(11));
    only->move(38, 143);
    only->setFixedWidth(200);

    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(38, 179, 524, 240);
    m_tree->setColumnCount(1);
    m_tree->clear();
    m_tree->header()->hide();
    LoadFolderTree(sample);

    m_labelLocation = new QLabel(QStringLiteral("“%1”在此电脑上的位置：%2").arg(sampleName, sample), this);
    m_labelLocation->setFont(SongTi(9));
    m_labelLocation->move(38, 458);
    m_labelLocation->setFixedWidth(350);

    m_labelSelection = new QLabel(QStringLiteral("已选中:5.9GBF:上的剩余空间为243.8GB"), this);
    m_labelSelection->move(38, 478);
    m_labelSelection->setFixedWidth(350);

    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setGeometry(390, 469, 81, 31);
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton{background-color:rgba(225,225,225,30);border:1px solid rgb(96,94,92);}"
        "QPushButton:hover{background-color:rgba(237,235,233,100);border:1px solid rgb(0,0,0);}"
        "QPushButton:pressed{background-color:rgba(237,235,233,100);border:1px solid rgb(0,120,215);}"));
    connect(cancel, &QPushButton::clicked, this, &SelectFoldersWidget::btn_cancel_clicked);

    auto* confirm = new QPushButton(QStringLiteral("确定"), this);
    confirm->setGeometry(478, 469, 81, 31);
    confirm->setStyleSheet(QStringLiteral(
        "QPushButton{color:white;background-color:rgba(0,120,212,255);border:1px solid rgb(0,120,212);}"
        "QPushButton:hover{color:white;background-color:rgba(16,110,190,255);border:1px solid rgb(16,110,190);}"
        "QPushButton:pressed{color:white;background-color:rgba(0,69,120,255);border:1px solid rgb(0,69,120);}"));
    connect(confirm, &QPushButton::clicked, this, &SelectFoldersWidget::btn_confirm_clicked);
}

// Defined here, where ui_SelectFoldersWidget.h is included, because deleting the object held by
// m_ui needs the complete Ui class.
SelectFoldersWidget::~SelectFoldersWidget() = default;

void SelectFoldersWidget::LoadFolderTree(const QString& root)
{
    AddFolderItems(root, FolderEntries(root), nullptr, QString());
}

// Adds one item for the folder's own files, then one per subfolder, and calls itself for each.
// With a null parent the items become top-level and text is ignored. A folder Docs holding Old
// gives an item Docs with two children: "Docs"中的文件 first, then Old, which has a files item of its
// own.
void SelectFoldersWidget::AddFolderItems(const QString& path, const QStringList& names, QTreeWidgetItem* parent,
                                         const QString& text)
{
    QTreeWidgetItem* own = NewItem(parent, parent ? text : QStringLiteral("根目录下的文件 (0.0KB)"),
                                   ":/Image/file1.bmp");
    if (!parent)
        m_tree->addTopLevelItem(own);

    // Only real folders are walked: a symbolic link is never followed.
    for (const QString& name : FolderWalk::SubFolders(path, names)) {
        const QString full = QStringLiteral("%1/%2").arg(path, name);
        const QString size = SizeText(full);
        QTreeWidgetItem* item = NewItem(parent, name + size, ":/Image/folder1.bmp");
        if (!parent)
            m_tree->addTopLevelItem(item);
        AddFolderItems(full, FolderEntries(full), item,
                       QStringLiteral("\"%1\"中的文件").arg(name) + size);
    }
}

// Adds up the bytes of the files here and in all subfolders: files of 1000 and 500 bytes and a
// subfolder holding 2000 give 3500. Links are left out, so the recursion cannot run in a loop.
// Hidden entries are not listed by these filters and do not count, and a missing folder gives 0.
quint64 SelectFoldersWidget::GetDirSize(const QString& path)
{
    const QDir dir(path);
    quint64 total = 0;
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::NoSymLinks))
        total += quint64(file.size());
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!name.endsWith(QLatin1String(".lnk")))
            total += GetDirSize(path + QDir::separator() + name);
    }
    return total;
}

QString SelectFoldersWidget::SizeText(const QString& path)
{
    // The leading space lets callers append the result directly to a name.
    return QStringLiteral(" (%1)").arg(FormatSize(GetDirSize(path), 1, SizeUnit::KB));
}

void SelectFoldersWidget::btn_cancel_clicked()
{
    hide();
}

void SelectFoldersWidget::btn_confirm_clicked()
{
    hide();
}

void SelectFoldersWidget::onCheckBoxChanged(int state)
{
    // Only the two definite states are passed on; a partly checked box leaves the tree alone.
    if (state != Qt::Checked && state != Qt::Unchecked)
        return;
    // The iterator visits nested items as well as top-level ones, so every item gets the new
    // state.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        (*it)->setCheckState(0, Qt::CheckState(state));
}
