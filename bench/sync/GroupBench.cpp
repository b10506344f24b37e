/*
 * Runs the group phases in child processes and prints their figures beside curl doing the same
 * transfers or listings. Each phase starts a dev service, hands the child its settings as bare
 * arguments and reads named values back from its output. The values gather in Figures over the
 * runs: a failed run of the engine adds a failure and no times, while curl is judged on its own.
 * In the quiet phase a first child prepares a folder that the measured children then share.
 */
#include "GroupBench.h"

#include <QDir>
#include <QFileInfo>

namespace syncbench {

namespace {

const char* const kGoalTransfer = "goal < 60 s";

bool wantsGroup(const Options& o, const QString& phase)
{
    // "group" stands for all three phases, a phase's own name for that one: with only group-up
    // chosen, the down and idle phases are skipped. An empty choice runs nothing here.
    return o.only.contains(QStringLiteral("group")) || o.only.contains(phase);
}

QStringList engineArgs(const QString& phase, const ServiceInfo& info, const QString& infoFile,
                       const QString& spaceFile, const QString& dir, const Options& o)
{
    Q_UNUSED(info);
    // The values carry no names, so their order alone tells the child what each one is. The last
    // is 1 when the group's files are to be queued with the choice.
    return {phase,
            infoFile,
            spaceFile,
            dir,
            QString::number(o.cycles),
            QString::number(o.idleSeconds),
            QStringLiteral("0"),
            o.groupQueue ? QStringLiteral("1") : QStringLiteral("0")};
}

// One space's curl reference of a first sync down: seconds, or -1.
double curlDownSeconds(const QList<SpaceItem>& space, const QString& dir, const QString& scratch, int want,
                       long* peakKiB)
{
    const bench::SpawnedRun c = curlDownloads(space, dir, scratch);
    const int got = filesOnDisk(dir);
    // Removed whatever the outcome, and only after the count, so the next run starts from an empty
    // folder and fetches everything again.
    QDir(dir).removeRecursively();
    // A short result is a failure even when curl ended well: 9,999 files of 10,000 wanted gives
    // -1, since the time for less work is no reference. The peak memory is raised only by runs
    // that pass here.
    if (!c.ok || got != want)
        return -1;
    *peakKiB = qMax(*peakKiB, c.peakKiB);
    return c.ns / 1e9;
}

int fileCount(const QList<SpaceItem>& space)
{
    int n = 0;
    for (const SpaceItem& i : space)
        n += i.folder ? 0 : 1;
    return n;
}

// Measures first syncs down against one service that stays up for every run. In each run the
// engine child fetches both spaces at once, its folder is removed, and curl then fetches the
// group's files and after them the personal ones.
void groupDown(const QString& work, const Options& o)
{
    const QString dir = work + QStringLiteral("/group-down");
    QDir().mkpath(dir);
    ServiceProcess svc;
    if (!svc.start(SpaceSpec{QStringLiteral("small"), o.files, 0, o.files}, dir)) {
        out << "  dev service did not start" << Qt::endl;
        return;
    }
    QList<SpaceItem> personal, group;
    readSpaceFile(svc.spaceFile(), personal);
    readSpaceFile(svc.groupSpaceFile(), group);
    const int personalFiles = fileCount(personal);
    const int groupFiles = fileCount(group);
    out << "group and personal: " << groupFiles << " small files in a group space beside " << personalFiles
        << " in the personal space; first sync down of both at once (load average " << loadText() << ")"
        << (o.groupQueue ? "; the group's files queued with its choice" : "") << Qt::endl;

    Figures groupS, personalS, curlGroup, curlPersonal, settled, groupAfter, personalReport, firstCycles, cpu, memory;
    QMap<QString, int> requests;
    for (int r = 0; r < o.runs; ++r) {
        const QString runDir = dir + QStringLiteral("/run%1").arg(r);
        // Curl's requests later in the run go to the same service. Reading the counters right
        // before and right after the child keeps those out: a kind at 500 before and 1,700 after
        // adds 1,200.
        const QMap<QString, int> before = svc.counts();
        const bench::SpawnedRun e =
            runEngine(engineArgs(QStringLiteral("group-down"), svc.info(), svc.infoFile(), svc.spaceFile(), runDir, o),
                      runDir, o);
        const QMap<QString, int> after = svc.counts();
        // A kind of request first seen in this run is missing from before and counts from 0.
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            requests[it.key()] += it.value() - before.value(it.key());
        QDir(runDir).removeRecursively();
        // The references, right after, against the same service.
        const double cg = curlDownSeconds(group, dir + QStringLiteral("/curl-group"), dir, groupFiles, &curlGroup.peakKiB);
        const double cp =
            curlDownSeconds(personal, dir + QStringLiteral("/curl-personal"), dir, personalFiles, &curlPersonal.peakKiB);
        if (cg > 0)
            curlGroup.values.push_back(cg);
        else
            ++curlGroup.failures;
        if (cp > 0)
            curlPersonal.values.push_back(cp);
        else
            ++curlPersonal.failures;
        const double gMs = valueOf(e.out, QStringLiteral("GROUPMS"));
        // The personal figure up to its last file in place, as in
        // small-down (report 4 follows a fixed delay later, printed apart).
        const double pMs = valueOf(e.out, QStringLiteral("PERSONALLASTFILEMS"));
        // A run counts only when the child ended well, both times are above zero and both spaces
        // hold exactly the files expected. One process did both, so a shortfall in either space
        // fails both rows.
        if (!e.ok || gMs <= 0 || pMs <= 0 || valueOf(e.out, QStringLiteral("GROUPFILES"), 0) != groupFiles
            || valueOf(e.out, QStringLiteral("PERSONALFILES"), 0) != personalFiles) {
            ++groupS.failures;
            ++personalS.failures;
            out << "  engine run " << r + 1 << " failed: " << QString::fromUtf8(e.out).simplified().right(600)
                << Qt::endl;
            continue;
        }
        groupS.values.push_back(gMs / 1000.0);
        personalS.values.push_back(pMs / 1000.0);
        // Curl and engine are paired within the run: 90 s for curl and 45 s for the engine gives
        // 2. Without a valid reference the time is kept and only the ratio is left out.
        if (cg > 0)
            groupS.ratio.push_back(cg / (gMs / 1000.0));
        if (cp > 0)
            personalS.ratio.push_back(cp / (pMs / 1000.0));
        // Both engines share one process, so its peak cannot be split and stands in both rows.
        groupS.peakKiB = personalS.peakKiB = qMax(groupS.peakKiB, e.peakKiB);
        settled.values.push_back(valueOf(e.out, QStringLiteral("GROUPSETTLEDMS")) / 1000.0);
        // The part of the group's time after the re-selection: 32,000 ms in all with 12,000 ms
        // settled gives 20 s.
        groupAfter.values.push_back((gMs - valueOf(e.out, QStringLiteral("GROUPSETTLEDMS"))) / 1000.0);
        personalReport.values.push_back(valueOf(e.out, QStringLiteral("PERSONALMS")) / 1000.0);
        firstCycles.values.push_back(valueOf(e.out, QStringLiteral("GROUPCYCLES")));
        cpu.values.push_back(valueOf(e.out, QStringLiteral("CPU")));
        memory.values.push_back(valueOf(e.out, QStringLiteral("HWMKIB")) / 1024.0);
    }
    printHeader();
    printRow(QStringLiteral("group space, choice to the last file"), groupS, "s", true);
    printRow(QStringLiteral("curl, the group's files one by one"), curlGroup, "s", false);
    printRow(QStringLiteral("personal space, command 12 to the last file"), personalS, "s", true);
    printRow(QStringLiteral("curl, the personal files one by one"), curlPersonal, "s", false);
    printRow(QStringLiteral("group: re-selection settled (fixed wait)"), settled, "s", false);
    printRow(QStringLiteral("group: settled to the last file"), groupAfter, "s", false);
    printRow(QStringLiteral("personal: command 12 to report 4"), personalReport, "s", false);
    printRow(QStringLiteral("group: cycles to bring its files"), firstCycles, "", false);
    printRow(QStringLiteral("process: CPU seconds, both spaces"), cpu, "s", false);
    printRow(QStringLiteral("process: peak memory"), memory, "MiB", false);
    out << "  x ref: curl's time / the engine's (above 1: the engine is faster); " << kGoalTransfer
        << " each" << Qt::endl;
    // The map already holds differences, so the counts to start from are empty.
    printRequests(QMap<QString, int>(), requests, o.runs);
    svc.stop();
}

// Measures first syncs up. Every run has an empty service of its own, because files uploaded once
// would be there already the next time, and curl gets a second empty one for the same reason. The
// files in srcDir are made once, for curl.
void groupUp(const QString& work, const Options& o)
{
    const QString dir = work + QStringLiteral("/group-up");
    QDir().mkpath(dir);
    const QList<SpaceItem> files = generatedFiles(SpaceSpec{QStringLiteral("small"), o.files, 0, -1});
    const QString listFile = dir + QStringLiteral("/local.tsv");
    // The child reads this list and writes the same names, sizes and fill bytes into both of its
    // sync folders.
    writeSpaceFile(listFile, files);
    const QString srcDir = dir + QStringLiteral("/src");
    qint64 totalBytes = 0;
    for (const SpaceItem& f : files) {
        const QString path = srcDir + QLatin1Char('/') + f.path;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(int(f.size), f.fill));
        totalBytes += f.size;
    }
    out << "group and personal: " << files.size() << " small files written into the group folder and as many into "
        << "the personal folder (" << totalBytes / 1024 << " KiB each); first sync up of both at once (load average "
        << loadText() << ")" << Qt::endl;

