/*
 * Fits text to a given width by measuring it and cutting it only when it is too long. Labels and
 * paths are cut by one call to Qt's font metrics, and their setters compare the result with the
 * full text to decide on a tool tip. A row with a link is laid out as rich text instead, and a
 * search over pixel widths shortens the link's text alone.
 */
#include "ui/common/PanelText.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {

const char* const kDesignedFamily = "Microsoft YaHei";

} // namespace

QString PanelText::InstallFontSubstitution()
{
    const QString designed = QString::fromLatin1(kDesignedFamily);
    // QFontDatabase needs the QGuiApplication to exist, so this runs only after that object is
    // made.
    const QStringList installed = QFontDatabase().families();
    if (installed.contains(designed, Qt::CaseInsensitive))
        return designed;
    // The order is the preference: the first installed family is taken and the loop ends there.
    static const char* const kCandidates[] = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                              "Noto Sans CJK JP"};
    for (const char* candidate : kCandidates) {
        const QString family = QString::fromLatin1(candidate);
        if (installed.contains(family, Qt::CaseInsensitive)) {
            QFont::insertSubstitution(designed, family);
            return family;
        }
    }
    return QString();
}

QString PanelText::Elided(const QFontMetrics& metrics, const QString& text, int width)
{
    return metrics.elidedText(text, Qt::ElideRight, qMax(0, width));
}

void PanelText::SetElidedText(QLabel* label, const QString& text, int width)
{
    if (!label)
        return;
    label->setFixedWidth(width);
    const QString shown = Elided(label->fontMetrics(), text, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

int PanelText::TextRoom(const QLineEdit* edit)
{
    // As the line edit lays out its text: the style's contents rectangle,
    // less the text margins and the edit's own 2 px on each side, and a
    // pixel for the cursor.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    // A frameless edit reports line width 0, so the style takes no frame off the contents
    // rectangle.
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // With contents 200 px wide and text margins of 3 on each side, the room is 200 - 3 - 3 - 4 -
    // 1 = 189.
    return qMax(0, contents.width() - margins.left() - margins.right() - 2 * 2 - 1);
}

void PanelText::SetElidedPath(QLineEdit* edit, const QString& path)
{
    if (!edit)
        return;
    const QString shown = edit->fontMetrics().elidedText(path, Qt::ElideMiddle, TextRoom(edit));
    edit->setText(shown);
    // setText leaves the cursor at the end, which could scroll the start of the text out of view.
    edit->setCursorPosition(0);
    edit->setToolTip(shown == path ? QString() : path);
}

QString PanelText::FitLinkText(const QString& html, const QFont& font, int width, QString* whole)
{
    // Cleared before the early returns, so they leave no text from an earlier call.
    if (whole)
        whole->clear();
    // The groups are opening tag, text and closing tag. A link with tags inside its text does not
    // match, and only the first matching link is cut.
    static const QRegularExpression link(QStringLiteral("(<a [^>]*>)([^<]*)(</a>)"));
    const QRegularExpressionMatch match = link.match(html);
    if (!match.hasMatch())
        return html;
    QTextDocument document;
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    auto widthOf = [&document](const QString& text) {
        document.setHtml(text);
        return document.idealWidth();
    };
    if (widthOf(html) <= width)
        return html;

    // The link's text as the user reads it, and the room it has: cut it
    // shorter until the whole line fits (or only "…" is left).
    const QString full = QTextDocumentFragment::fromHtml(match.captured(2)).toPlainText();
    const QFontMetrics metrics(font);
    auto withLink = [&html, &match](const QString& text) {
        QString result = html;
        // Replaced by position, so the same words elsewhere in the row stay. The text was decoded
        // to plain text for measuring, hence the escaping before it goes back into the markup.
        result.replace(match.capturedStart(2), match.capturedLength(2), text.toHtmlEscaped());
        return result;
    };
    // The widest cut that fits, found by halving (a row is laid out a few
    // times, not once per character).
    QString fitted = withLink(QString(QChar(0x2026)));
    // low and high bound the widths still to try, and fitted keeps the widest success. If full is
    // 101 px wide, high is 100 and room starts at 50; a fit moves it to 75, a miss to 24.
    int low = 0;
    int high = metrics.horizontalAdvance(full) - 1;
    while (low <= high) {
        const int room = (low + high) / 2;
        const QString candidate = withLink(metrics.elidedText(full, Qt::ElideRight, room));
        if (widthOf(candidate) <= width) {
            fitted = candidate;
            low = room + 1;
        } else {
            high = room - 1;
        }
    }
    if (whole)
        *whole = full;
    return fitted;
}
