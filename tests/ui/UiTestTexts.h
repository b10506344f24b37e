#pragma once
// Checks shared by the window tests: how a path too long for its line edit is shown.

#include "ui/common/PanelText.h"

#include <QChar>
#include <QLineEdit>
#include <QString>

// Empty when `edit` shows `path` as the user should see it: whole when it
// fits, else cut in the middle with "…" (its start and its end kept) within
// the edit's text area, with the whole path as the tool tip and the start in
// view. Otherwise what is wrong.
inline QString elidedPathProblem(const QLineEdit* edit, const QString& path)
{
    const QString shown = edit->text();
    const int room = PanelText::TextRoom(edit);
    if (room <= 0 || room > edit->width())
        return QStringLiteral("text area of %1 px in an edit of %2 px").arg(room).arg(edit->width());
    if (edit->fontMetrics().horizontalAdvance(shown) > room)
        return QStringLiteral("\"%1\" is wider than the edit's %2 px").arg(shown).arg(room);
    if (edit->cursorPosition() != 0)
        return QStringLiteral("the start of the path is not in view");
    if (shown == path)
        return edit->toolTip().isEmpty() ? QString() : QStringLiteral("a tool tip for a path shown whole");
    const int mark = shown.indexOf(QChar(0x2026));
    if (mark <= 0 || mark == shown.size() - 1)
        return QStringLiteral("\"%1\" is not cut in the middle").arg(shown);
    if (!path.startsWith(shown.left(mark)) || !path.endsWith(shown.mid(mark + 1)))
        return QStringLiteral("\"%1\" is not made of the ends of \"%2\"").arg(shown, path);
    if (edit->toolTip() != path)
        return QStringLiteral("tool tip \"%1\" instead of the whole path").arg(edit->toolTip());
    return QString();
}
