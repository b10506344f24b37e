#pragma once
// Message boxes shared by the setup windows. Each box has the window as
// parent, is deleted when it closes, is centred on the primary screen and
// does not block the event loop.

#include <QString>

class QMessageBox;
class QWidget;
class MyMessageBox;

namespace SetupBoxes {

// A notice with one Ok button and the information icon (object name
// "infoBox"), shown at once.
QMessageBox* ShowInfo(QWidget* parent, const QString& text, const QString& title);

// The question about a cloud folder "<name>的Zel云盘" that already exists in
// the chosen location (object name "existBox"), with the buttons
// "使用当前目录" (Yes) and "重新选择其它目录" (No); not shown yet.
MyMessageBox* NewExistingFolderBox(QWidget* parent, const QString& displayName);

// Centres a box on the primary screen with its size at this moment.
void Centre(QWidget* box);

} // namespace SetupBoxes
