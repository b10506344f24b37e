/*
 * Measures the whole client beside the sync engine alone, with both sides of the benchmark in one
 * program. The parent, benchClient, starts a dev service for each tracked count, prepares the
 * account once, then spawns this same executable as an engine child and as a client child.
 * runClientChild builds the real window, waits for its offline-change checks and prints "KEY
 * value" lines. The parent reads those lines back from the captured output into series and prints
 * a row for each. The checks run in another thread, so their ends reach the waiting main thread
 * through atomics set by a message handler.
 */
#include "SyncBenchClient.h"

#include "../common/SpawnedRun.h"
#include "../common/ProcessFigures.h"
#include "SyncBenchService.h"

#include "core/AccountInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "platform/LowDelaySockets.h"
#include "store/MyDatabase.h"
#include "ui/main/myWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace syncbench {

namespace {

using bench::cpuSeconds;
using bench::runFor;
using bench::statusKiB;

// ---- child ------------------------------------------------------------------

void say(const char* key, const QString& value)
{
    // Flushed line by line, so that what was said before a later failure still reaches the parent.
    std::printf("%s %s\n", key, qPrintable(value));
    std::fflush(stdout);
}

void say(const char* key, double value)
{
    say(key, QString::number(value, 'f', 3));
}

// The ends of the offline-change checks, seen in the checker's debug line
// (it runs in a thread of its own). Debug lines are off in the client, so
// the child turns on those of the checker's category alone and keeps them
// to itself: every other line goes on to the handler the client would have
// used, as the client would have sent it.
struct CheckMarks
{
    std::atomic<int> done{ 0 };
    // Nanoseconds on the clock below at the end of the first check; -1 until one has ended.
    std::atomic<qint64> firstNs{ -1 };
    QElapsedTimer clock;
    QtMessageHandler previous = nullptr;
};

// A function static, because a plain message handler has no object to carry its state.
CheckMarks& marks()
{
    static CheckMarks m;
    return m;
}

// Can be called from whichever thread logs, so it touches only the atomics and reads the clock,
// which is started before the window exists.
void markingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    CheckMarks& m = marks();
    if (context.category && std::strcmp(context.category, "zel.watch") == 0 && type == QtDebugMsg) {
        if (text.startsWith(QStringLiteral("离线检查完成"))) {
            // The exchange succeeds only while firstNs is still -1, so later checks leave the
            // first time alone. It comes before the count goes up: whoever sees done at 1 finds
            // the time already set.
            qint64 none = -1;
            m.firstNs.compare_exchange_strong(none, m.clock.nsecsElapsed());
            ++m.done;
        }
        return; // off in the client
    }
    if (m.previous)
        m.previous(type, context, text);
}

// Runs the event loop until n checks have ended (polled 10 times a second:
// only while waiting, never in the idle window).
bool waitForChecks(int n, int timeoutMs)
{
    // n is the total since the start of the process, not a number of further checks: after the
    // first check, waiting for one more means n = 2. The count is read again after the loop, so a
    // check that ends during the last 100 ms still counts.
    QElapsedTimer t;
    t.start();
    while (marks().done.load() < n && t.elapsed() < timeoutMs)
        runFor(100);
    return marks().done.load() >= n;
}

// The ERROR line is what hasError looks for in the parent; the result is the child's exit code.
int fail(const QString& why)
{
    say("ERROR", why);
    return 1;
}

// ---- parent -----------------------------------------------------------------

QTextStream out(stdout);

// The figures of one row over the runs. A failed run adds no value, so min, median and max cover
// the successful runs alone.
struct Series
{
    std::vector<double> values;
    int failures = 0;
};

void printRow(const QString& who, const Series& s, const char* unit)
{
    const bench::Stats st = bench::statsOf(s.values);
    // The widths match the heading benchClient prints: 52 columns for the name, then three numbers
    // right-aligned in 10.
    char line[320];
    std::snprintf(line, sizeof line, "  %-52s %10.1f %10.1f %10.1f %s", qPrintable(who), st.min, st.median, st.max,
                  unit);
    out << line;
    if (s.failures)
        out << "  FAILED " << s.failures;
    out << Qt::endl;
}

