#pragma once
// The run of a group cycle's client-to-server chain: new folders, changed
// folders, changed files, new files, folder deletes, one request at a time,
// each moved on by the reply (or upload completion) of the request before.
// Owns whether a chain runs and its generation: a request carries the
// generation it was sent in, and its reply moves the chain on only while
// that chain still runs, once, and not on an expired token (the reply of
// the request sent again after the new token does that). A reply of an
// abandoned chain is recorded and moves nothing, so two chains never run
// at once and the cycle ends only when none runs.

#include <QLoggingCategory>

#include <functional>

// The chain's parts log here.
Q_DECLARE_LOGGING_CATEGORY(lcGroupCtoS)

class GroupCtoSChain
{
public:
    using EndHandler = std::function<void()>;

    // Called once the last sub-pass found nothing left.
    void SetEndHandler(EndHandler onEnd) { m_onEnd = std::move(onEnd); }

    // A new chain starts; replies of earlier chains move nothing from now on.
    void Begin();
    // The chain is given up (a cycle ended without it, a sign-out).
    void Abandon();
    // The last sub-pass is done: the chain ends and the end handler runs.
    void Finish();

    bool Running() const { return m_bRunning; }
    int Generation() const { return m_nGeneration; }
    // Whether a reply with this result, to a request sent in generation,
    // moves the chain on.
    bool Continues(int generation, int result) const;

private:
    EndHandler m_onEnd;
    bool m_bRunning = false;
    int m_nGeneration = 0;
};
