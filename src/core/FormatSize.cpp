/*
 * Scales a byte count to a unit by repeated division and writes it as text.
 */
#include "core/FormatSize.h"

QString FormatSize(quint64 bytes, int decimals, SizeUnit smallest)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (smallest == SizeUnit::Byte && bytes < 1024)
        return QString::number(bytes) + QStringLiteral("字节");

    double size = static_cast<double>(bytes);
    int unit = 0; // index into units: KB after the first division
    size /= 1024;
    // Index of the smallest unit allowed: for GB it is 2, so 1048576 bytes with 2 decimals become
    // "0.00GB".
    const int first = smallest == SizeUnit::Byte ? 0 : int(smallest) - 1;
    while (unit < 3 && (unit < first || size >= 1024)) {
        size /= 1024;
        ++unit;
    }
    return QString::number(size, 'f', decimals) + QLatin1String(units[unit]);
}
