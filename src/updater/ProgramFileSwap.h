#pragma once
// Puts a set of checked downloads over the installed program files, all or
// nothing. First every new file is copied beside its target under a hidden
// name and checked again (size and digest); nothing installed has changed
// yet. Then each target is kept as a hidden backup (a hard link, else a copy)
// and the new file is renamed over it in one step, so the program file is
// never missing. When any step fails, every target already replaced gets its
// backup back and files that did not exist before are taken away again; the
// backups are removed only after all files are in place.

#include <QList>
#include <QString>

#include <functional>

class ProgramFileSwap
{
public:
    struct Item {
        QString m_strStaged;  // the checked download
        QString m_strTarget;  // the program file it replaces (or creates)
        QString m_strMd5;     // its part digest
        qint64 m_nSize = 0;   // its size
    };
    using ReplaceFn = std::function<bool(const QString& from, const QString& to)>;

    // `replace` renames `from` over `to` in one step; empty: the file system's rename.
    explicit ProgramFileSwap(ReplaceFn replace = ReplaceFn());

    // True when every item is in place; false when the installed files are as before.
    bool run(const QList<Item>& items);

    // What failed, for the debug output.
    QString errorString() const { return m_strError; }

    static bool renameOver(const QString& from, const QString& to);

private:
    struct Step {
        Item item;
        QString newPath;     // the copy beside the target
        QString backupPath;  // the kept old target (empty when there was none)
        bool replaced = false;
    };
    bool prepare(Step& step);
    bool commit(Step& step);
    void rollBack(QList<Step>& steps);
    bool fail(const QString& error);

    ReplaceFn m_replace;
    QString m_strError;
};
