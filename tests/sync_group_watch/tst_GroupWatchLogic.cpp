/*
 * Checks the group watcher's decisions without a disk or a real clock. GroupSettleTable is fed
 * deletes and adds with made-up times and has to pair them into moves and renames, then settle
 * what is left in passes; GroupDirDiff has to turn an old set of names and a new listing into a
 * rename or a list of changes. Helpers write results as short text, so that a table row can state
 * input and outcome in a line each. A random test compares the settle pass with a slow, literal
 * model of its rule, and a last one settles a burst of 20000 adds.
 */
#include "tst_GroupWatchLogic.h"

#include "sync/group/GroupDirDiff.h"
#include "sync/group/GroupSettleTable.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
QString kindOf(FileObjectType t)
{
    return t == FileObject_Dir ? QStringLiteral("d") : QStringLiteral("f");
}

// Each kind shows the fields that matter for it: a move its two folders, a rename its two names.
// An unexpected kind becomes "other" and fails the comparison instead of passing unseen.
QString describe(qint64 t, const FileChangeMes& m)
{
    const QString k = kindOf(m.m_FileType);
    switch (m.m_FileChangeType) {
    case FileChange_Add:
        return QStringLiteral("%1: add %2 %3 in %4").arg(t).arg(k, m.m_strName, m.m_strDirPath);
    case FileChange_Delete:
        return QStringLiteral("%1: del %2 %3 in %4").arg(t).arg(k, m.m_strName, m.m_strDirPath);
    case FileChange_Move:
        return QStringLiteral("%1: move %2 %3 %4->%5").arg(t).arg(k, m.m_strName, m.m_strOldDirPath, m.m_strDirPath);
    case FileChange_Rename:
        return QStringLiteral("%1: rename %2 %3->%4 in %5").arg(t).arg(k, m.m_strOldName, m.m_strName, m.m_strDirPath);
    default:
        return QStringLiteral("%1: other").arg(t);
    }
}

// A diff as one line: "unchanged", "rename f a->b" or "changed -f:a +d:b".
QString describeDiff(const GroupDirDiff& d)
{
    // Gives for instance " +f:x.tmp(tmp)": sign, kind, name and a mark when the diff has flagged
    // the item as filtered.
    const auto item = [](const char* sign, const GroupDirDiff::Item& i) {
        return QStringLiteral(" %1%2:%3%4")
            .arg(QLatin1String(sign), i.m_bDir ? QStringLiteral("d") : QStringLiteral("f"), i.m_strName,
                 i.m_bFiltered ? QStringLiteral("(tmp)") : QString());
    };
    QString got;
    switch (d.m_shape) {
    case GroupDirDiff::Unchanged:
        got = QStringLiteral("unchanged");
        break;
    case GroupDirDiff::Renamed: {
        // A rename has three outcomes: told as a rename, told as an add of the new name, or
        // "quiet", which stands for the remaining case.
        const char* how = d.m_renameReport == GroupDirDiff::ReportRename  ? "rename"
                          : d.m_renameReport == GroupDirDiff::ReportAsAdd ? "add"
                                                                           : "quiet";
        got = QStringLiteral("%1 %2 %3->%4")
                  .arg(QLatin1String(how), d.m_to.m_bDir ? QStringLiteral("d") : QStringLiteral("f"),
                       d.m_from.m_strName, d.m_to.m_strName);
        break;
    }
    case GroupDirDiff::Changed:
        got = QStringLiteral("changed");
        // Deletes are written before adds, whatever the order in the listing, and the expected
        // texts rely on that.
        for (const auto& i : d.m_deleted)
            got += item("-", i);
        for (const auto& i : d.m_added)
            got += item("+", i);
        break;
    }
    return got;
}

// "B/" becomes a folder entry "B" and "a" a file entry "a". The order is kept.
QVector<GroupListEntry> listingOf(const QStringList& now)
{
    QVector<GroupListEntry> listing;
    for (const QString& n : now)
        listing.append(GroupListEntry{n.endsWith('/') ? n.chopped(1) : n, n.endsWith('/')});
    return listing;
}

