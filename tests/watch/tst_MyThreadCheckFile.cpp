// The offline-change checker on a fixture tree against hand-made records.
#include "tst_MyThreadCheckFile.h"

#include "WatchTestUtil.h"
#include "core/ZelConfig.h"
#include "core/CheckFileBoard.h"
#include "watch/ChangeClassifier.h"
#include "watch/MyThreadCheckFile.h"
#include "watch/TreeScanner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVector>
#include <QThread>

#include <atomic>
#include <memory>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

using namespace WatchTestUtil;

namespace {

// The board the window would hand to the engine and the checker.
const std::shared_ptr<CheckFileBoard>& boardPtr()
{
    // Made on first use and kept until the process ends, so what one test leaves on the board is
    // still there for the next. The tests that share it therefore use different keys.
    static const std::shared_ptr<CheckFileBoard> s_board = std::make_shared<CheckFileBoard>();
    return s_board;
}

CheckFileBoard& board()
{
    return *boardPtr();
}

// Builds the records a check compares the disk with. It touches the maps in memory and not the
// disk, so a test can let the two differ on purpose. A parent has to be recorded before its
// children, and the root entry "0" has to be in m_map_FolderPath before the first top-level item.
struct Records
{
    CheckFile_Info info;
    int next = 1;

    QString folder(const QString& rel) // rel like "/A/sub"; returns its id
    {
        // Folders and files draw from one counter, so no two ids share a number: two folders and
        // then a file become d1, d2 and f3.
        const QString id = QStringLiteral("d%1").arg(next++);
        SyncFolder_IdRow row;
        row.folder_id = id;
        place(rel, row);
        info.m_map_Folders.insert(id, row);
        info.m_map_FolderPath.insert(id, rel);
        return id;
    }
    // The default edit value stands for a row whose time is compared. Passing 1 marks a pending
    // local edit, and a time of 0 a record without a known time; wholeTreeComparison skips the
    // time check for both.
    void file(const QString& rel, int time, int edit = 2)
    {
        const QString id = QStringLiteral("f%1").arg(next++);
        SyncFile_IdRow row;
        row.file_id = id;
        place(rel, row);
        row.c_edit = edit;
        row.c_last_modify_time = time;
        info.m_map_Files.insert(id, row);
    }
    // Name and parent id of the row at rel (the parent is recorded already).
    template <typename Row>
    void place(const QString& rel, Row& row) const
    {
        // For "/A/sub" the last slash is at index 2, so the parent is "/A" and the name "sub". For
        // "/A" the slash is at index 0, which leaves an empty parent; it is turned into "/" so
        // that the lookup finds the root entry.
        QString parentRel = rel.left(rel.lastIndexOf(QLatin1Char('/')));
        if (parentRel.isEmpty())
            parentRel = QStringLiteral("/");
        row.c_name = rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1);
        row.c_pid = idOf(parentRel);
    }
    QString idOf(const QString& rel) const
    {
        // The map runs from id to path, so finding the id of a path means walking it. That is slow
        // for large spaces but fine for fixtures of this size.
        for (auto it = info.m_map_FolderPath.constBegin(); it != info.m_map_FolderPath.constEnd(); ++it)
            if (it.value() == rel)
                return it.key();
        // This id is not a key of m_map_FolderPath, so a row that gets it counts as one whose
        // folder has no path and drops out of the comparison. A parent recorded too late would
        // lose its children this way.
        return QStringLiteral("missing");
    }
};

// Turns a change list into paths relative to the root, in the order of the map's keys, so
// comparing two of these lists checks the order of the entries as well as their presence. The
// extra marker for a wrong pair makes such a comparison fail with a visible reason.
QStringList relList(const CheckFile_Result::ChangeList& list, const QString& root)
{
    QStringList out;
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
        // The added 1 drops the slash after the root: with root "/t/x", the path "/t/x/A/f"
        // becomes "A/f".
        out << it.key().path().mid(root.size() + 1);
        // the pair holds the parent and the name of the same path
        if (it.value().first + QLatin1Char('/') + it.value().second != it.key().path())
            out << QStringLiteral("<bad pair>");
    }
    return out;
}

// The return value of GetResult is dropped, so an absent result is not noticed here. Callers first
// check through the signal count that the check has completed.
CheckFile_Result resultOf(const QString& key)
{
    CheckFile_Result result;
    board().GetResult(key, result);
    return result;
}


