#pragma once
// A cheap hint that something changed in a set of folders (inotify). A
// polling scan asks it whether anything happened since the last scan and
// skips the scan when nothing did. The hint is only trusted while every
// folder could be watched; otherwise isComplete() is false and the caller
// scans every time.

#include <QByteArray>
#include <QHash>
#include <QSet>

class DirChangeHint
{
public:
    DirChangeHint();
    ~DirChangeHint();
    DirChangeHint(const DirChangeHint&) = delete;
    DirChangeHint& operator=(const DirChangeHint&) = delete;

    // Inotify works and every folder of the last round could be watched.
    bool isComplete() const { return m_nFd >= 0 && m_bComplete; }

    // A scan round: call beginRound(), then watchDir() for each folder
    // before it is listed, then endRound(), which drops the watches of
    // folders not seen in the round.
    void beginRound();
    void watchDir(const QByteArray& nativePath);
    void endRound();

    // Reads every pending event; true when anything arrived (or the queue
    // overflowed) since the last call.
    bool takeChanged();

    // Drops every watch and pending event.
    void reset();

    // The descriptor that becomes readable when an event is pending (-1
    // without inotify), for waking a sleeping poll.
    int fd() const { return m_nFd; }

private:
    int m_nFd = -1;
    bool m_bComplete = true;
    QSet<int> m_setWatched;
    QSet<int> m_setSeen;
};
