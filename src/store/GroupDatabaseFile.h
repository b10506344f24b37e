#pragma once
// Where a group space's own database lives: "<group number>.db" in the
// writable data folder. The group engine's store and the main database
// layer's reader of a group's folder states both open this one path.

#include <QString>

// The file of the group with that number; empty when the number is not made
// of digits only (a group number from the service never names any other
// file).
QString GroupDatabaseFile(const QString& groupNumber);