// The comparison made the plain way, as a cross-check: a picture of the
// whole tree, every record by path, then the five lists.
CheckFile_Result wholeTreeComparison(const CheckFile_Info& info)
{
    CheckFile_Result res;
    auto add = [](CheckFile_Result::ChangeList& list, const QString& path) {
        QString parent, name;
        // The parent and name are split from the full path, the same relation that relList
        // verifies for each entry.
        ChangeClassifier::splitDirAndName(path, parent, name);
        list.insert(PathDepthKey(path), qMakePair(parent, name));
    };
    auto joined = [&info](const QString& folder, const QString& name) {
        // A folder path begins with a slash itself, so the plain join doubles it. For a file in
        // the root the folder is "/", which gives three slashes in a row before the name.
        QString p = info.m_strRootPath + '/' + folder + '/' + name;
        p.replace(QLatin1String("//"), QLatin1String("/"));
        // One pass turns three slashes into two, because replace goes on after the text it has
        // just put in. The second pass brings them down to one; without it top-level records would
        // not match the scanned paths.
        p.replace(QLatin1String("//"), QLatin1String("/"));
        return p;
    };
    // Keyed by path, so several rows at one path collapse into one, and the row visited last
    // supplies the time that is compared.
    QMap<QString, SyncFile_IdRow> files;
    QSet<QString> folders;
    for (const SyncFile_IdRow& row : info.m_map_Files)
        if (info.m_map_FolderPath.contains(row.c_pid))
            files.insert(joined(info.m_map_FolderPath.value(row.c_pid), row.c_name), row);
    // A folder's path is built from its parent's path and its own name, as for files. Its own
    // entry in m_map_FolderPath is not consulted, and a folder whose parent has no path is left
    // out.
    for (const SyncFolder_IdRow& row : info.m_map_Folders)
        if (info.m_map_FolderPath.contains(row.c_pid))
            folders.insert(joined(info.m_map_FolderPath.value(row.c_pid), row.c_name));
    WatchSnapshot tree;
    QStringList unreadable;
    // A failed scan returns empty lists. Going on with an empty picture would make each recorded
    // item look deleted.
    if (!TreeScanner::scan(info.m_strRootPath, tree, nullptr, nullptr, &unreadable))
        return res;
    // What could not be read is neither present nor gone. Recorded items at or below such a path
    // are kept out of both deletion lists.
    auto unknown = [&unreadable](const QString& path) {
        for (const QString& u : unreadable)
            if (path == u || ChangeClassifier::liesUnder(path, u))
                return true;
        return false;
    };
    for (auto it = tree.m_dirs.constBegin(); it != tree.m_dirs.constEnd(); ++it)
        if (!folders.contains(it.key()))
            add(res.m_map_AddDirs, it.key());
    for (auto it = tree.m_files.constBegin(); it != tree.m_files.constEnd(); ++it) {
        // Shortcuts are skipped for additions and edits alike. A recorded shortcut that is still
        // on disk does not turn into a deletion either, since the loop over the records finds it
        // in tree.m_files.
        if (TreeScanner::isShortcutPath(it.key()))
            continue;
        if (!files.contains(it.key())) {
            add(res.m_map_AddFiles, it.key());
            continue;
        }
        const SyncFile_IdRow& row = files[it.key()];
        // The times are compared for inequality and not for newer: with T recorded, both T + 1 and
        // T - 60 on disk count as an edit, so a file put back from an older copy is found too.
        if (row.c_edit != 1 && row.c_last_modify_time >= 1 && it.value().m_nTime != row.c_last_modify_time)
            add(res.m_map_EditFiles, it.key());
    }
    QStringList tops;
    QStringList deletedDirs;
    for (const QString& path : qAsConst(folders))
        if (!tree.m_dirs.contains(path) && !unknown(path))
            deletedDirs << path;
    // PathDepthKey puts shallow paths first, so a deleted folder is met before anything deleted
    // inside it. The loop below relies on this to keep just the topmost ones: with /E, /A/B and
    // /A/B/C gone, the last is dropped because /A/B is already in tops.
    std::sort(deletedDirs.begin(), deletedDirs.end(), [](const QString& a, const QString& b) {
        return PathDepthKey(a) < PathDepthKey(b);
    });
    for (const QString& path : qAsConst(deletedDirs)) {
        bool inside = false;
        for (const QString& t : qAsConst(tops))
            inside = inside || ChangeClassifier::liesUnder(path, t);
        if (!inside) {
            tops << path;
            add(res.m_map_DeleteDirs, path);
        }
    }
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // The lookup is among files, so a recorded file whose path is now a folder counts as
        // deleted.
        if (tree.m_files.contains(it.key()) || unknown(it.key()))
            continue;
        bool inside = false;
        // A file below a deleted folder is covered by that folder's entry and gets none of its
        // own.
        for (const QString& t : qAsConst(tops))
            inside = inside || ChangeClassifier::liesUnder(it.key(), t);
        if (!inside)
            add(res.m_map_DeleteFiles, it.key());
    }
    return res;
}

// A space in step with its records, and the changes made to it offline.
struct OfflineSpace
{
    // The one time that build gives both to the records and to the files on disk, so the space
    // starts without edits and each kind of change can be expressed as an offset from it.
    static constexpr int T = 1600000000;
    QString root;
    Records r;