// The space after the key keeps a longer key with the same beginning from matching. With several
// matching lines the last one wins; without one the result is -1.
double valueOf(const QByteArray& text, const char* key)
{
    double v = -1;
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(QByteArray(key) + ' '))
            v = line.mid(int(qstrlen(key)) + 1).trimmed().toDouble();
    return v;
}

bool hasError(const QByteArray& text)
{
    // Only at the start of a line, so the word inside another line's text does not count.
    return text.startsWith("ERROR ") || text.contains("\nERROR ");
}

// A child of this program in the private folders of dir (HOME, XDG and the
// documents folder where the store keeps its database), with the settings.
bench::SpawnedRun spawnChild(const QStringList& args, const QString& dir, const QStringList& settings,
                             const QString& outName, const QStringList& wrap = {})
{
    QDir().mkpath(dir + QStringLiteral("/home/Documents"));
    // These change the parent's own environment, which the child inherits; every call sets the
    // folders anew for its dir.
    qputenv("HOME", QFile::encodeName(dir + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir + QStringLiteral("/home/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/home/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir + QStringLiteral("/home/.cache")));
    qputenv("ZELSYNC_DOCUMENTS_DIR", QFile::encodeName(dir + QStringLiteral("/home/Documents")));
    // Only the first '=' splits: "key=a=b" becomes ZELSYNC_KEY with the value "a=b".
    for (const QString& kv : settings)
        qputenv(QStringLiteral("ZELSYNC_%1").arg(kv.section(QLatin1Char('='), 0, 0).toUpper()).toUtf8(),
                kv.section(QLatin1Char('='), 1).toUtf8());
    // wrap stands before the program's path, so a wrapping command receives the program and its
    // arguments as its own.
    return bench::spawnAndMeasure(wrap + QStringList{ QCoreApplication::applicationFilePath() } + args,
                                  dir + QLatin1Char('/') + outName);
}

} // namespace

bool isClientChild(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], "--client") == 0;
}

