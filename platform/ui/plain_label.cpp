/*
 * A QLabel that shows its text literally and, when a line limit is set, does its own layout and
 * painting. layoutFor() breaks the text into at most that many lines and shortens what does not
 * fit; the size hints, isElided() and paintEvent() all build on it, so measured and painted lines
 * agree. A limit of 0 hands these methods back to QLabel.
 */
#include "platform/ui/plain_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

namespace vorqa::ui {

PlainLabel::PlainLabel(const QString& text, QWidget* parent, int maxLines) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setMaxLines(maxLines);
}

void PlainLabel::setMaxLines(int lines)
{
    // Negative limits count as 0, meaning no limit. Several lines need wrapping, so a limit above
    // 1 turns it on; a later lower limit does not turn it off again.
    maxLines_ = std::max(lines, 0);
    if (maxLines_ > 1) setWordWrap(true);
    updateGeometry();
    update();
}

PlainLabel::Layout PlainLabel::layoutFor(int width) const
{
    Layout result;
    const QString source = text();
    if (width <= 0 || source.isEmpty()) return result;
    const QFontMetrics metrics(font());
    QString flowing = source;
    // QTextLayout breaks at the line separator. One character replaces one, so positions in the
    // laid-out text are also valid in the source.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font());
    QTextOption option;
    option.setWrapMode(wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < maxLines_; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int start = line.textStart();
        const int end = start + line.textLength();
        const bool last = i == maxLines_ - 1;
        // Text remains after the last allowed line, so this line takes all of it, cut to the
        // width. With a limit of 2, "a\nb\nc" gives "a" and then "b c".
        if (last && end < flowing.size()) {
            QString rest = source.mid(start);
            rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
            result.lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            result.elided = true;
        } else {
            QString piece = source.mid(start, end - start);
            if (piece.endsWith(QLatin1Char('\n'))) piece.chop(1);
            // Without wrapping, a line can be wider than the label even though no text follows it.
            if (metrics.horizontalAdvance(piece) > width) {
                piece = metrics.elidedText(piece, Qt::ElideRight, width);
                result.elided = true;
            }
            result.lines.append(piece);
        }
    }
    layout.endLayout();
    return result;
}

bool PlainLabel::isElided() const
{
    return maxLines_ > 0 && layoutFor(contentsRect().width()).elided;
}

QSize PlainLabel::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    if (maxLines_ == 0) return hint;
    // At the preferred width the label asks for no more height than its limited lines need.
    return {hint.width(), std::min(hint.height(), heightForWidth(hint.width()))};
}

QSize PlainLabel::minimumSizeHint() const
{
    if (maxLines_ == 0) return QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // Room for one ellipsis and one line, so a layout can squeeze the label far below its text
    // width.
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
            QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom()};
}

bool PlainLabel::hasHeightForWidth() const
{
    return maxLines_ > 0 ? wordWrap() : QLabel::hasHeightForWidth();
}

int PlainLabel::heightForWidth(int width) const
{
    if (maxLines_ == 0) return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    // Empty text yields no lines but still keeps the height of one, so a row does not collapse.
    const int lines = std::max<int>(1, int(layoutFor(width - margins.left() - margins.right()).lines.size()));
    return lines * QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom();
}

void PlainLabel::paintEvent(QPaintEvent* event)
{
    if (maxLines_ == 0) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetrics metrics(font());
    const Layout layout = layoutFor(area.width());
    const int used = int(layout.lines.size()) * metrics.lineSpacing();
    int y = area.top();
    // The offset is never negative: text taller than the area starts at the top. With 40 px of
    // height and 20 used, it starts 10 px down.
    if (alignment() & Qt::AlignVCenter) y += std::max(0, (area.height() - used) / 2);
    if (alignment() & Qt::AlignBottom) y += std::max(0, area.height() - used);
    for (const QString& line : layout.lines) {
        painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                         int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}

void PlainLabel::changeEvent(QEvent* event)
{
    // The limited size hints depend on the font, so the layout has to ask for them again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QLabel::changeEvent(event);
}

QString plainToolTip(const QString& text)
{
    // Escaped inside a paragraph: rich text that shows the characters as they stand.
    QString escaped = text.toHtmlEscaped();
    // Must come after the escaping, which would otherwise turn the inserted break into visible
    // characters.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + escaped + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    // An empty text clears the tooltip; wrapped in a paragraph it would no longer be empty.
    widget->setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
}

} // namespace vorqa::ui
