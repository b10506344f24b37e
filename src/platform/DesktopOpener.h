#pragma once
// Opens web pages and local files with the desktop's default application.
//
// The default opener hands a local file to QDesktopServices on the GUI
// thread, and a web address to the desktop's opener program (xdg-open, else
// $BROWSER) with its output discarded; a failure is logged without the
// address's query, which may carry a key or token. A test (or another front
// end) can replace it to see the URL instead.

#include <QUrl>

#include <functional>

class DesktopOpener
{
public:
    using Handler = std::function<bool(const QUrl&)>;

    // Opens `url`; callable from any thread. With the default opener the
    // result is true when the request was handed on.
    static bool openUrl(const QUrl& url);

    // Replaces the opener; an empty handler restores the default.
    static void setHandler(Handler handler);
};
