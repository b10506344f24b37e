#pragma once
// The folder listings of the personal space: the readers of a full update's
// content listings (HttpType 13 to 16), which leave the search numbers, the
// collected items and the folder trees in the process's listing state, the
// trees built from them, and the header of the last listing the window read.

#include "core/CloudFileInfo.h"
#include "core/ZelCodes.h"

#include <QList>
#include <QMap>
#include <QString>

// The record of the last folder listing parsed by the main window.
struct FolderListingRecord
{
    int m_nOperationVersion = 0;
    QString m_strUserNum;
    QString m_strGroupId; // decimal text
};

class PersonalListingSource
{
public:
    virtual ~PersonalListingSource() = default;

    virtual int ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type) = 0;
    // The search number of the cloud disk (backup false) or the backup disk.
    virtual QString SearchFileNumber(bool backup) = 0;
    virtual int ParseFolderListing(const QString& body, QString& errorText, int mode) = 0;
    // Empties the collected items and clears both read marks.
    virtual void ResetFolderListing() = 0;
    // Builds the folder tree of the key from the collected items when both
    // listings were read; true when it was built.
    virtual bool BuildFolderTreeIf(const QString& key, bool cloudRead, bool backupRead) = 0;
    // Whether a tree of the key exists; its folders (sort key -> folder, the
    // root "0" included) and, per folder path, its files.
    virtual bool HasFolderTree(const QString& key) = 0;
    virtual QMap<QString, CloudFileInfo> CloudFolders(const QString& key) = 0;
    virtual QMap<QString, QList<CloudFileInfo>> CloudTree(const QString& key) = 0;

    virtual FolderListingRecord GetFolderListingRecord() = 0;
};
