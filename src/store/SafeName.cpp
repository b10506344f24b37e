/*
 * Checks text character by character and rejects it at the first one not allowed; empty text fails
 * both checks.
 */
#include "store/SafeName.h"

bool SafeName::isSafeComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\')
            return false;
        // Catches the controls U+0080 to U+009F, which the numeric test above lets through.
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool SafeName::isDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
