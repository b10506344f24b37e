#pragma once
// Checks for names that come from the service and become part of a local
// path (display names, group names, group numbers used as file names).

#include <QString>

class SafeName
{
public:
    // A single path component: not empty, not "." or "..", no "/" or "\\",
    // no NUL or other control character.
    static bool isSafeComponent(const QString& name);
    // One or more ASCII digits, nothing else.
    static bool isDigits(const QString& text);
};