    Figures groupS, personalS, curlGroup, curlPersonal, groupCycles, personalCycles, groupRecorded, cpu, memory;
    QMap<QString, int> requests;
    const SpaceSpec empty{QStringLiteral("empty"), 0, 0, 0};
    for (int r = 0; r < o.runs; ++r) {
        const QString runDir = dir + QStringLiteral("/run%1").arg(r);
        QDir().mkpath(runDir);
        ServiceProcess svc;
        if (!svc.start(empty, runDir)) {
            out << "  dev service did not start" << Qt::endl;
            return;
        }
        const bench::SpawnedRun e =
            runEngine(engineArgs(QStringLiteral("group-up"), svc.info(), svc.infoFile(), listFile, runDir, o), runDir, o);
        const QMap<QString, int> counts = svc.counts();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            requests[it.key()] += it.value();
        int groupOn = 0, personalOn = 0;
        qint64 groupBytes = 0, personalBytes = 0;
        // Files and bytes are asked of the service rather than taken from the child's word; a file
        // that arrived cut short leaves the count right and the bytes too low.
        svc.groupTree(&groupOn, &groupBytes);
        svc.tree(&personalOn, &personalBytes);
        svc.stop();
        // Comes between the stop of one service and the start of the next in the same run folder,
        // so the reference does not begin with what this run left there.
        QDir(runDir + QStringLiteral("/root")).removeRecursively();

        // The references: each space's files by curl, on a fresh service.
        ServiceProcess ref;
        ref.start(empty, runDir);
        const bench::SpawnedRun cg = curlUploads(ref.info(), files, srcDir, runDir, true, ref.info().groupSpace);
        const bench::SpawnedRun cp = curlUploads(ref.info(), files, srcDir, runDir, true, 0);
        int refGroupOn = 0, refPersonalOn = 0;
        qint64 ignored = 0;
        ref.groupTree(&refGroupOn, &ignored);
        ref.tree(&refPersonalOn, &ignored);
        ref.stop();
        const double cgS = cg.ok && refGroupOn == files.size() ? cg.ns / 1e9 : -1;
        const double cpS = cp.ok && refPersonalOn == files.size() ? cp.ns / 1e9 : -1;
        if (cgS > 0) {
            curlGroup.values.push_back(cgS);
            curlGroup.peakKiB = qMax(curlGroup.peakKiB, cg.peakKiB);
        } else {
            ++curlGroup.failures;
        }
        if (cpS > 0) {
            curlPersonal.values.push_back(cpS);
            curlPersonal.peakKiB = qMax(curlPersonal.peakKiB, cp.peakKiB);
        } else {
            ++curlPersonal.failures;
        }
        const double gMs = valueOf(e.out, QStringLiteral("GROUPMS"));
        const double pMs = valueOf(e.out, QStringLiteral("PERSONALMS"));
        // Stricter than the check in groupDown: the bytes must match as well as the files, in both
        // spaces.
        if (!e.ok || gMs <= 0 || pMs <= 0 || groupOn != files.size() || personalOn != files.size()
            || groupBytes != totalBytes || personalBytes != totalBytes) {
            ++groupS.failures;
            ++personalS.failures;
            out << "  engine run " << r + 1 << " failed (" << groupOn << " group files, " << personalOn
                << " personal files on the service): " << QString::fromUtf8(e.out).simplified().right(600) << Qt::endl;
            continue;
        }
        groupS.values.push_back(gMs / 1000.0);
        personalS.values.push_back(pMs / 1000.0);
        if (cgS > 0)
            groupS.ratio.push_back(cgS / (gMs / 1000.0));
        if (cpS > 0)
            personalS.ratio.push_back(cpS / (pMs / 1000.0));
        groupS.peakKiB = personalS.peakKiB = qMax(groupS.peakKiB, e.peakKiB);
        groupCycles.values.push_back(valueOf(e.out, QStringLiteral("GROUPCYCLES")));
        personalCycles.values.push_back(valueOf(e.out, QStringLiteral("PERSONALCYCLES")));
        groupRecorded.values.push_back(valueOf(e.out, QStringLiteral("GROUPRECORDEDMS")) / 1000.0);
        cpu.values.push_back(valueOf(e.out, QStringLiteral("CPU")));
        memory.values.push_back(valueOf(e.out, QStringLiteral("HWMKIB")) / 1024.0);
    }
    printHeader();
    printRow(QStringLiteral("group space, writes to all on the service"), groupS, "s", true);
    printRow(QStringLiteral("curl PUT + completion, group, one by one"), curlGroup, "s", false);
    printRow(QStringLiteral("personal space, the same"), personalS, "s", true);
    printRow(QStringLiteral("curl PUT + completion, personal"), curlPersonal, "s", false);
    printRow(QStringLiteral("group: writes to every report recorded"), groupRecorded, "s", false);
    printRow(QStringLiteral("group: cycles ended"), groupCycles, "", false);
    printRow(QStringLiteral("personal: cycles ended"), personalCycles, "", false);
    printRow(QStringLiteral("process: CPU seconds, writes to the end"), cpu, "s", false);
    printRow(QStringLiteral("process: peak memory"), memory, "MiB", false);
    out << "  x ref: curl's time / the engine's (above 1: the engine is faster); " << kGoalTransfer << " each"
        << Qt::endl;
    printRequests(QMap<QString, int>(), requests, o.runs);
    // Kept until here because every run's reference uploads the same files again.
    QDir(srcDir).removeRecursively();
}

// Collects one case over all its runs. The cycle figures get a value per cycle, but cpu, rss and
// hwm one per run: 3 runs of 20 cycles give 60 group values and 3 of cpu. Failed engine runs are
// counted in group alone.
struct QuietFigures
{
    Figures group, personal, both, curlGroup, cpu, rss, hwm;
};

// Measures a prepared account. All runs work in the same dir, since the files and records written
// by group-prepare lie there; clearing it between runs would leave nothing tracked.
void quietRuns(const QString& dir, ServiceProcess& svc, const Options& o, QuietFigures& f)
{
    for (int r = 0; r < o.runs; ++r) {
        const bench::SpawnedRun e = runEngine(
            engineArgs(QStringLiteral("group-idle"), svc.info(), svc.infoFile(), svc.spaceFile(), dir, o), dir, o);
        const QStringList g = valuesOf(e.out, QStringLiteral("GCYCLEMS"));
        const QStringList p = valuesOf(e.out, QStringLiteral("PCYCLEMS"));
        const QStringList b = valuesOf(e.out, QStringLiteral("BOTHCYCLEMS"));
        // The child ends well even after a cycle that timed out or did not reach its end, and says
        // ERROR instead, so that line is looked for too. The two lists must have one length
        // because they are paired by index below.
        if (!e.ok || !valuesOf(e.out, QStringLiteral("ERROR")).isEmpty() || g.isEmpty() || p.size() != g.size()) {
            ++f.group.failures;
            out << "  engine run " << r + 1 << " failed: " << QString::fromUtf8(e.out).simplified().right(600)
                << Qt::endl;
            continue;
        }
        // Each group cycle beside the personal engine's quiet cycle of the
        // same round and curl's two listings of the group.
        for (int i = 0; i < g.size(); ++i) {
            const double gms = g.at(i).toDouble();
            const double pms = p.at(i).toDouble();
            f.group.values.push_back(gms);
            // A personal cycle of 40 ms beside a group cycle of 50 ms gives 0.8.
            f.group.ratio.push_back(pms / gms);
            f.personal.values.push_back(pms);
            if (i < b.size())
                f.both.values.push_back(b.at(i).toDouble());
            // One reference for each measured cycle, taken after the child has ended, so the
            // listings do not disturb its cycles.
            const double ref = curlListings(svc.info(), dir, true);
            if (ref > 0)
                f.curlGroup.values.push_back(ref);
            else
                ++f.curlGroup.failures;
        }
        f.cpu.values.push_back(valueOf(e.out, QStringLiteral("IDLECPU")));
        f.rss.values.push_back(valueOf(e.out, QStringLiteral("RSSKIB")) / 1024.0);
        f.hwm.values.push_back(valueOf(e.out, QStringLiteral("HWMKIB")) / 1024.0);
        // Changes in the idle window mean its CPU figure includes work on them. The run is kept
        // and only noted.
        if (valueOf(e.out, QStringLiteral("WATCHERCHANGES"), 0) > 0)
            out << "  the watchers reported changes in run " << r + 1 << Qt::endl;
        // Without the timers the idle CPU would look lower than it is in use. A missing line reads
        // as empty and gives the note too.
        if (valuesOf(e.out, QStringLiteral("CYCLETIMERS")).value(0) != QLatin1String("on"))
            out << "  a cycle timer was not running in run " << r + 1 << Qt::endl;
    }
}

// Runs the tracked and the empty case one after the other, each with a folder and a service of its
// own. A service that does not start ends the phase; accounts that cannot be prepared skip only
// their case.
void groupQuiet(const QString& work, const Options& o)
{
    const int half = o.tracked / 2;
    out << "group and personal: " << o.tracked << " tracked files (" << half << " in each space): quiet cycles, then "
        << o.idleSeconds << " s idle with both engines and both watchers (load average " << loadText() << ")"
        << Qt::endl;
    struct Case
    {
        SpaceSpec spec;
        QString label;
    };
    const QList<Case> cases{{{QStringLiteral("tracked"), half, 0, half}, QString::number(o.tracked) + " tracked"},
                            {{QStringLiteral("empty"), 0, 0, 0}, QStringLiteral("nothing tracked")}};
    for (const Case& c : cases) {
        const QString dir = work + QStringLiteral("/group-idle-") + c.spec.kind;
        QDir().mkpath(dir);
        ServiceProcess svc;
        if (!svc.start(c.spec, dir)) {
            out << "  dev service did not start" << Qt::endl;
            return;
        }
        // Preparing is a process of its own, so writing the files and records adds nothing to the
        // CPU time and peak memory of the measured runs.
        const bench::SpawnedRun prep = runEngine(
            engineArgs(QStringLiteral("group-prepare"), svc.info(), svc.infoFile(), svc.spaceFile(), dir, o), dir, o);
        if (!prep.ok) {
            out << "  " << c.label << ": the accounts were not prepared: "
                << QString::fromUtf8(prep.out).simplified().right(600) << Qt::endl;
            continue;
        }
        out << "  " << c.label << ": prepared (files " << valueOf(prep.out, QStringLiteral("FILESMS")) / 1000.0
            << " s, records " << valueOf(prep.out, QStringLiteral("RECORDSMS")) / 1000.0 << " s)" << Qt::endl;
        QuietFigures f;
        quietRuns(dir, svc, o, f);
        printHeader();
        printRow(c.label + QStringLiteral(": group quiet cycle"), f.group, "ms", true);
        printRow(QStringLiteral("personal quiet cycle, same process"), f.personal, "ms", false);
        printRow(QStringLiteral("both quiet cycles at once"), f.both, "ms", false);
        printRow(QStringLiteral("curl, the group's two listings"), f.curlGroup, "ms", false);
        printRow(c.label + QStringLiteral(": idle CPU"), f.cpu, "% core", false);
        printRow(c.label + QStringLiteral(": memory"), f.rss, "MiB", false);
        printRow(c.label + QStringLiteral(": peak memory"), f.hwm, "MiB", false);
        svc.stop();
    }
    out << "  x ref: the personal cycle's time / the group's; goals: a cycle < 1000 ms, idle < 2 % of a core, "
        << "memory < 150 MiB" << Qt::endl;
}

} // namespace

// The phases share no state: each starts its own service in its own subfolder of work, so any
// choice of them can run.
void benchGroup(const QString& work, const Options& o)
{
    if (wantsGroup(o, QStringLiteral("group-down")))
        groupDown(work, o);
    if (wantsGroup(o, QStringLiteral("group-up")))
        groupUp(work, o);
    if (wantsGroup(o, QStringLiteral("group-idle")))
        groupQuiet(work, o);
}

} // namespace syncbench