// Runs a script such as "0 -f A x; 30 +f B x; 600 flush": at each time a
// file (f) or folder (d) named x is deleted (-) or added (+) in folder A, or
// both kinds are settled (files first). A fifth word is the item's identity
// on disk ("0 -f A x #7").
QStringList run(const QString& script)
{
    // A new table per script, so nothing waits over from another row.
    GroupSettleTable table;
    QStringList out;
    for (const QString& step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // simplified() drops the blank left after each ";", so " 30 +f B x" gives the four words
        // 30, +f, B and x.
        const QStringList w = step.simplified().split(QLatin1Char(' '));
        const qint64 t = w.at(0).toLongLong();
        if (w.at(1) == QLatin1String("flush")) {
            // Files that were deleted and made again come back apart from the reports, and only
            // the file pass asks for them. They are written after the file reports and before
            // those of the folders, which fixes the order within one flush time.
            QVector<PendingChangeInfo> replaced;
            for (const FileChangeMes& m : table.flush(FileObject_File, t, &replaced))
                out << describe(t, m);
            for (const PendingChangeInfo& p : replaced)
                out << QStringLiteral("%1: replaced f %2 in %3").arg(t).arg(p.m_strName, p.m_strDirPath);
            for (const FileChangeMes& m : table.flush(FileObject_Dir, t))
                out << describe(t, m);
            continue;
        }
        const bool add = w.at(1).startsWith(QLatin1Char('+'));
        const FileObjectType type = w.at(1).endsWith(QLatin1Char('d')) ? FileObject_Dir : FileObject_File;
        // Pairs are reported at once by this call, while unpaired changes wait for a flush.
        // value(4) gives an empty identity when the script has no fifth word.
        for (const FileChangeMes& m : table.noteChange(type, w.at(2), w.at(3), add, t, w.value(4)))
            out << describe(t, m);
    }
    return out;
}

// The settle rule read literally: each change, oldest first, cancels with
// the first later change of the other kind for the same item (same name, or
// same identity) at most cancelMs after it; else it is reported once older
// than reportAgeMs; else it waits. Returns the reports, then the replaced
// files, then what still waits.
QStringList settleByRule(QVector<PendingChangeInfo>& list, qint64 now, const GroupSettleWindows& w)
{
    QStringList out;
    QStringList replaced;
    // Marks changes already used up by a cancel, so each one takes part in one pair at most.
    QVector<bool> taken(list.size(), false);
    QVector<PendingChangeInfo> waiting;
    for (int i = 0; i < list.size(); ++i) {
        if (taken[i])
            continue;
        const PendingChangeInfo& a = list[i];
        int partner = -1;
        // Stops at the first match, which makes the partner the earliest fitting later change and
        // not the closest one in time.
        for (int j = i + 1; j < list.size() && partner < 0; ++j) {
            const PendingChangeInfo& b = list[j];
            // Two empty identities do not count as equal; without that test, any two changes
            // lacking one would match.
            const bool same = b.m_strName == a.m_strName || (!b.m_strTag.isEmpty() && b.m_strTag == a.m_strTag);
            const qint64 gap = b.m_nMsecs - a.m_nMsecs;
            // Both ends of the window are included. A negative gap, from a clock that stepped
            // back, is no match even though the change came later in the list.
            if (!taken[j] && b.m_nKind != a.m_nKind && same && gap >= 0 && gap <= w.cancelMs)
                partner = j;
        }
        if (partner >= 0) {
            taken[i] = taken[partner] = true;
            const PendingChangeInfo& b = list[partner];
            // Kind 2 is a delete, kind 1 an add. A delete followed by an add of the same name in
            // the same folder means the file may have new content, so it is noted as replaced.
            // Other cancelled pairs vanish without a trace.
            if (a.m_nKind == 2 && b.m_strName == a.m_strName && b.m_strDirPath == a.m_strDirPath)
                replaced << QStringLiteral("replaced %1/%2").arg(b.m_strDirPath, b.m_strName);
        } else if (now - a.m_nMsecs < 0 || now - a.m_nMsecs > w.reportAgeMs) {
            // Reached when the change is older than the report age, and also when its age is
            // negative: after a clock step back it is reported at once instead of waiting for time
            // to catch up. An age equal to the limit still waits.
            out << QStringLiteral("%1 %2/%3").arg(a.m_nKind == 1 ? "add" : "del", a.m_strDirPath, a.m_strName);
        } else {
            waiting.append(a);
        }
    }
    for (const PendingChangeInfo& p : waiting)
        replaced << QStringLiteral("waits %1/%2").arg(p.m_strDirPath, p.m_strName);
    // Hands the waiting changes back through the reference, so the next pass of the model starts
    // from them.
    list = waiting;
    return out + replaced;
}
} // namespace

