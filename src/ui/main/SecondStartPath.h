#pragma once
// The path a second start of the client hands over: a placeholder file in the
// signed-in user's personal folder ("<data folder>/<display name>Personal").

#include <QString>

class SecondStartPath
{
public:
    // The user name the path names: the component that ends just before the
    // first "Personal/" (the last component of the whole text when there is
    // no such part).
    static QString UserNameOf(const QString& path);

    // The resolved path of `path` when it is an existing file strictly inside
    // `folder` after both are resolved (".." and symbolic links followed);
    // empty otherwise.
    static QString ResolveInside(const QString& path, const QString& folder);
};
