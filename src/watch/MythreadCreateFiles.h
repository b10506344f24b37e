#pragma once
// Background file job beside the shortcut placeholders, with the helpers for
// placeholder names and shortcut icons.

#include <QString>
#include <QThread>

class MythreadCreateFiles : public QThread
{
    Q_OBJECT
public:
    MythreadCreateFiles(QString text1, QString text2, QObject* parent = nullptr);
    ~MythreadCreateFiles() override;

    // Icon file that belongs to a file name by its suffix:
    // "<program folder>/res/icon/system_icon_*.ico".
    QString Suffix_Icon_Path(const QString& fileName) const;
    // Unused helper of the unit: logs and returns an empty text.
    static QString Unused_Text(const QString& a, const QString& b);

    QString m_strText1;
    QString m_strText2;
    QString m_strAppDir;

signals:
    void CopyFilesFinish();

protected:
    void run() override;
};

// A number from 0 to 999999999 for a placeholder name.
int Random_Id();
// Sets the icon of an existing shortcut file; false when either path is empty
// or the file is not a shortcut.
bool Set_Shortcut_Icon(const QString& shortcutPath, const QString& iconPath);
