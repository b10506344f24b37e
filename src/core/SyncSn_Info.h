#pragma once
// A sync engine's copy of one row of SyncGroupsSN.

class SyncSn_Info
{
public:
    int s_sn = 0;         // server operation version applied locally
    int c_snNow = 0;      // client change number copied for upload so far
    int c_snAlready = 0;  // last client change number handed out
};
