/*
 * Passes the request to a handler when one is set and otherwise opens Qt's directory dialog; the
 * handler lives in one static shared by all callers.
 */
#include "ui/setup/FolderPicker.h"

#include <QFileDialog>

namespace {

FolderPicker::Handler& handler()
{
    static FolderPicker::Handler h;
    return h;
}

} // namespace

QString FolderPicker::existingDirectory(QWidget* parent, const QString& caption, const QString& startFolder)
{
    if (handler())
        return handler()(parent, caption, startFolder);
    return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
}

void FolderPicker::setHandler(Handler h)
{
    handler() = std::move(h);
}