    explicit OfflineSpace(const QString& where)
        : root(where)
    {
        r.info.m_strUserNum = QStringLiteral("u3");
        r.info.m_strGroupNum = QStringLiteral("1");
        r.info.m_strRootPath = root;
        // The root has no row in m_map_Folders, just this path entry. Without it idOf would return
        // "missing" for "/" and the top-level items would take no part.
        r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    }
    QString p(const QString& rel) const { return root + rel; }
    bool folder(const QString& rel)
    {
        r.folder(rel);
        return makeDir(p(rel));
    }
    bool file(const QString& rel, int edit = 2)
    {
        r.file(rel, T, edit);
        // The time is set after the writing, because writing a file moves its modification time to
        // the present.
        return writeFile(p(rel)) && setMtime(p(rel), T);
    }
    bool build()
    {
        // The && chain runs from left to right, so parents are recorded before their children, as
        // Records needs. Creating "/A" also creates the root, which does not exist until then.
        bool ok = folder("/A") && folder("/A/B") && folder("/A/B/C") && folder("/D") && folder("/E");
        for (const char* f : {"/top.txt", "/A/a1", "/A/a2", "/A/B/b1", "/A/B/C/c1", "/A/B/C/c2", "/D/d1", "/D/d2"})
            ok = ok && file(QString::fromLatin1(f));
        return ok;
    }
    bool removeTree(const QString& rel) { return QDir(p(rel)).removeRecursively(); }
    bool remove(const QString& rel) { return QFile::remove(p(rel)); }
    // The system call moves a file or a whole folder in one step and leaves the times of the files
    // inside a moved folder as they were.
    bool rename(const QString& from, const QString& to) { return ::rename(QFile::encodeName(p(from)).constData(), QFile::encodeName(p(to)).constData()) == 0; }

    // One kind of change made while nothing watched.
    bool apply(const QString& kind)
    {
        if (kind == QLatin1String("unchanged"))
            return true;
        // One makeDir call creates N, N/M and N/M/O, and each of them is an added folder of its
        // own. Additions are listed one by one, unlike deletions, where the topmost folder stands
        // for its contents.
        if (kind == QLatin1String("folders added"))
            return makeDir(p("/N/M/O")) && writeFile(p("/N/M/n.txt")) && makeDir(p("/A/B/C/deeper"));
        if (kind == QLatin1String("files added"))
            return writeFile(p("/new.txt")) && writeFile(p("/A/B/C/c3")) && writeFile(p("/E/first"));
        if (kind == QLatin1String("files edited"))
            return setMtime(p("/A/a1"), T + 1) && setMtime(p("/A/B/C/c2"), T - 60);
        if (kind == QLatin1String("edits not compared")) {
            // A pending local edit and a record without a time are left alone.
            r.file("/D/pending", T, 1);
            r.file("/D/untimed", 0);
            return writeFile(p("/D/pending")) && writeFile(p("/D/untimed")) && setMtime(p("/D/pending"), T + 9)
                   && setMtime(p("/D/untimed"), T + 9);
        }
        // Both files of /D go but the folder stays, so this has to give two file entries and not
        // one for the folder.
        if (kind == QLatin1String("files deleted"))
            return remove("/top.txt") && remove("/A/B/b1") && remove("/D/d1") && remove("/D/d2");
        if (kind == QLatin1String("folders deleted"))
            return removeTree("/A/B") && removeTree("/E");
        // A rename has no list of its own: the old path counts as deleted and the new one as
        // added. Moving /D to /E/D gives D as a deleted folder, E/D as an added one, and E/D/d1
        // and E/D/d2 as added files.
        if (kind == QLatin1String("renamed"))
            return rename("/A/a2", "/A/a2-renamed") && rename("/A/B", "/A/B2") && rename("/D", "/E/D");
        // The same path has to appear in two lists here: A/a1 as a deleted file and an added
        // folder, D as a deleted folder and an added file.
        if (kind == QLatin1String("kind swapped"))
            return remove("/A/a1") && makeDir(p("/A/a1")) && removeTree("/D") && writeFile(p("/D"));
        if (kind == QLatin1String("links")) {
            // Links are never followed nor reported: a file or folder
            // replaced by one is gone.
            const QByteArray target = QFile::encodeName(p("/A"));
            // symlink fails when the path exists, so the file or folder has to go before the link
            // can take its name. The links point at the real folder /A, so following one would
            // show its contents a second time under another path.
            return remove("/top.txt") && ::symlink(target.constData(), QFile::encodeName(p("/top.txt")).constData()) == 0
                   && removeTree("/D") && ::symlink(target.constData(), QFile::encodeName(p("/D")).constData()) == 0
                   && ::symlink(target.constData(), QFile::encodeName(p("/E/new-link")).constData()) == 0;
        }
        if (kind == QLatin1String("shortcuts")) {
            // The later T + 5 on disk would be an edit for an ordinary file with this record; for
            // a shortcut it must not be reported.
            r.file("/A/old.lnk", T);
            r.folder("/E/was-folder.lnk");
            return writeFile(p("/A/old.lnk")) && setMtime(p("/A/old.lnk"), T + 5) && writeFile(p("/new.lnk"))
                   && makeDir(p("/E/was-folder.lnk/inside")) && writeFile(p("/E/was-folder.lnk/inside/x"));
        }
        if (kind == QLatin1String("hidden and special")) {
            r.file("/A/.hidden", T);
            r.folder("/.cache");
            r.file("/D/pipe", T);
            // mkfifo also refuses an existing path, which is why /D/d1 is removed first. /D/pipe
            // is recorded as a file but has never been one on disk.
            return writeFile(p("/A/.hidden")) && makeDir(p("/.cache")) && writeFile(p("/.new-hidden")) && remove("/D/d1")
                   && ::mkfifo(QFile::encodeName(p("/D/pipe")).constData(), 0600) == 0
                   && ::mkfifo(QFile::encodeName(p("/D/d1")).constData(), 0600) == 0;
        }
        // When this kind is applied alone, build has numbered the rows up to f13, which is /D/d2
        // with time T. The second row for it becomes f14 with T + 3 while the file on disk keeps
        // T, so the file counts as edited if the later row is the one compared.
        if (kind == QLatin1String("odd records")) {
            // Two rows at one path (the later id's time counts), a row whose
            // folder has no path, a folder recorded under a missing one.
            r.file("/D/d2", T + 3);
            SyncFile_IdRow orphan;
            orphan.file_id = QStringLiteral("orphan");
            orphan.c_name = QStringLiteral("orphan.txt");
            orphan.c_pid = QStringLiteral("nowhere");
            orphan.c_last_modify_time = T;
            r.info.m_map_Files.insert(orphan.file_id, orphan);
            r.folder("/gone");
            r.folder("/gone/under");
            r.file("/gone/under/f", T);
            // The orphan row names this file but takes no part, so the file on disk has to be
            // reported as new.
            return writeFile(p("/orphan.txt"));
        }
        // An unknown kind fails the test with its name in the message, so a misspelt row cannot
        // pass as a space without changes.
        return false;
    }
};
} // namespace