// Three limits are probed. A delete and an add up to 200 ms apart give a move at once; a pair
// under 80 ms apart also cancels in the settle pass; a change left over is reported when older
// than 80 ms. Between 80 and 200 ms both happen, so the move is followed by a delete and an add.
void TestGroupWatchLogic::pairingAndSettle_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("moved, under 80 ms apart: one move only")
        << "0 -f A x; 30 +f B x; 600 flush" << QStringList{"30: move f x A->B"};
    QTest::newRow("moved, 80 to 200 ms apart: move, then delete and add")
        << "0 -f A x; 120 +f B x; 500 flush"
        << QStringList{"120: move f x A->B", "500: del f x in A", "500: add f x in B"};
    // The flush at 281 finds the add 81 ms old, the first millisecond at which it may be reported.
    QTest::newRow("200 ms is still a move") << "0 -f A x; 200 +f B x; 281 flush"
                                            << QStringList{"200: move f x A->B", "281: del f x in A", "281: add f x in B"};
    QTest::newRow("over 200 ms apart: delete and add, no move")
        << "0 -f A x; 201 +f B x; 500 flush" << QStringList{"500: del f x in A", "500: add f x in B"};
    QTest::newRow("folder moved") << "0 -d A x; 10 +d B x; 500 flush" << QStringList{"10: move d x A->B"};
    // The file comes first although the folder changed earlier, because a flush settles files
    // before folders.
    QTest::newRow("a folder and a file of one name never pair")
        << "0 -d A x; 10 +f B x; 500 flush" << QStringList{"500: add f x in B", "500: del d x in A"};
    QTest::newRow("two adds of one name never pair")
        << "0 +f A x; 10 +f B x; 500 flush" << QStringList{"500: add f x in A", "500: add f x in B"};
    // An add followed by a delete pairs as well, so the folder is named on both sides. The
    // cancelled pair leaves no replaced file, unlike the opposite order in the next row.
    QTest::newRow("created and removed at once: a move within its folder, nothing settled")
        << "0 +f A x; 50 -f A x; 500 flush" << QStringList{"50: move f x A->A"};
    QTest::newRow("deleted and there again at once: replaced, for a content check")
        << "0 -f A x; 40 +f A x; 500 flush" << QStringList{"40: move f x A->A", "500: replaced f x in A"};
    QTest::newRow("deleted and there again, 80 ms apart: no cancel")
        << "0 -f A x; 80 +f A x; 500 flush"
        << QStringList{"80: move f x A->A", "500: del f x in A", "500: add f x in A"};
    // At 50 and at 80 the add is not yet older than 80 ms; the pass at 81 reports it, and the one
    // at 600 has nothing left.
    QTest::newRow("reported by the first pass that finds it older than 80 ms")
        << "0 +f A x; 50 flush; 80 flush; 81 flush; 600 flush" << QStringList{"81: add f x in A"};
    QTest::newRow("every waiting partner makes a move of its own")
        << "0 -f A x; 10 -f B x; 20 +f C x" << QStringList{"20: move f x A->C", "20: move f x B->C"};
    // The add of x at 310 comes 310 ms after its delete, too late for a move. The add of y at 320
    // comes 20 ms after its delete and pairs.
    QTest::newRow("a stale candidate is dropped, the new one waits")
        << "0 -f A x; 300 -f B y; 310 +f C x; 320 +f D y"
        << QStringList{"320: move f y B->D"};
    // The shared identity #7 pairs the two despite their names. The move keeps the old name x in
    // the new folder, and the rename to y follows at the same time.
    QTest::newRow("moved and renamed, the same item: a move, then a rename there")
        << "0 -f A x #7; 30 +f B y #7; 600 flush" << QStringList{"30: move f x A->B", "30: rename f x->y in B"};
    QTest::newRow("renamed across two notifications of its folder: the rename alone")
        << "0 +d A y #7; 20 -d A x #7; 600 flush" << QStringList{"20: rename d x->y in A"};
    QTest::newRow("other names of other items never pair")
        << "0 -f A x #7; 30 +f B y #8; 600 flush" << QStringList{"600: del f x in A", "600: add f y in B"};
    QTest::newRow("other names without identities never pair")
        << "0 -f A x; 30 +f B y; 600 flush" << QStringList{"600: del f x in A", "600: add f y in B"};
    // The add is stamped 990 ms before the delete, so there is no move. At 20 the delete has an
    // age of -980 and is reported; the add is 10 ms old and waits for the pass at 600.
    QTest::newRow("a clock running backwards counts as past every window")
        << "1000 -f A x; 10 +f B x; 20 flush; 600 flush"
        << QStringList{"20: del f x in A", "600: add f x in B"};
    // The first delete uses up the add, for the move as well as for the cancel, so the second
    // finds no partner.
    QTest::newRow("an add cancels only the earliest later delete; the other is reported")
        << "0 +f A x; 10 -f A x; 20 -f A x; 600 flush" << QStringList{"10: move f x A->A", "600: del f x in A"};
    // The pair of y is complete before that of x, so its move comes first. The replaced files
    // follow the order of the deletes, which puts x before y.
    QTest::newRow("interleaved names settle apart, in the order they came")
        << "0 -f A x; 5 -f A y; 10 +f A y; 20 +f A x; 600 flush"
        << QStringList{"10: move f y A->A", "20: move f x A->A", "600: replaced f x in A", "600: replaced f y in A"};
    // At 100 the first add is 100 ms old and is reported, the second just 50 and stays.
    QTest::newRow("a change too young waits for the next pass, the older one is reported")
        << "0 +f A x; 50 +f A y; 100 flush; 200 flush" << QStringList{"100: add f x in A", "200: add f y in A"};
    // The pass at 50 must leave the add in the table, or the delete at 60 would have nothing to
    // cancel with.
    QTest::newRow("a waiting change still cancels with one that comes after a pass")
        << "0 +f A x; 50 flush; 60 -f A x; 600 flush" << QStringList{"60: move f x A->A"};
}

