/*
 * Turns a flat list of folder records into the tree, and reads records, ticks and sizes back from
 * the finished items. Build starts at the root with folder number "0", and AddItems descends from
 * there, picking at each level the records whose parent number matches. Reading back relies only
 * on the record kept in column 0 and on the tick state, so nothing is stored outside the tree.
 */
#include "ui/setup/CloudFolderTree.h"

#include "core/FormatSize.h"
#include "core/ZelLog.h"
#include "store/SafeName.h"

#include <QDebug>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace CloudFolderTree {

namespace {

Qt::ItemFlags ItemFlags()
{
    // With ItemIsAutoTristate Qt derives a folder's tick from its children and passes a tick set
    // on the folder down to them.
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate;
}

QTreeWidgetItem* NewItem(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text, const char* icon,
                         const UserVisibleItemData& data, const StateOf& stateOf)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, text);
    item->setIcon(0, QIcon(QString::fromLatin1(icon)));
    item->setData(0, ItemDataRole, QVariant::fromValue(data));
    item->setFlags(ItemFlags());
    item->setCheckState(0, stateOf ? stateOf(data) : Qt::Unchecked);
    return item;
}

// What one build of the tree needs at every level.
struct BuildContext
{
    QTreeWidget* tree;
    const StateOf& stateOf;
    SmallSizes small;
};

// Takes the records by value: each level removes what it has handled from its own copy and hands
// the shortened copy down, so the recursion ends even when records name each other as parents.
void AddItems(const BuildContext& ctx, const QString& path, const QString& folderId, QTreeWidgetItem* parent,
              const QString& caption, QList<CloudFileInfo> folders, qint64 looseBytes)
{
    QTreeWidget* tree = ctx.tree;
    const StateOf& stateOf = ctx.stateOf;
    auto sizeText = [&ctx](qint64 bytes) { return CloudFolderTree::SizeText(bytes, ctx.small); };
    // The loose files of this folder come first.
    UserVisibleItemData loose;
    loose.m_strFolderId = folderId;
    loose.m_strPath = path;
    // A null parent means the root: its loose files get scope 3, those of a folder scope 2, and
    // the folders below get 1.
    loose.m_nScope = parent ? 2 : 3;
    loose.m_nSize = looseBytes;
    NewItem(tree, parent, parent ? caption : QStringLiteral("根目录下的文件 (%1)").arg(sizeText(looseBytes)),
            ":/Image/file1.bmp", loose, stateOf);

    for (int i = 0; i < folders.size();) {
        // A copy, because removeAt below would leave a reference into the list dangling.
        const CloudFileInfo record = folders.at(i);
        if (record.m_strType != QLatin1String("folder") || record.m_strParentNumber != folderId) {
            ++i;
            continue;
        }
        // The next record slides into position i, so i is not advanced on this path.
        folders.removeAt(i);
        // A folder name becomes a component of local paths: anything but a
        // single plain name is left out with everything beneath it.
        if (!SafeName::isSafeComponent(record.m_strName)) {
            QString shown = record.m_strName;
            shown.replace(QChar(0), QStringLiteral("\\0"));
            qCWarning(lcUiSetup) << "3.4 文件夹名称不安全, 不显示  number:" << record.m_strNumber << shown;
            continue;
        }
        QString childPath = QStringLiteral("%1/%2").arg(path, record.m_strName);
        // Under the root, "/" and "docs" first give "//docs", which becomes "/docs".
        childPath.replace(QStringLiteral("//"), QStringLiteral("/"));
        UserVisibleItemData data;
        data.m_strFolderId = record.m_strNumber;
        data.m_strPath = childPath;
        data.m_nScope = 1;
        QTreeWidgetItem* item =
            NewItem(tree, parent, QStringLiteral("%1 (%2)").arg(record.m_strName, sizeText(record.m_nTotalBytes)),
                    ":/Image/share_list_folder.png", data, stateOf);
        const QString childCaption =
            QStringLiteral("\"%1\"中的文件%2").arg(record.m_strName, sizeText(record.m_nDirBytes));
        AddItems(ctx, childPath, record.m_strNumber, item, childCaption, folders, record.m_nDirBytes);
    }
}

} // namespace

QString SizeText(qint64 bytes, SmallSizes small)
{
    // A negative size counts as 0. In the test below 51 bytes give 510 and count as small, while
    // 52 give 520 and go to FormatSize.
    const quint64 b = quint64(qMax<qint64>(0, bytes));
    // 51.2 bytes is the least that one decimal of KB shows as "0.1KB".
    if (b * 10 < 512) {
        if (small == SmallSizes::Bytes)
            return QString::number(b) + QLatin1Char('B');
        return b == 0 ? QStringLiteral("0B") : QStringLiteral("1KB");
    }
    return FormatSize(b, 1, SizeUnit::KB);
}

UserVisibleItemData RecordOf(const QTreeWidgetItem* item)
{
    return item->data(0, ItemDataRole).value<UserVisibleItemData>();
}

QList<QTreeWidgetItem*> AllItems(QTreeWidget* tree)
{
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        items.append(*it);
    return items;
}

qint64 CheckedLooseBytes(QTreeWidget* tree)
{
    qint64 total = 0;
    for (QTreeWidgetItem* item : AllItems(tree)) {
        if (item->checkState(0) != Qt::Checked)
            continue;
        // Folder items are skipped: their files are already counted by the loose-files items
        // beneath them.
        const UserVisibleItemData data = RecordOf(item);
        if (data.m_nScope == 2 || data.m_nScope == 3)
            total += data.m_nSize;
    }
    return total;
}

void Build(QTreeWidget* tree, const QList<CloudFileInfo>& folders, qint64 rootBytes, const StateOf& stateOf,
           SmallSizes small)
{
    const BuildContext ctx{tree, stateOf, small};
    AddItems(ctx, QStringLiteral("/"), QStringLiteral("0"), nullptr, QString(), folders, rootBytes);
}

} // namespace CloudFolderTree