int runClientChild(int argc, char** argv)
{
    // As the client's entry point does; without a display, the offscreen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    LowDelaySockets::enable();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 8)
        return fail(QStringLiteral("usage: --client info space workDir idleSeconds settleSeconds checks"));
    const QString infoFile = args.at(2);
    const QString workDir = args.at(4);
    // Text that is not a number converts to 0 and is raised to 1, so there is an idle window to
    // divide by and at least one check.
    const int idleSeconds = qMax(1, args.at(5).toInt());
    const int settleSeconds = qMax(1, args.at(6).toInt());
    const int checks = qMax(1, args.at(7).toInt());
    registerZelMetaTypes();
    ServiceInfo info;
    if (!readInfoFile(infoFile, info))
        return fail(QStringLiteral("no service info"));
    // Set before the window exists, so its sign-in already goes to the dev service.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), info.base);
    marks().previous = qInstallMessageHandler(&markingHandler);
    QLoggingCategory::setFilterRules(QStringLiteral("zel.watch.debug=true"));

    // The stored account the window signs in with by itself, its first
    // sync finished (the records were written by the prepare phase).
    {
        MyDatabase* db = MyDatabase::instance();
        if (!db->InitSchema())
            return fail(QStringLiteral("no database"));
        AccountInfo a;
        a.m_strUserNum = info.user;
        a.m_strUserName = info.userName;
        a.m_strName = info.name;
        a.m_strEmail = info.userName + QStringLiteral("@bench.invalid");
        a.m_nUserGroupId = int(info.group);
        a.m_strUserKey = info.user + QString::number(info.group);
        a.m_nUserType = info.userType;
        a.m_strXToken = info.access;
        a.m_strRefreshToken = info.refresh;
        a.m_bSyncPersonal = 1;
        // The account is only stored here, not made current: signing in is left to the window, as
        // part of what is measured.
        if (!db->SaveDefaultAccount(a, workDir + QStringLiteral("/root"), false, true, false)
            || !db->SaveInitState(InitState_FirstSyncDownloads, info.user, int(info.group)))
            return fail(QStringLiteral("account not stored"));
    }
    // Taken with the application and the database already up, so the difference to the later
    // figures is what the window and its workers add.
    const long rssBefore = statusKiB("VmRSS:");

    // Zero for both BUILTMS and CHECKMS. It must run before the window is made, since a check may
    // end at any time after that.
    marks().clock.start();
    auto window = std::make_unique<myWindow>();
    say("BUILTMS", marks().clock.nsecsElapsed() / 1e6);
    if (!window->IsBuilt())
        return fail(QStringLiteral("the window was not built"));
    if (!waitForChecks(1, 30 * 60 * 1000))
        return fail(QStringLiteral("no offline-change check ended"));
    // The time the handler noted, not the time the wait returned, so the 100 ms polling step does
    // not add to it.
    say("CHECKMS", marks().firstNs.load() / 1e6);
    runFor(settleSeconds * 1000);
    say("RSSBEFOREKIB", QString::number(rssBefore));
    // Read before the extra checks, which could raise the peak; HWMCHECKSKIB takes it again after
    // them.
    say("HWMKIB", QString::number(statusKiB("VmHWM:")));
    say("RSSKIB", QString::number(statusKiB("VmRSS:")));

    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(idleSeconds * 1000);
    // Percent of one core over the time really passed, as the event loop may overrun: 0.3 s of CPU
    // in 60 s gives 0.5.
    say("IDLECPU", 100.0 * (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9));

    // More checks of the same space, as the engine asks for them when the
    // choice of folders settles again.
    for (int n = 2; n <= checks; ++n) {
        // One at a time, each ended before the next is asked for. The check at sign-in was the
        // first, so checks = 5 sends four requests.
        emit window->sig_mySyncThread(SyncCmd_SelectionSettled);
        if (!waitForChecks(n, 30 * 60 * 1000))
            return fail(QStringLiteral("check %1 did not end").arg(n));
    }
    runFor(settleSeconds * 1000);
    say("CHECKS", QString::number(marks().done.load()));
    say("RSSCHECKSKIB", QString::number(statusKiB("VmRSS:")));
    say("HWMCHECKSKIB", QString::number(statusKiB("VmHWM:")));

    // The refresh at sign-in spent the tokens of the info file: the next
    // runs use the ones the client holds now.
    const AccountInfo now = MyDatabase::instance()->GetCurrentAccount();
    // Both tokens must be there, otherwise the file keeps its old pair.
    if (!now.m_strXToken.isEmpty() && !now.m_strRefreshToken.isEmpty()) {
        info.access = now.m_strXToken;
        info.refresh = now.m_strRefreshToken;
        writeInfoFile(infoFile, info);
    }
    // The figures are out; the workers' teardown is not measured.
    std::fflush(stdout);
    ::_exit(0);
}