void TestGroupWatchLogic::pairingAndSettle()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    QCOMPARE(run(script), expected);
}

// The old state is names alone, so whether a vanished item was a folder is known only from the
// second column. One name gone and one come, both of the same kind, is read as a rename; other
// mixtures become deletes and adds.
void TestGroupWatchLogic::folderDiff_data()
{
    QTest::addColumn<QStringList>("old");     // snapshot names
    QTest::addColumn<QStringList>("oldDirs"); // those with a snapshot of their own
    QTest::addColumn<QStringList>("now");     // listing; a trailing "/" marks a folder
    QTest::addColumn<QString>("expected");

    // The listing comes in another order than the old names, which must not count as a change.
    QTest::newRow("nothing changed") << QStringList{"a", "B"} << QStringList{"B"} << QStringList{"B/", "a"}
                                     << "unchanged";
    QTest::newRow("file renamed") << QStringList{"a.txt"} << QStringList() << QStringList{"b.txt"}
                                  << "rename f a.txt->b.txt";
    QTest::newRow("folder renamed") << QStringList{"A", "z"} << QStringList{"A"} << QStringList{"B/", "z"}
                                    << "rename d A->B";
    QTest::newRow("renamed to a .tmp name") << QStringList{"a.txt"} << QStringList() << QStringList{"a.txt.tmp"}
                                            << "quiet f a.txt->a.txt.tmp";
    // The old name was filtered, so the engine has not heard of it and a rename would refer to
    // something unknown.
    QTest::newRow("renamed from a .tmp name: new to the engine")
        << QStringList{"dl.tmp"} << QStringList() << QStringList{"dl.bin"} << "add f dl.tmp->dl.bin";
    QTest::newRow("shortcut replaced by its file") << QStringList{"doc.lnk"} << QStringList() << QStringList{"doc"}
                                                   << "quiet f doc.lnk->doc";
    // With two names gone and two come, names alone cannot tell which became which.
    QTest::newRow("two renames at once: deletes and adds")
        << QStringList{"a", "b", "k"} << QStringList() << QStringList{"c", "d", "k"}
        << "changed -f:a -f:b +f:c +f:d";
    QTest::newRow("uneven batch") << QStringList{"a", "b"} << QStringList() << QStringList{"c"}
                                  << "changed -f:a -f:b +f:c";
    QTest::newRow("three files dropped in") << QStringList() << QStringList() << QStringList{"a", "b", "c"}
                                            << "changed +f:a +f:b +f:c";
    // The filtered file is still part of the diff but carries a mark, so the caller can tell it
    // from one to report.
    QTest::newRow("new .tmp file filtered, .TMP not")
        << QStringList() << QStringList() << QStringList{"x.tmp", "y.TMP"} << "changed +f:x.tmp(tmp) +f:y.TMP";
    QTest::newRow("a folder gone and a file come are no rename")
        << QStringList{"A"} << QStringList{"A"} << QStringList{"b"} << "changed -d:A +f:b";
    // "A" was not among the old folders, so its disappearance counts as that of a file.
    QTest::newRow("an entry never listed as a folder counts as a file")
        << QStringList{"A", "k"} << QStringList() << QStringList{"k"} << "changed -f:A";
    QTest::newRow("folder deleted") << QStringList{"A", "k"} << QStringList{"A"} << QStringList{"k"} << "changed -d:A";
}

