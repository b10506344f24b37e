/*
 * Builds the path of a group space's database file from its number, refusing non-digits.
 */
#include "store/GroupDatabaseFile.h"

#include "platform/PlatformPaths.h"
#include "store/SafeName.h"

QString GroupDatabaseFile(const QString& groupNumber)
{
    if (!SafeName::isDigits(groupNumber))
        return QString();
    return PlatformPaths::dataFolder() + QLatin1Char('/') + groupNumber + QStringLiteral(".db");
}
