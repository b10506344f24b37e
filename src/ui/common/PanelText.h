#pragma once
// Text in the panel's fixed-size labels: the designed font family where the
// system lacks it, and texts too long for their label.

#include <QString>

class QFont;
class QFontMetrics;
class QLabel;
class QLineEdit;

class PanelText
{
public:
    // The windows are designed for "Microsoft YaHei". Where it is not
    // installed, a CJK family with close metrics that is (Noto Sans CJK SC,
    // Source Han Sans SC or WenQuanYi Micro Hei) is substituted for it, so
    // Qt's fallback does not pick a wide Latin face that clips the texts.
    // Returns the family used for it (the designed one when installed,
    // empty when neither is).
    static QString InstallFontSubstitution();

    // `text` cut at the right with "…" so it fits `width` pixels; unchanged
    // when it fits.
    static QString Elided(const QFontMetrics& metrics, const QString& text, int width);

    // Shows `text` in `label` within `width` pixels (the label is fixed to
    // that width): elided when it does not fit, with the whole text as the
    // label's tool tip; no tool tip when it fits.
    static void SetElidedText(QLabel* label, const QString& text, int width);

    // Shows the path in a read-only line edit: cut in the middle with "…"
    // when it is wider than the edit's text area (both ends stay readable),
    // the whole path as the tool tip then; its start in view.
    static void SetElidedPath(QLineEdit* edit, const QString& path);
    // The width the line edit has for its text.
    static int TextRoom(const QLineEdit* edit);

    // A row text in rich text whose link (the folder name) makes it wider
    // than `width` pixels in `font`: the link text is cut at the right with
    // "…" until the whole fits, and `whole` gets the link's full text
    // (empty when nothing was cut). Texts without a link are left as they are.
    static QString FitLinkText(const QString& html, const QFont& font, int width, QString* whole);
};
