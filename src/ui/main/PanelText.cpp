/*
 * Picks an installed font to stand in for the designed one and cuts label texts to a pixel width.
 */
#include "ui/main/PanelText.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

namespace {

const char* const kDesignedFamily = "Microsoft YaHei";

} // namespace

QString PanelText::InstallFontSubstitution()
{
    const QString designed = QString::fromLatin1(kDesignedFamily);
    const QStringList installed = QFontDatabase().families();
    if (installed.contains(designed, Qt::CaseInsensitive))
        return designed;
    static const char* const kCandidates[] = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                              "Noto Sans CJK JP"};
    // The first installed candidate wins, so the array's order is the order of preference.
    for (const char* candidate : kCandidates) {
        const QString family = QString::fromLatin1(candidate);
        if (installed.contains(family, Qt::CaseInsensitive)) {
            QFont::insertSubstitution(designed, family);
            return family;
        }
    }
    // Empty tells the caller that neither the designed family nor a candidate is installed and
    // that no substitution was added.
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
    // The tool tip carries the full text only when it was cut; otherwise it is set empty, which
    // clears one left by an earlier, longer text.
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}