void TestMyThreadCheckFile::changeLists()
{
    QTemporaryDir tmp;
    QTemporaryDir outside;
    const QString root = tmp.path() + QStringLiteral("/盘");
    auto p = [&root](const QString& rel) { return root + QLatin1Char('/') + rel; };
    // Times written below as T plus a few seconds differ from their records, and those with plain
    // T match them.
    const int T = 1600000000;

    Records r;
    r.info.m_strUserNum = QStringLiteral("u7");
    r.info.m_strGroupNum = QStringLiteral("3");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));

    // Unchanged, touched, touched within the same second, pending, unknown time.
    QVERIFY(makeDir(p("A/sub")));
    r.folder("/A");
    r.folder("/A/sub");
    for (const char* n : {"A/kept.txt", "A/touched.txt", "A/pending.txt", "A/zero.txt", "A/sub/subsecond.txt"}) {
        QVERIFY(writeFile(p(n)));
        QVERIFY(setMtime(p(n), T));
    }
    // The file lies 0.6 seconds past T while its record holds T. Whole seconds have to be compared
    // by cutting off the fraction; rounding up would give T + 1 and a false edit.
    struct timespec ts[2] = {{T, 600000000}, {T, 600000000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(p("A/sub/subsecond.txt")).constData(), ts, 0) == 0);
    QVERIFY(setMtime(p("A/touched.txt"), T + 5));
    QVERIFY(setMtime(p("A/pending.txt"), T + 5));
    QVERIFY(setMtime(p("A/zero.txt"), T + 5));
    r.file("/A/kept.txt", T);
    r.file("/A/touched.txt", T);
    r.file("/A/pending.txt", T, 1);
    r.file("/A/zero.txt", 0);
    r.file("/A/sub/subsecond.txt", T);

    // New items, listed whole.
    QVERIFY(makeDir(p("N/inner")));
    QVERIFY(writeFile(p("N/n.txt")));
    QVERIFY(writeFile(p("new.txt")));

    // A deleted tree with files and a subfolder: one entry.
    r.folder("/B");
    // Nothing of /B is created on disk, so its subfolder and four files are all gone with it, and
    // the single entry B has to stand for them.
    r.folder("/B/s");
    r.file("/B/f1", T);
    r.file("/B/f2", T);
    r.file("/B/f3", T);
    r.file("/B/s/g", T);
    // "a" deleted does not swallow "ab/f".
    r.folder("/a");
    // The fixture has a recorded "a" that is gone next to an existing "A", so it needs a file
    // system that tells upper and lower case apart.
    QVERIFY(makeDir(p("ab")));
    r.folder("/ab");
    r.file("/ab/f", T);
    r.file("/gone.txt", T);

    // Shortcuts and links.
    QVERIFY(writeFile(p("doc.lnk")));
    r.file("/old.lnk", T); // a recorded shortcut that is still there
    QVERIFY(writeFile(p("old.lnk")));
    QVERIFY(makeDir(p("folder.lnk/hidden_inside")));
    QVERIFY(writeFile(p("folder.lnk/hidden_inside/x")));
    QVERIFY(writeFile(p("zafter.txt"))); // entries after a shortcut are still checked
    QVERIFY(writeFile(outside.path() + "/secret.txt"));
    // Following this link would bring a folder and a file from outside the root into the lists of
    // added items.
    QVERIFY(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(p("outlink")).constData()) == 0);
    QVERIFY(::symlink(QFile::encodeName(outside.path() + "/secret.txt").constData(),
                      QFile::encodeName(p("linked.txt")).constData()) == 0);
    r.file("/linked.txt", T); // a recorded file replaced by a link: no longer there
    // A record whose folder has no path takes no part.
    SyncFile_IdRow orphan;
    orphan.file_id = QStringLiteral("orphan");
    orphan.c_name = QStringLiteral("orphan.txt");
    orphan.c_pid = QStringLiteral("nowhere");
    r.info.m_map_Files.insert(orphan.file_id, orphan);

    const QString key = QStringLiteral("u73");
    // The request has to be on the board before the slot runs, because the slot is given just the
    // key and takes everything else from there.
    board().SetInfo(key, r.info);
    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    // Called directly, the slot runs in the test's own thread, and the completion signal is
    // expected by the time it returns; no event loop is needed.
    checker.slot_CheckFile(key);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.first().first().toString(), key);

    const CheckFile_Result res = resultOf(key);
    QCOMPARE(res.m_strUserNum, QStringLiteral("u7"));
    QCOMPARE(res.m_strGroupNum, QStringLiteral("3"));
    QCOMPARE(res.m_strRootPath, root);
    QCOMPARE(relList(res.m_map_AddDirs, root), (QStringList{"N", "N/inner"}));
    // Depth comes before name in the order of the keys, so both top-level files stand ahead of
    // N/n.txt although "N" sorts before "n".
    QCOMPARE(relList(res.m_map_AddFiles, root), (QStringList{"new.txt", "zafter.txt", "N/n.txt"}));
    QCOMPARE(relList(res.m_map_EditFiles, root), (QStringList{"A/touched.txt"}));
    QCOMPARE(relList(res.m_map_DeleteDirs, root), (QStringList{"B", "a"}));
    QCOMPARE(relList(res.m_map_DeleteFiles, root), (QStringList{"gone.txt", "linked.txt", "ab/f"}));
}

