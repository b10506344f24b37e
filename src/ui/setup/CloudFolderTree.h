#pragma once
// The folder tree of the folder choosers: one item per cloud folder with the
// size of everything beneath it, and before the folders of each level one
// item for the files lying directly in that folder ("根目录下的文件" in the
// root). Every item carries its UserVisibleItemData record in column 0.

#include "core/CloudFileInfo.h"
#include "core/UserVisibleItemData.h"

#include <QList>
#include <QString>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace CloudFolderTree {

constexpr int ItemDataRole = Qt::UserRole + 1;

// The tick state an item starts with, from its record.
using StateOf = std::function<Qt::CheckState(const UserVisibleItemData&)>;

// How a chooser writes a size below 51.2 bytes, which one decimal of KB
// would show as "0.0KB" although there is something to sync.
enum class SmallSizes {
    OneKB, // the first-run (and re-selection) chooser: "0B" for nothing, else "1KB"
    Bytes, // the storage chooser of the preferences: the byte count, "25B"
};

// Size of a folder or of loose files as the choosers show it: KB below
// 1 MiB, MB below 1 GiB, then GB and TB, each with one decimal; a size
// below 51.2 bytes as `small` says.
QString SizeText(qint64 bytes, SmallSizes small);

UserVisibleItemData RecordOf(const QTreeWidgetItem* item);

// Every item in tree order (each parent before its children).
QList<QTreeWidgetItem*> AllItems(QTreeWidget* tree);

// Bytes of the ticked loose-files items.
qint64 CheckedLooseBytes(QTreeWidget* tree);

// Builds the tree below the root from the folder records of a space (in the
// records' order); `rootBytes` are the bytes of the files in the root.
// Sizes are written as `small` says.
void Build(QTreeWidget* tree, const QList<CloudFileInfo>& folders, qint64 rootBytes, const StateOf& stateOf,
           SmallSizes small);

} // namespace CloudFolderTree