void TestGroupWatchLogic::folderDiff()
{
    QFETCH(QStringList, old);
    QFETCH(QStringList, oldDirs);
    QFETCH(QStringList, now);
    QFETCH(QString, expected);
    QCOMPARE(describeDiff(GroupDirDiff::compare(old, oldDirs, listingOf(now))), expected);
}

// A name that stays but changes its kind is a delete and an add, when the
// old kind is known for certain (a folder with a snapshot, a watched file).
void TestGroupWatchLogic::folderDiffKindChange_data()
{
    QTest::addColumn<QStringList>("old");
    QTest::addColumn<QStringList>("oldDirs");
    QTest::addColumn<QStringList>("oldFiles");
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file replaced by a folder of its name")
        << QStringList{"b.txt", "k"} << QStringList() << QStringList{"b.txt", "k"} << QStringList{"b.txt/", "k"}
        << "changed -f:b.txt +d:b.txt";
    QTest::newRow("folder replaced by a file of its name")
        << QStringList{"B", "k"} << QStringList{"B"} << QStringList{"k"} << QStringList{"B", "k"}
        << "changed -d:B +f:B";
    // "B" is in neither list of known kinds, so its change into a folder cannot be proved and is
    // passed over.
    QTest::newRow("kind not known: no change") << QStringList{"B"} << QStringList() << QStringList()
                                               << QStringList{"B/"} << "unchanged";
    QTest::newRow("kind change beside a new file")
        << QStringList{"b.txt"} << QStringList() << QStringList{"b.txt"} << QStringList{"b.txt/", "c"}
        << "changed -f:b.txt +d:b.txt +f:c";
    // The filter applies to the file alone: the folder named "x.tmp" comes unmarked.
    QTest::newRow("a .tmp file replaced by a folder")
        << QStringList{"x.tmp"} << QStringList() << QStringList{"x.tmp"} << QStringList{"x.tmp/"}
        << "changed -f:x.tmp(tmp) +d:x.tmp";
}

void TestGroupWatchLogic::folderDiffKindChange()
{
    QFETCH(QStringList, old);
    QFETCH(QStringList, oldDirs);
    QFETCH(QStringList, oldFiles);
    QFETCH(QStringList, now);
    QFETCH(QString, expected);
    // The fourth argument names the old entries known to be files; the plain diff test leaves it
    // out.
    QCOMPARE(describeDiff(GroupDirDiff::compare(old, oldDirs, listingOf(now), oldFiles)), expected);
}