void TestMyThreadCheckFile::queueAndFailures()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(writeFile(root + "/only.txt"));
    CheckFile_Info info;
    info.m_strUserNum = QStringLiteral("u1");
    info.m_strGroupNum = QStringLiteral("0");
    info.m_strRootPath = root;
    info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    CheckFile_Info missing = info;
    // This copy has no file or folder rows, just the root path entry, so its absent root is a
    // plain failure. A root that is away while records hold items is the case of
    // absentFolderReportsNothingDeleted.
    missing.m_strUserNum = QStringLiteral("u2");
    missing.m_strRootPath = root + QStringLiteral("/not-there");
    board().SetInfo(QStringLiteral("u10"), info);
    board().SetInfo(QStringLiteral("u20"), missing);

    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    // An unknown key and a missing root give no result; the other keys still run.
    checker.slot_CheckFile(QStringLiteral("nokey"));
    checker.slot_CheckFile(QStringLiteral("u20"));
    checker.slot_CheckFile(QStringLiteral("u10"));
    // The engine leaves a fresh request before each ask.
    board().SetInfo(QStringLiteral("u10"), info);
    checker.slot_CheckFile(QStringLiteral("u10"));
    // Four asks give two signals, both for u10: the unknown key and the absent root stay silent
    // and do not block what follows them.
    QCOMPARE(done.count(), 2);
    QCOMPARE(done.at(0).first().toString(), QStringLiteral("u10"));
    QCOMPARE(done.at(1).first().toString(), QStringLiteral("u10"));
    CheckFile_Result v;
    QVERIFY(!board().GetResult(QStringLiteral("u20"), v));
    QCOMPARE(relList(resultOf(QStringLiteral("u10")).m_map_AddFiles, root), QStringList{"only.txt"});
    // A request serves one check: it left the board with it, and an ask
    // without a new one finds nothing.
    CheckFile_Info left;
    QVERIFY(!board().GetInfo(QStringLiteral("u10"), left));
    checker.slot_CheckFile(QStringLiteral("u10"));
    QCOMPARE(done.count(), 2);
    // The failed check of u20 must not be kept for a later try either.
    QCOMPARE(checker.HeldRequests(), 0);
}

