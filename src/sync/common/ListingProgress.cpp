/*
 * Decides what follows each staged page and tracks the cycle's series number; Begin must start
 * every cycle, since it alone clears a failure.
 */
#include "sync/common/ListingProgress.h"

void ListingProgress::Begin()
{
    m_nListingDone = 0;
    m_nOperationSeries = -1;
    m_bFailed = false;
}

ListingProgress::Step ListingProgress::PageStaged(int page, int count, int perPage, int series)
{
    if (m_bFailed)
        return Step::Ignored;
    // First pages with series 120 and 118 give 118, whichever arrives first.
    if (page == 1 && (m_nOperationSeries == -1 || series < m_nOperationSeries))
        m_nOperationSeries = series;
    if (count >= perPage)
        return Step::NextPage;
    ++m_nListingDone;
    if (m_nListingDone == 1)
        return Step::OneListed;
    if (m_nListingDone == 2)
        return Step::BothListed;
    return Step::Ignored;
}