// Random bursts over a few names, folders and identities, with passes in
// between and now and then a clock step backwards: the settle pass gives the
// literal reading's reports, replaced files and waiting changes, in order.
void TestGroupWatchLogic::settleMatchesRule()
{
    // The table and the model get the same windows, left at their defaults.
    const GroupSettleWindows w;
    // So few names and folders make repeats frequent, and with them pairs, cancels and competing
    // partners.
    const QStringList names{"a", "b", "c"};
    const QStringList dirs{"A", "B"};
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    QRandomGenerator rng(45);
    for (int round = 0; round < 300; ++round) {
        GroupSettleTable table(w);
        QVector<PendingChangeInfo> model;
        qint64 t = 1000;
        for (int step = 0; step < 40; ++step) {
            const int dice = rng.bounded(20);
            // One step in twenty moves the clock back by up to 149 ms; the others move it on by 0
            // to 59.
            t += dice == 0 ? -rng.bounded(150) : rng.bounded(60);
            // Values 17 to 19, three steps in twenty, run a pass; the rest queue a change.
            if (dice >= 17) {
                QVector<PendingChangeInfo> replaced;
                QStringList got;
                for (const FileChangeMes& m : table.flush(FileObject_File, t, &replaced))
                    got << QStringLiteral("%1 %2/%3")
                               .arg(m.m_FileChangeType == FileChange_Add ? "add" : "del", m.m_strDirPath, m.m_strName);
                for (const PendingChangeInfo& p : replaced)
                    got << QStringLiteral("replaced %1/%2").arg(p.m_strDirPath, p.m_strName);
                // Shrinks the model to its waiting changes, so it has to run before the count and
                // the listing below. The text is built in the order the model returns: reports,
                // replaced files, waiting changes.
                const QStringList expected = settleByRule(model, t, w);
                QCOMPARE(table.pendingCount(FileObject_File), model.size());
                for (const PendingChangeInfo& p : model)
                    got << QStringLiteral("waits %1/%2").arg(p.m_strDirPath, p.m_strName);
                QCOMPARE(got, expected);
                continue;
            }
            // About a third of the changes get an identity, "0" to "2", so matches by name and by
            // identity mix. Values in braces are evaluated from left to right, which keeps the
            // random sequence defined.
            const PendingChangeInfo c{dirs.at(rng.bounded(dirs.size())), names.at(rng.bounded(names.size())), t,
                                      rng.bounded(2) ? 1 : 2,
                                      rng.bounded(3) == 0 ? QString::number(rng.bounded(3)) : QString()};
            // Queues the change without the move pairing of noteChange, so the settle rule is
            // tested alone.
            table.queuePending(FileObject_File, c.m_strDirPath, c.m_strName, c.m_nKind == 1, t, c.m_strTag);
            model.append(c);
        }
    }
}

// A first sync's burst: thousands of adds settle in one pass, each once, in
// the order they came; a delete among them cancels with the add of its name
// only.
void TestGroupWatchLogic::settleLargeBurst()
{
    GroupSettleTable table;
    const int n = 20000;
    // Makes 100 folders with 200 names each, every path once, stamped from 0 to 19 ms. Each name
    // recurs in all 100 folders, one after the other.
    for (int i = 0; i < n; ++i)
        table.queuePending(FileObject_File, QStringLiteral("D%1").arg(i % 100), QStringLiteral("f%1").arg(i / 100),
                           true, i / 1000);
    // "f3" in D0 is change number 300, stamped 0, so the delete comes 25 ms later and within the
    // cancel window. It is also the earliest add of that name, ahead of the 99 in other folders.
    table.queuePending(FileObject_File, QStringLiteral("D0"), QStringLiteral("f3"), false, 25);
    QVector<PendingChangeInfo> replaced;
    const QVector<FileChangeMes> out = table.flush(FileObject_File, 1000, &replaced);
    // At 1000 every change is at least 975 ms old, so nothing waits. Of 20000 adds one is
    // cancelled, and the delete disappears with it, leaving 19999.
    QCOMPARE(out.size(), n - 1);
    // The add came before the delete, so this is no replaced file.
    QVERIFY(replaced.isEmpty());
    QCOMPARE(table.pendingCount(FileObject_File), 0);
    QCOMPARE(out.first().m_strName, QStringLiteral("f0"));
    QCOMPARE(out.last().m_strDirPath, QStringLiteral("D99"));
    for (const FileChangeMes& m : out)
        QVERIFY(!(m.m_strDirPath == QLatin1String("D0") && m.m_strName == QLatin1String("f3")));
}