void TestMyThreadCheckFile::unlistableFolderIsNotDeleted()
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    QVERIFY(makeDir(root + "/A/B"));
    QVERIFY(writeFile(root + "/A/f"));
    QVERIFY(writeFile(root + "/A/B/g"));
    QVERIFY(setMtime(root + "/A/f", 1600000000));
    Records r;
    r.info.m_strUserNum = QStringLiteral("u5");
    r.info.m_strGroupNum = QStringLiteral("0");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    r.folder("/A");
    r.folder("/A/B");
    r.file("/A/f", 1600000000);
    r.file("/A/B/g", 1600000000);
    board().SetInfo(QStringLiteral("u50"), r.info);
    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    {
        // The limit covers just the check; the block ends it before the result is read and
        // compared, so those steps have file descriptors again.
        OneMoreFdOnly limit; // the root opens, "A" cannot be listed
        QVERIFY(limit.ok());
        checker.slot_CheckFile(QStringLiteral("u50"));
    }
    QCOMPARE(done.count(), 1);
    const CheckFile_Result res = resultOf(QStringLiteral("u50"));
    // "A" exists but its contents are unknown. Were it taken for an empty folder, A/B and A/f
    // would turn up here as deleted although both are still on disk.
    QVERIFY(res.m_map_DeleteDirs.isEmpty());
    QVERIFY(res.m_map_DeleteFiles.isEmpty());
    QVERIFY(res.m_map_AddDirs.isEmpty());
}

// The shared board outlives a row, so under one key a result from an earlier row could break the
// check that there is none yet. Groups 1, 2 and 3 give the keys u81, u82 and u83.
void TestMyThreadCheckFile::absentFolderReportsNothingDeleted_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("group"); // a key of its own per row
    QTest::newRow("folder missing") << QStringLiteral("missing") << QStringLiteral("1");
    QTest::newRow("folder empty") << QStringLiteral("empty") << QStringLiteral("2");
    QTest::newRow("only hidden entries") << QStringLiteral("hidden") << QStringLiteral("3");
}

// An unmounted disk leaves the cloud folder missing or empty: with records
// holding items, nothing is reported deleted, the user is told once, and the
// check runs by itself when the folder is back.
void TestMyThreadCheckFile::absentFolderReportsNothingDeleted()
{
    QFETCH(QString, state);
    QFETCH(QString, group);
    // A short wait between tries keeps the test quick: the 200 ms below leave room for several
    // tries at 40 ms each, which shows that the user is told once and not once per try.
    ZelConfig::setOverride(QStringLiteral("check_root_wait_ms"), QStringLiteral("40"));
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/mnt/盘");
    Records r;
    r.info.m_strUserNum = QStringLiteral("u8");
    r.info.m_strGroupNum = QStringLiteral("0");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    r.folder("/A");
    r.file("/A/f", 1600000000);
    r.file("/top.txt", 1600000000);
    if (state != QLatin1String("missing"))
        QVERIFY(makeDir(root));
    // A hidden entry must not make the folder count as filled: this row expects the same outcome
    // as the empty one.
    if (state == QLatin1String("hidden"))
        QVERIFY(writeFile(root + "/.Trash-0"));
    r.info.m_strGroupNum = group;
    const QString key = r.info.m_strUserNum + r.info.m_strGroupNum; // one key per row
    board().SetInfo(key, r.info);

    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    QSignalSpy told(&checker, &MyThreadCheckFile::sig_CloudFolderUnavailable);
    checker.slot_CheckFile(key);
    // qWait keeps the event loop running, so timers in this thread can fire meanwhile; a plain
    // sleep would hold them back.
    QTest::qWait(200); // several tries while the folder is away
    QCOMPARE(done.count(), 0);
    CheckFile_Result v;
    QVERIFY(!board().GetResult(key, v));
    QCOMPARE(told.count(), 1);
    QCOMPARE(told.first().at(0).toString(), key);
    QCOMPARE(told.first().at(1).toString(), root);
    // The engine asking again meanwhile changes nothing.
    checker.slot_CheckFile(key);
    QCOMPARE(done.count(), 0);
    QCOMPARE(told.count(), 1);

    // The disk is back; one file was really deleted meanwhile.
    QVERIFY(makeDir(root + "/A"));
    // No event loop runs between creating the folder and setting the time, so a timer in this
    // thread cannot start a check on a half-restored tree, where A/f would look deleted or edited.
    QVERIFY(writeFile(root + "/A/f"));
    QVERIFY(setMtime(root + "/A/f", 1600000000));
    // The slot is not called again after the folder returns, so this signal has to come from the
    // checker's own retry.
    QTRY_COMPARE(done.count(), 1);
    const CheckFile_Result res = resultOf(key);
    QVERIFY(res.m_map_DeleteDirs.isEmpty());
    // top.txt was not restored, so it is a real deletion and must be reported once the folder is
    // back. A/f has its recorded time again and must appear in no list.
    QCOMPARE(relList(res.m_map_DeleteFiles, root), QStringList{"top.txt"});
    QVERIFY(res.m_map_EditFiles.isEmpty());
    QCOMPARE(told.count(), 1);
    // More than two further wait intervals, enough for a leftter retry to show itself as a second
    // signal.
    QTest::qWait(100);
    QCOMPARE(done.count(), 1); // no check left waiting
    QCOMPARE(checker.HeldRequests(), 0);
    ZelConfig::setOverride(QStringLiteral("check_root_wait_ms"), QString());

    // Without records an empty folder is simply empty.
    CheckFile_Info fresh;
    fresh.m_strUserNum = QStringLiteral("u9");
    fresh.m_strGroupNum = QStringLiteral("0");
    fresh.m_strRootPath = tmp.path() + QStringLiteral("/fresh");
    fresh.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    QVERIFY(makeDir(fresh.m_strRootPath));
    board().SetInfo(QStringLiteral("u90"), fresh);
    checker.slot_CheckFile(QStringLiteral("u90"));
    // The spies are the same as above, so a single new completion raises the count from 1 to 2,
    // while the count of notices stays at 1.
    QCOMPARE(done.count(), 2);
    QCOMPARE(told.count(), 1);
}

