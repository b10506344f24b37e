/*
 * Draws from Qt's global generator; an empty range yields its start.
 */
#include "core/RandInt.h"

#include <QRandomGenerator>

int RandInt(int a, int b)
{
    if (b <= a)
        return a;
    return QRandomGenerator::global()->bounded(a, b);
}
