#pragma once
// The fault matrix over one space (personal or group): the faults, the rows
// a reference run's requests give, and the runner of one case.

#include <QMap>
#include <QMetaType>
#include <QString>

#include <functional>
#include <initializer_list>

class FaultSpace;
class SyncHarness;

enum class Fault {
    None,
    Status500,    // the JSON frame with status_code 500
    Http500,      // HTTP 500 with a text body
    EmptyBody,    // HTTP 200, nothing in it
    NotJson,      // HTTP 200, an HTML page
    Stall,        // no answer until well past the engine's time-out
    TokenExpiry,  // the access token expires as this request arrives
    Restart,      // the service stops while this request waits and starts again
    CutBody,      // the body ends early inside a slice and the connection drops
    Sql,          // the N-th statement of the engine fails
    TempBlocked,  // a file where the temporary download folder is
    RecycleBlocked,
    ConflictBlocked,
};

struct FaultCase
{
    Fault fault = Fault::None;
    QString kind;  // route kind of the failing request
    int nth = 1;   // request or statement number (statements from 0)
};
Q_DECLARE_METATYPE(FaultCase)

class FaultRunner
{
public:
    // How long a stall lasts (past every time-out the runs set) and how
    // far into a slice a cut body ends.
    FaultRunner(int stallMs, qint64 cutBytes);

    // A request kind of a change set with the fewest requests it sends.
    struct KindLeast
    {
        const char* kind;
        int least;
    };
    // The kinds sent fewer times than they should be ("" when none): a kind
    // renamed or no longer sent would otherwise drop its rows without a word.
    static QString missingKinds(const QMap<QString, int>& counts, std::initializer_list<KindLeast> kinds);

    // A request of the reference run to fail: each kind at its first request
    // and, when there are two or more, at its last. The four bad answers
    // take turns over the kinds (each is handled by the same reply path of
    // every request); the content of a download is a stream, not an answer
    // frame, so a bad status stands for its bad answers.
    struct RequestRow
    {
        QString kind;
        int nth = 1;
        bool last = false;
        bool content = false;  // a download's content
        Fault badAnswer = Fault::Status500;
        const char* badName = "";
    };
    static void forEachRequest(const QMap<QString, int>& counts, const std::function<void(const RequestRow&)>& row);
    static const char* nameOf(Fault fault);

    // Runs one case: the fault on the space's requests (or the store, or
    // the disk), the space's cycles until it was met (at most four, each of
    // which must end with all its work), the fault cleared, then the space
    // settled and compared. Fails the current test on the way.
    void run(SyncHarness& h, FaultSpace& space, const FaultCase& fc) const;

private:
    int m_stallMs;
    qint64 m_cutBytes;
};