// The engine leaves requests and takes results while the checker, in its
// own thread, reads requests and leaves results: each record changes hands
// whole, and neither side ever meets the other half-way.
void TestMyThreadCheckFile::boardHandsOverWholeRecordsAcrossThreads()
{
    // A board of its own, so 3000 rounds of traffic on u10 do not touch what other tests keep
    // under that key. The thread uses it by reference, so it has to outlive the thread.
    CheckFileBoard b;
    const QString key = QStringLiteral("u10");
    std::atomic<bool> torn{ false };
    std::unique_ptr<QThread> checkerSide(QThread::create([&] {
        for (int i = 1; i <= 3000; ++i) {
            CheckFile_Info info;
            // Each record carries its own check: m_strRootPath holds the number of entries as
            // text. A request with "5" and four rows would be a mix of two. Finding no request is
            // fine, since the two sides are not in step.
            if (b.GetInfo(key, info) && info.m_map_Files.size() != info.m_strRootPath.toInt())
                torn = true;
            CheckFile_Result result;
            // The sizes run from 0 to 39 and start over, so neighbouring records differ in size
            // and a mix of two does not go unnoticed.
            result.m_strRootPath = QString::number(i % 40);
            for (int k = 0; k < i % 40; ++k)
                result.m_map_AddFiles.insert(PathDepthKey(QStringLiteral("/r/%1").arg(k)),
                                             qMakePair(QString(), QString()));
            b.SetResult(key, result);
        }
    }));
    checkerSide->start();
    int i = 0;
    // The engine's side goes on for as long as the other thread runs, so the two overlap
    // throughout, however fast either is.
    while (!checkerSide->isFinished()) {
        ++i;
        CheckFile_Info info;
        info.m_strRootPath = QString::number(i % 40);
        for (int k = 0; k < i % 40; ++k)
            info.m_map_Files.insert(QString::number(k), SyncFile_IdRow());
        b.SetInfo(key, info);
        CheckFile_Result result;
        if (b.TakeResult(key, result) && result.m_map_AddFiles.size() != result.m_strRootPath.toInt())
            torn = true;
    }
    // The thread has to have ended before its QThread object is destroyed; destroying one that
    // still runs would abort the program.
    QVERIFY(checkerSide->wait(10000));
    QVERIFY(!torn);
}

void TestMyThreadCheckFile::sameChangesAsWholeTree_data()
{
    QTest::addColumn<QStringList>("kinds");
    // Two empty results would also be equal. This column makes sure that a kind meant to change
    // something leads to at least one entry.
    QTest::addColumn<bool>("found"); // false: nothing to report
    const QStringList each{ "unchanged",    "folders added", "files added",        "files edited",
                            "edits not compared", "files deleted", "folders deleted",    "renamed",
                            "kind swapped", "links",         "shortcuts",          "hidden and special",
                            "odd records" };
    for (const QString& kind : each)
        QTest::newRow(qPrintable(kind)) << QStringList{ kind }
                                        << (kind != QLatin1String("unchanged") && kind != QLatin1String("edits not compared"));
    // The kinds are applied in this order, and it matters: "files deleted" removes /A/B/b1, which
    // would fail after "folders deleted" has taken /A/B away, and "files edited" needs /A/B/C/c2
    // to be there still.
    QTest::newRow("many at once") << QStringList{ "folders added", "files added",   "files edited", "edits not compared",
                                                  "shortcuts",     "odd records",   "files deleted", "folders deleted" }
                                  << true;
}

// The checker compares folder by folder; whatever was changed offline, it
// finds what a comparison of the whole tree with every record finds.
void TestMyThreadCheckFile::sameChangesAsWholeTree()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, found);
    QTemporaryDir tmp;
    OfflineSpace space(tmp.path() + QStringLiteral("/盘"));
    QVERIFY(space.build());
    for (const QString& kind : qAsConst(kinds))
        QVERIFY2(space.apply(kind), qPrintable(kind));
    // Made after the last change and before the check, from the same records and the same disk, so
    // a difference comes from the way of comparing and not from the input.
    const CheckFile_Result expected = wholeTreeComparison(space.r.info);

    const QString key = QStringLiteral("u31");
    board().SetInfo(key, space.r.info);
    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    QSignalSpy done(&checker, &MyThreadCheckFile::sig_CheckFile_Complete);
    checker.slot_CheckFile(key);
    QCOMPARE(done.count(), 1);
    CheckFile_Result res;
    // The result is taken and not just read, so the next row, which uses the same key, does not
    // find this one.
    QVERIFY(board().TakeResult(key, res));
    const QString& root = space.root;
    QCOMPARE(relList(res.m_map_AddDirs, root), relList(expected.m_map_AddDirs, root));
    QCOMPARE(relList(res.m_map_AddFiles, root), relList(expected.m_map_AddFiles, root));
    QCOMPARE(relList(res.m_map_EditFiles, root), relList(expected.m_map_EditFiles, root));
    QCOMPARE(relList(res.m_map_DeleteDirs, root), relList(expected.m_map_DeleteDirs, root));
    QCOMPARE(relList(res.m_map_DeleteFiles, root), relList(expected.m_map_DeleteFiles, root));
    const int entries = res.m_map_AddDirs.size() + res.m_map_AddFiles.size() + res.m_map_EditFiles.size()
                        + res.m_map_DeleteDirs.size() + res.m_map_DeleteFiles.size();
    QCOMPARE(entries > 0, found);
}

