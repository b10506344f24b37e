// The scenarios of two-way personal sync: first syncs, every single change on
// either side, the same item changed on both sides, folder moves against
// changes inside them, case-only renames, awkward names, empty files and
// folders, and a file replaced by a folder of its name.

#include "SyncScenario.h"

namespace {

using E = SyncEdit;
using Start = SyncScenario::Start;

// The tree most scenarios start from, on both sides.
const QString kBase = QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta");

// Builds a scenario that starts from kBase. The service's edits come before the local ones and
// both lists have the same type, so swapped arguments compile and test the other direction. One
// expected tree stands for both sides. Conflicts and recycled entries are written as
// "name=content" without the folder (A/b.txt becomes "b.txt=beta"); left out, they stay empty and
// the scenario expects nothing set aside.
SyncScenario row(const QString& name, const QList<SyncEdit>& service, const QList<SyncEdit>& local,
                 const QString& expected, const QStringList& conflicts = {}, const QStringList& recycled = {})
{
    // The fields not assigned here keep the struct's defaults; starting(), knownGap() and
    // firstSyncs() fill them in afterwards.
    SyncScenario s;
    s.name = name;
    s.seed = kBase;
    s.service = service;
    s.local = local;
    s.expected = expected;
    s.conflicts = conflicts;
    s.recycled = recycled;
    return s;
}

// Attaches the reason to a finished row and changes nothing else. The row's expected tree still
// states the wanted end, not the one the gap leads to: the empty local file is listed as B/e.txt=
// there.
SyncScenario knownGap(const QString& why, SyncScenario s)
{
    s.knownGap = why;
    return s;
}

// Has to wrap row(), not the other way round, because row() sets the seed to kBase and this
// replaces it. The expected tree is not derived from the seed, so a changed seed needs its
// expected text changed by hand.
SyncScenario starting(Start start, const QString& seed, SyncScenario s)
{
    s.start = start;
    s.seed = seed;
    return s;
}

// Scenarios without any edits: what has to move follows from the starting content alone. As kBase
// is not the seed here, each expected tree is written out in full.
QList<SyncScenario> firstSyncs()
{
    // The chosen location already holds files: the same one is taken as it
    // is, a different copy of a service file goes to the conflict folder,
    // and what only the folder has goes up.
    SyncScenario bothWays =
        starting(Start::ServiceOnly, QStringLiteral("S/s.txt=server, S/same.txt=same, S/diff.txt=server copy"),
                 row(QStringLiteral("first sync both ways"), {}, {},
                     QStringLiteral("S/s.txt=server, S/same.txt=same, S/diff.txt=server copy, S/mine.txt=mine, "
                                    "L/l.txt=local, L/空/"),
                     { QStringLiteral("diff.txt=my copy") }));
    // Neither row() nor starting() takes a local seed, so it is set on the finished scenario.
    // Compared with the service's seed it lacks S/s.txt, which must come down, and adds S/mine.txt
    // and the folder L, which must go up. S/diff.txt exists on both sides with different content:
    // the tree keeps "server copy" and the conflict list gets "diff.txt=my copy".
    bothWays.localSeed
        = QStringLiteral("S/same.txt=same, S/diff.txt=my copy, S/mine.txt=mine, L/l.txt=local, L/空/");
    // A folder that holds something need not be listed: the seed "L/, L/M/N/" is expected back as
    // "L/M/N/" alone. The first sync down includes an empty file, e.txt; the local seeds hold
    // none, and an empty file going up has its own row in namesAndShapes().
    return {
        starting(Start::ServiceOnly,
                 QStringLiteral("A/a.txt=alpha, A/B/, e.txt=, 文件夹/说明.txt=中文内容, 文件夹/空/"),
                 row(QStringLiteral("first sync down"), {}, {},
                     QStringLiteral("A/a.txt=alpha, A/B/, e.txt=, 文件夹/说明.txt=中文内容, 文件夹/空/"))),
        starting(Start::LocalOnly, QStringLiteral("L/, L/M/N/, 空 夹/"),
                 row(QStringLiteral("first sync up: folders"), {}, {}, QStringLiteral("L/M/N/, 空 夹/"))),
        starting(Start::LocalOnly, QStringLiteral("L/l.txt=local, top.txt=top, L/M/m.txt=m"),
                 row(QStringLiteral("first sync up: files"), {}, {},
                     QStringLiteral("L/l.txt=local, top.txt=top, L/M/m.txt=m"))),
        bothWays,
    };
}

// Only the service is edited, so the local folder has to follow. What a service deletion takes
// away locally is expected in the recycle folder, one entry per file: deleting C gives c.txt and
// d.txt, but no entry for C or D. Edits, renames and moves expect nothing there.
QList<SyncScenario> serviceChanges()
{
    // Edits are listed in the order they build on each other, each with the path valid at that
    // moment: after A/a.txt moves to C/D, the rename names C/D/a.txt. rename takes a bare new
    // name, move a target folder. A swap needs a third name: a becomes t, b becomes a, t becomes
    // b, so a.txt ends with beta and b.txt with alpha.
    return {
        row(QStringLiteral("service: new file"), { E::write("B/n.txt", "new") }, {},
            kBase + QStringLiteral(", B/n.txt=new")),
        row(QStringLiteral("service: edit file"), { E::write("A/a.txt", "alpha two") }, {},
            QStringLiteral("A/a.txt=alpha two, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("service: delete file"), { E::remove("A/b.txt") }, {},
            QStringLiteral("A/a.txt=alpha, B/, C/c.txt=gamma, C/D/d.txt=delta"), {}, { QStringLiteral("b.txt=beta") }),
        row(QStringLiteral("service: rename file"), { E::rename("A/a.txt", "a2.txt") }, {},
            QStringLiteral("A/a2.txt=alpha, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("service: move file"), { E::move("A/a.txt", "B") }, {},
            QStringLiteral("A/b.txt=beta, B/a.txt=alpha, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("service: move and rename file"),
            { E::move("A/a.txt", "C/D"), E::rename("C/D/a.txt", "x.txt") }, {},
            QStringLiteral("A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta, C/D/x.txt=alpha")),
        row(QStringLiteral("service: new folders"), { E::mkdir("B/N"), E::mkdir("B/N/M") }, {},
            kBase + QStringLiteral(", B/N/M/")),
        row(QStringLiteral("service: rename folder"), { E::rename("C", "C2") }, {},
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/, C2/c.txt=gamma, C2/D/d.txt=delta")),
        row(QStringLiteral("service: move folder"), { E::move("C", "B") }, {},
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/c.txt=gamma, B/C/D/d.txt=delta")),
        row(QStringLiteral("service: delete folder"), { E::remove("C") }, {},
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/"), {},
            { QStringLiteral("c.txt=gamma"), QStringLiteral("d.txt=delta") }),
        row(QStringLiteral("service: swap two file names"),
            { E::rename("A/a.txt", "t.txt"), E::rename("A/b.txt", "a.txt"), E::rename("A/t.txt", "b.txt") }, {},
            QStringLiteral("A/a.txt=beta, A/b.txt=alpha, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("service: swap two folder names"),
            { E::rename("A", "T"), E::rename("C", "A"), E::rename("T", "C") }, {},
            QStringLiteral("C/a.txt=alpha, C/b.txt=beta, B/, A/c.txt=gamma, A/D/d.txt=delta")),
    };
}

// The same kinds of change made in the local folder, which the service has to take over. Unlike
// the service's deletions, local ones expect an empty recycle folder: "local: delete file" lists
// no b.txt=beta.
QList<SyncScenario> localChanges()
{
    // An empty folder needs its own entry, such as B/ in kBase. Once something is in it the entry
    // may stay or go: the new-file row keeps B/ beside B/n.txt, the move row has just B/a.txt.
    return {
        row(QStringLiteral("local: new file"), {}, { E::write("B/n.txt", "new") },
            kBase + QStringLiteral(", B/n.txt=new")),
        row(QStringLiteral("local: edit file"), {}, { E::write("A/a.txt", "alpha two") },
            QStringLiteral("A/a.txt=alpha two, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("local: delete file"), {}, { E::remove("A/b.txt") },
            QStringLiteral("A/a.txt=alpha, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("local: rename file"), {}, { E::rename("A/a.txt", "a2.txt") },
            QStringLiteral("A/a2.txt=alpha, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("local: move file"), {}, { E::move("A/a.txt", "B") },
            QStringLiteral("A/b.txt=beta, B/a.txt=alpha, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("local: new folders"), {}, { E::mkdir("B/N"), E::mkdir("B/N/M") },
            kBase + QStringLiteral(", B/N/M/")),
        row(QStringLiteral("local: rename folder"), {}, { E::rename("C", "C2") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/, C2/c.txt=gamma, C2/D/d.txt=delta")),
        row(QStringLiteral("local: move folder"), {}, { E::move("C", "B") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/c.txt=gamma, B/C/D/d.txt=delta")),
        row(QStringLiteral("local: delete folder"), {}, { E::remove("C") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/")),
    };
}

// Both sides change A/a.txt before they are in step again. Two different contents leave the
// service's in the tree and the local one in the conflict folder. A new name on one side and new
// content on the other do not exclude each other, so both survive and nothing is set aside.
QList<SyncScenario> bothSides()
{
    // Examples of the outcomes: a local rename to r.txt with a service edit ends as r.txt=service
    // edit, and the mirrored case as r.txt=local edit. A local deletion loses against a service
    // edit, so the file comes back. Deleted on both sides, it leaves no conflict and no recycled
    // entry.
    return {
        row(QStringLiteral("both: edit/edit"), { E::write("A/a.txt", "service edit") },
            { E::write("A/a.txt", "local edit") },
            QStringLiteral("A/a.txt=service edit, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta"),
            { QStringLiteral("a.txt=local edit") }),
        // Both sides made the same content: nothing to keep apart.
        row(QStringLiteral("both: the same edit on both sides"), { E::write("A/a.txt", "same edit") },
            { E::write("A/a.txt", "same edit") },
            QStringLiteral("A/a.txt=same edit, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        // The service's deletion wins; the local edit is kept as a conflict.
        row(QStringLiteral("both: local edit, service delete"), { E::remove("A/a.txt") },
            { E::write("A/a.txt", "local edit") }, QStringLiteral("A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta"),
            { QStringLiteral("a.txt=local edit") }),
        row(QStringLiteral("both: local delete, service edit"), { E::write("A/a.txt", "service edit") },
            { E::remove("A/a.txt") },
            QStringLiteral("A/a.txt=service edit, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        // The local name is sent after the service's rename came down: it wins.
        row(QStringLiteral("both: rename/rename"), { E::rename("A/a.txt", "s.txt") }, { E::rename("A/a.txt", "l.txt") },
            QStringLiteral("A/l.txt=alpha, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("both: local rename, service edit"), { E::write("A/a.txt", "service edit") },
            { E::rename("A/a.txt", "r.txt") },
            QStringLiteral("A/r.txt=service edit, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("both: service rename, local edit"), { E::rename("A/a.txt", "r.txt") },
            { E::write("A/a.txt", "local edit") },
            QStringLiteral("A/r.txt=local edit, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("both: delete/delete"), { E::remove("A/a.txt") }, { E::remove("A/a.txt") },
            QStringLiteral("A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
    };
}

// One side moves C into B while the other works inside C. The second side's edits still use the
// old paths under C/, but their results are expected under B/C/, so a change has to follow its
// item and not its path.
QList<SyncScenario> folderMovesAgainstContent()
{
    // Deletions inside the moved folder keep the rule of the single changes: the service's removal
    // of C/c.txt gives a recycled c.txt=gamma, the local removal of C/D/d.txt gives none. The
    // latter empties D, which therefore appears as B/C/D/.
    return {
        row(QStringLiteral("moves: local folder move, service edits inside"), { E::write("C/c.txt", "gamma two") },
            { E::move("C", "B") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/c.txt=gamma two, B/C/D/d.txt=delta")),
        row(QStringLiteral("moves: local folder move, service adds and deletes inside"),
            { E::write("C/D/n.txt", "new"), E::remove("C/c.txt") }, { E::move("C", "B") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/D/d.txt=delta, B/C/D/n.txt=new"), {},
            { QStringLiteral("c.txt=gamma") }),
        row(QStringLiteral("moves: service folder move, local renames and deletes inside"), { E::move("C", "B") },
            { E::rename("C/c.txt", "c2.txt"), E::remove("C/D/d.txt") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/c2.txt=gamma, B/C/D/")),
        row(QStringLiteral("moves: service folder move, local adds inside"), { E::move("C", "B") },
            { E::write("C/D/n.txt", "new here"), E::mkdir("C/N") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/c.txt=gamma, B/C/D/d.txt=delta, B/C/D/n.txt=new here, "
                           "B/C/N/")),
        row(QStringLiteral("moves: service folder move, local edits inside"), { E::move("C", "B") },
            { E::write("C/c.txt", "gamma local") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/C/c.txt=gamma local, B/C/D/d.txt=delta")),
    };
}

QList<SyncScenario> namesAndShapes()
{
    // Shared by the edit and the expected tree so that the two cannot drift apart. It goes in
    // through arg(), which replaces %1 only; the "50%/" in the same text has no digit after the
    // percent sign and stays. Names in these rows avoid the comma and the equals sign, which the
    // tree notation uses itself.
    const QString odd = QStringLiteral("名 字 100% \"q\" 'x' 😀.txt");
    // In the shape rows the removal has to come first, since the folder takes the same path as the
    // file. Replaced by the service, the old file is expected in the recycle folder as b.txt=beta;
    // replaced locally, it is not.
    return {
        row(QStringLiteral("case: service renames a file by case"), { E::rename("A/a.txt", "A.txt") }, {},
            QStringLiteral("A/A.txt=alpha, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("case: service renames a folder by case"), { E::rename("C", "c") }, {},
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/, c/c.txt=gamma, c/D/d.txt=delta")),
        row(QStringLiteral("case: local renames a file by case"), {}, { E::rename("A/a.txt", "A.txt") },
            QStringLiteral("A/A.txt=alpha, A/b.txt=beta, B/, C/c.txt=gamma, C/D/d.txt=delta")),
        row(QStringLiteral("case: local renames a folder by case"), {}, { E::rename("C", "c") },
            QStringLiteral("A/a.txt=alpha, A/b.txt=beta, B/, c/c.txt=gamma, c/D/d.txt=delta")),
        row(QStringLiteral("names: service side"),
            { E::write("B/with space.txt", "1"), E::write("B/100% done.txt", "2"), E::write("B/\"q\" 'x'.txt", "3"),
              E::write("B/表情 😀.txt", "4"), E::mkdir("B/文件 夹 %") },
            {},
            kBase
                + QStringLiteral(", B/with space.txt=1, B/100% done.txt=2, B/\"q\" 'x'.txt=3, B/表情 😀.txt=4, "
                                 "B/文件 夹 %/")),
        row(QStringLiteral("names: local renames"), {}, { E::rename("A/a.txt", odd), E::rename("C", "夹 '😀' 50%") },
            QStringLiteral("A/%1=alpha, A/b.txt=beta, B/, 夹 '😀' 50%/c.txt=gamma, 夹 '😀' 50%/D/d.txt=delta").arg(odd)),
        row(QStringLiteral("names: local new files"), {},
            { E::write("B/with space.txt", "1"), E::write("B/100% done.txt", "2"), E::write("B/\"q\" 'x'.txt", "3"),
              E::write("B/表情 😀.txt", "4") },
            kBase
                + QStringLiteral(", B/with space.txt=1, B/100% done.txt=2, B/\"q\" 'x'.txt=3, "
                                 "B/表情 😀.txt=4")),
        row(QStringLiteral("empty: service file and folder"), { E::write("B/e.txt", ""), E::mkdir("B/E") }, {},
            kBase + QStringLiteral(", B/e.txt=, B/E/")),
        row(QStringLiteral("empty: local folders"), {}, { E::mkdir("B/E"), E::mkdir("E2") },
            kBase + QStringLiteral(", B/E/, E2/")),
        knownGap(QStringLiteral("the uploader sends no empty file, so an empty local file never reaches the service"),
                 row(QStringLiteral("empty: local file"), {}, { E::write("B/e.txt", "") },
                     kBase + QStringLiteral(", B/e.txt="))),
        row(QStringLiteral("shape: service replaces a file by a folder of its name"),
            { E::remove("A/b.txt"), E::mkdir("A/b.txt"), E::write("A/b.txt/inner.txt", "inner") }, {},
            QStringLiteral("A/a.txt=alpha, A/b.txt/inner.txt=inner, B/, C/c.txt=gamma, C/D/d.txt=delta"), {},
            { QStringLiteral("b.txt=beta") }),
        // New folders go up before the deletions of files: the service still
        // holds the file when the folder arrives and gives it a free name,
        // which the next cycle takes back once the file is deleted there.
        row(QStringLiteral("shape: local replaces a file by a folder of its name"), {},
            { E::remove("A/b.txt"), E::mkdir("A/b.txt"), E::mkdir("A/b.txt/inner") },
            QStringLiteral("A/a.txt=alpha, A/b.txt/inner/, B/, C/c.txt=gamma, C/D/d.txt=delta")),
    };
}

} // namespace

// Builds the whole list anew on each call, group after group. Names must be unique across all
// groups, because byName() returns the first match. kBase is initialised at program start, so a
// static initialiser in another source file must not call this.
QList<SyncScenario> SyncScenarios::all()
{
    return firstSyncs() + serviceChanges() + localChanges() + bothSides() + folderMovesAgainstContent()
        + namesAndShapes();
}

// Compares the full name exactly, including case and the group prefix, as in "both: edit/edit".
SyncScenario SyncScenarios::byName(const QString& name)
{
    // The temporary list lives until the loop ends, and the match is returned as a copy, so
    // nothing refers to the list afterwards.
    for (const SyncScenario& s : all())
        if (s.name == name)
            return s;
    // An unknown name gives a default-built scenario and no error, so the caller has to tell it
    // from a real one.
    return SyncScenario();
}
