#pragma once
// The personal engine's request numbers drawn from the process's one
// sequence (GlobalData), which the windows' own requests use as well.

#include "sync/personal/RequestCounter.h"

class GlobalData;

class ProcessRequestCounter : public RequestCounter
{
public:
    explicit ProcessRequestCounter(GlobalData* global);
    int NextNumber() override;

private:
    GlobalData* m_global;
};