// Once the engine has taken the result, nothing of a check stays: not the
// request (every record of the space), not the comparison, not the result;
// and ten checks leave the heap where one did.
void TestMyThreadCheckFile::nothingStaysAfterChecks()
{
#ifndef __GLIBC__
    QSKIP("the heap figure comes from glibc");
#else
    QTemporaryDir tmp;
    const QString root = tmp.path();
    Records r;
    r.info.m_strUserNum = QStringLiteral("u4");
    r.info.m_strGroupNum = QStringLiteral("2");
    r.info.m_strRootPath = root;
    r.info.m_map_FolderPath.insert(QStringLiteral("0"), QStringLiteral("/"));
    for (int d = 0; d < 20; ++d) {
        const QString dir = QStringLiteral("/folder-%1").arg(d);
        r.folder(dir);
        QVERIFY(makeDir(root + dir));
        for (int f = 0; f < 100; ++f) {
            const QString rel = dir + QStringLiteral("/recorded-file-%1.txt").arg(f);
            r.file(rel, 1600000000);
            // Per folder 10 of the 100 recorded files are missing, so 20 folders give 200
            // deletions and 1800 files in place. The new.txt in each adds 20 additions.
            if (f % 10 != 0) { // every tenth is gone
                QVERIFY(writeFile(root + rel));
                QVERIFY(setMtime(root + rel, 1600000000));
            }
        }
        QVERIFY(writeFile(root + dir + QStringLiteral("/new.txt")));
    }
    MyThreadCheckFile checker(boardPtr(), ZelSettings());
    // The bytes in use on the heap for the whole process, so anything the test itself still holds
    // counts as well.
    auto inUse = [] { return qint64(mallinfo2().uordblks); };
    auto check = [&](const QString& key, const CheckFile_Info& records, int added, int deleted) {
        {
            CheckFile_Info request = records;
            // Qt containers share their data until one is changed. Without the detach a request
            // left behind would share its rows with r.info and hardly show in the heap figure.
            request.m_map_Files.detach(); // the request is the engine's own copy
            board().SetInfo(key, request);
        }
        checker.slot_CheckFile(key);
        // The result is local to the lambda and freed on return, before the heap is measured
        // again.
        CheckFile_Result res;
        const bool taken = board().TakeResult(key, res);
        return taken && res.m_map_AddFiles.size() == added && res.m_map_DeleteFiles.size() == deleted;
    };
    // First use of everything a check touches, on a small space.
    Records small;
    // The path entries come along with the copy and are kept when the rows are cleared, so the one
    // recorded file still finds the id of its folder.
    small.info = r.info;
    small.info.m_map_Files.clear();
    small.info.m_map_Folders.clear();
    small.file(QStringLiteral("/folder-0/recorded-file-1.txt"), 1600000000);
    // On disk are 20 * 90 files with recorded names and 20 new ones, 1820 in all. One of them is
    // recorded here, so 1819 count as added and none as deleted.
    QVERIFY(check(QStringLiteral("u41"), small.info, 20 * 90 + 20 - 1, 0));
    // Taken after the warm-up, so that memory set up once and kept for good is not blamed on the
    // checks that follow.
    const qint64 before = inUse();
    QVERIFY(check(QStringLiteral("u42"), r.info, 20, 200));
    const qint64 afterOne = inUse();
    for (int i = 0; i < 9; ++i)
        QVERIFY(check(QStringLiteral("u42"), r.info, 20, 200));
    const qint64 afterTen = inUse();
    // The request alone takes some 200 KiB.
    QVERIFY2(afterOne - before < 64 * 1024, qPrintable(QString::number(afterOne - before)));
    // Nine more checks share this allowance, about 7 KiB each, so even a small loss repeated per
    // check goes over it.
    QVERIFY2(afterTen - afterOne < 64 * 1024, qPrintable(QString::number(afterTen - afterOne)));
    CheckFile_Info left;
    QVERIFY(!board().GetInfo(QStringLiteral("u42"), left));
    QCOMPARE(checker.HeldRequests(), 0);
#endif
}
