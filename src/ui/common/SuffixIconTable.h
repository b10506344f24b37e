#pragma once
// The file-type icon table: suffix (from the last "." of a name, the "."
// included, compared case-sensitively) -> pixmap. Filled with the built-in
// icons on construction; icons for further suffixes come from the desktop.
// Lives on the GUI thread (pixmaps exist only there): AddSuffixIcon from
// another thread hands the path over with a queued call and does not wait,
// so the table needs no lock. The window registers it with MyDatabase, which
// fronts it under the same method names.

#include "store/FileIconSource.h"

#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QString>

class SuffixIconTable : public QObject, public FileIconSource
{
    Q_OBJECT
public:
    explicit SuffixIconTable(QObject* parent = nullptr);

    void InitSuffixIcons() override;
    QPixmap GetSuffixIcon(const QString& fileName, bool& found) override;
    QPixmap GetFileIcon(const QString& fileName) override;
    void AddSuffixIcon(const QString& path, bool force) override;

    // A copy of the table (GUI thread).
    QMap<QString, QPixmap> Icons() const { return m_map_SuffixIcon; }

private:
    void AddSuffixIconNow(const QString& path, bool force);
    bool EnsureSuffixIcons();

    QMap<QString, QPixmap> m_map_SuffixIcon;
};
