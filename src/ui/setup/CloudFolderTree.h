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

// Size of a folder or of loose files as the choosers show it.
QString SizeText(qint64 bytes);

UserVisibleItemData RecordOf(const QTreeWidgetItem* item);

// Every item in tree order (each parent before its children).
QList<QTreeWidgetItem*> AllItems(QTreeWidget* tree);

// Bytes of the ticked loose-files items.
qint64 CheckedLooseBytes(QTreeWidget* tree);

// Builds the tree below the root from the folder records of a space (in the
// records' order); `rootBytes` are the bytes of the files in the root.
void Build(QTreeWidget* tree, const QList<CloudFileInfo>& folders, qint64 rootBytes, const StateOf& stateOf);

} // namespace CloudFolderTree
