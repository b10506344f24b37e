#pragma once
// The folder dialog of the setup windows ("choose a folder", folders only).
// A test (or another front end) can replace it to see the caption and start
// folder and answer with a folder of its own, or with nothing (cancelled).

#include <QString>

#include <functional>

class QWidget;

class FolderPicker
{
public:
    using Handler = std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder)>;

    // The chosen folder, or an empty text when the dialog was cancelled.
    static QString existingDirectory(QWidget* parent, const QString& caption, const QString& startFolder);

    // Replaces the dialog; an empty handler restores the default.
    static void setHandler(Handler handler);
};
