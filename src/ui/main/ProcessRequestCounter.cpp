/*
 * Takes each number from GlobalData and keeps no count of its own.
 */
#include "ui/main/ProcessRequestCounter.h"

#include "core/GlobalData.h"

ProcessRequestCounter::ProcessRequestCounter(GlobalData* global) : m_global(global) {}

int ProcessRequestCounter::NextNumber()
{
    return m_global->NextNumber();
}
