#pragma once
// Draws the window pictures of the client (panel backgrounds, logos, tray and
// button icons, wizard and preferences pages) into a folder. The results are
// committed under src/resources/Image/ and listed in WindowImages.qrc.

#include <QString>

class QTextStream;

// Returns the number of files written, or -1 after reporting a failure to err.
int writeWindowImages(const QString& folder, QTextStream& err);
