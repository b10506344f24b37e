/*
 * Builds the message boxes of the setup windows and places them. ShowInfo returns a box that is
 * already on screen, while NewExistingFolderBox returns one that its caller still has to connect
 * and show. Both lay the box out with Centre after its text and buttons are set.
 */
#include "ui/setup/SetupBoxes.h"

#include "platform/ScreenGeometry.h"
#include "ui/common/MyMessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace SetupBoxes {

void Centre(QWidget* box)
{
    // The size is fitted first, because the position is worked out from it.
    box->adjustSize();
    box->move(ScreenGeometry::centred(box->size(), ScreenGeometry::primaryGeometry()));
}

QMessageBox* ShowInfo(QWidget* parent, const QString& text, const QString& title)
{
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("infoBox"));
    // The box deletes itself on closing, so the returned pointer must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setModal(false);
    Centre(box);
    box->show();
    return box;
}

MyMessageBox* NewExistingFolderBox(QWidget* parent, const QString& displayName)
{
    auto* box = new MyMessageBox(parent);
    box->setObjectName(QStringLiteral("existBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QObject::tr("提示"));
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    // For the name Li both places in the text read "Li的Zel云盘" in quotes.
    const QString quoted = QStringLiteral("\"") + displayName + QStringLiteral("的Zel云盘\"");
    box->setText(QStringLiteral("当前选择的目录下已经存在") + quoted + QStringLiteral("文件夹，如果使用该目录，") + quoted
                 + QStringLiteral("文件夹中的所有内容将会被重置（在电脑中保留下一步“选择要同步的云盘文件夹”设置中选中的"
                                  "文件夹，删除未选中的文件夹"));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // button() finds a button only after setStandardButtons() has created it.
    box->button(QMessageBox::Yes)->setText(QStringLiteral("使用当前目录"));
    box->button(QMessageBox::No)->setText(QStringLiteral("重新选择其它目录"));
    box->setModal(false);
    Centre(box);
    return box;
}

} // namespace SetupBoxes