void benchClient(const QString& work, const ClientBenchOptions& o)
{
    out << "the client as it runs (window, watcher, engine, offline-change check), beside the engine alone: "
        << o.settleSeconds << " s settle, " << o.idleSeconds << " s idle, " << o.checks << " checks" << Qt::endl;
    for (int tracked : o.tracked) {
        const QString dir = work + QStringLiteral("/client-%1").arg(tracked);
        QDir().mkpath(dir);
        ServiceProcess svc;
        if (!svc.start(SpaceSpec{ QStringLiteral("tracked"), tracked, 0 }, dir)) {
            out << "  dev service did not start" << Qt::endl;
            return;
        }
        // Once for each tracked count: all runs below, engine and client, share this folder and
        // its records.
        const bench::SpawnedRun prep = spawnChild(
            { QStringLiteral("--engine"), QStringLiteral("prepare"), svc.infoFile(), svc.spaceFile(), dir }, dir,
            o.settings, QStringLiteral("prepare.out"));
        if (!prep.ok) {
            out << "  " << tracked << " tracked: the account was not prepared" << Qt::endl;
            continue;
        }
        Series engineCpu, engineRss, engineHwm;
        Series built, checkMs, hwm, rss, cpu, rssChecks, growth;
        // Engine and client take turns, so a slow drift of the machine touches both alike.
        for (int r = 0; r < o.runs; ++r) {
            const bench::SpawnedRun e = spawnChild({ QStringLiteral("--engine"), QStringLiteral("idle"), svc.infoFile(),
                                                     svc.spaceFile(), dir, QStringLiteral("1"),
                                                     QString::number(o.idleSeconds), QStringLiteral("0") },
                                                   dir, o.settings, QStringLiteral("engine.out"));
            if (!e.ok || hasError(e.out)) {
                // Counted in the first series only, so FAILED appears on the idle CPU row for the
                // engine and on the window row for the client.
                ++engineCpu.failures;
                out << "  engine run " << r + 1 << " failed: " << QString::fromUtf8(e.out).simplified().left(300)
                    << Qt::endl;
            } else {
                engineCpu.values.push_back(valueOf(e.out, "IDLECPU"));
                engineRss.values.push_back(valueOf(e.out, "RSSKIB") / 1024.0);
                engineHwm.values.push_back(valueOf(e.out, "HWMKIB") / 1024.0);
            }
            // Only the client runs under o.wrap; the engine child is started directly.
            const bench::SpawnedRun c = spawnChild({ QStringLiteral("--client"), svc.infoFile(), svc.spaceFile(), dir,
                                                     QString::number(o.idleSeconds), QString::number(o.settleSeconds),
                                                     QString::number(o.checks) },
                                                   dir, o.settings, QStringLiteral("client.out"), o.wrap);
            if (!c.ok || hasError(c.out)) {
                ++built.failures;
                out << "  client run " << r + 1 << " failed: " << QString::fromUtf8(c.out).simplified().left(300)
                    << Qt::endl;
                continue;
            }
            built.values.push_back(valueOf(c.out, "BUILTMS"));
            checkMs.values.push_back(valueOf(c.out, "CHECKMS"));
            hwm.values.push_back(valueOf(c.out, "HWMKIB") / 1024.0);
            rss.values.push_back(valueOf(c.out, "RSSKIB") / 1024.0);
            cpu.values.push_back(valueOf(c.out, "IDLECPU"));
            rssChecks.values.push_back(valueOf(c.out, "RSSCHECKSKIB") / 1024.0);
            // Growth of settled memory from the first check to the last: 102400 KiB rising to
            // 112640 KiB gives 10 %. It is taken within each run, so differences between runs do
            // not blur it.
            growth.values.push_back(100.0 * (valueOf(c.out, "RSSCHECKSKIB") / valueOf(c.out, "RSSKIB") - 1.0));
        }
        svc.stop();
        const QString label = QStringLiteral("%1 tracked").arg(tracked);
        out << "  " << QString(52, QLatin1Char(' ')) << "        min     median        max" << Qt::endl;
        printRow(label + QStringLiteral(", engine: idle CPU"), engineCpu, "% core");
        printRow(label + QStringLiteral(", engine: memory"), engineRss, "MiB");
        printRow(label + QStringLiteral(", engine: peak memory"), engineHwm, "MiB");
        printRow(label + QStringLiteral(", client: to the window built"), built, "ms");
        printRow(label + QStringLiteral(", client: to the end of the first check"), checkMs, "ms");
        printRow(label + QStringLiteral(", client: peak memory"), hwm, "MiB");
        printRow(label + QStringLiteral(", client: settled memory"), rss, "MiB");
        printRow(label + QStringLiteral(", client: idle CPU"), cpu, "% core");
        printRow(label + QStringLiteral(", client: memory after %1 checks").arg(o.checks), rssChecks, "MiB");
        printRow(label + QStringLiteral(", client: %1 checks against one").arg(o.checks), growth, "%");
    }
}

} // namespace syncbench
