#pragma once
// The bookkeeping of one cycle's version listing: which of the two listings
// (folders and files) are complete, and the operation series number the
// cycle reaches. It decides what follows a staged page and holds no
// requests, rows or store; the engine's listing part feeds it.
//
// A page as full as asked for (count >= per page) asks for the next page;
// a shorter one completes its listing. The series number is the smallest of
// the first pages of both listings: an operation made while later pages are
// read is listed again by the next cycle. A page that could not be read or
// staged fails the listing: nothing of this cycle completes it afterwards,
// so the stored version stays where it was.

class ListingProgress
{
public:
    enum class Step {
        NextPage,   // ask for the page after this one
        OneListed,  // this listing is complete, the other is not yet
        BothListed, // both listings complete: Series() is the cycle's version
        Ignored,    // after a failure or a third completion: nothing follows
    };

    // A new cycle's listing: nothing read, no series.
    void Begin();
    // A page read and staged.
    Step PageStaged(int page, int count, int perPage, int series);
    // A page could not be read or staged.
    void Fail() { m_bFailed = true; }

    bool Failed() const { return m_bFailed; }
    // The smallest series of the first pages so far; -1 before any.
    int Series() const { return m_nOperationSeries; }
    int ListingsDone() const { return m_nListingDone; }

private:
    int m_nListingDone = 0;
    int m_nOperationSeries = -1;
    bool m_bFailed = false;
};
