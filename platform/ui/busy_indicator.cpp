/*
 * Paints a full ring with a 100 degree arc over it, and turns the arc by advancing an angle on a
 * timer. Show and hide events start and stop that timer, so a hidden indicator causes no repaints.
 */
#include "platform/ui/busy_indicator.h"

#include <QPainter>

#include "platform/ui/palette.h"

namespace vorqa::ui {

BusyIndicator::BusyIndicator(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter)
{
    setObjectName(QStringLiteral("busy-indicator"));
    setFixedSize(diameter, diameter);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps before reaching 360: 60 steps of 6 degrees make one turn, about 0.96 s at 16 ms
        // each.
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const
{
    return {diameter_, diameter_};
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, diameter_ / 10.0);
    // A stroke is centred on its outline, so the inset keeps it inside the widget; diameter 32
    // gives a pen of 3.2.
    const QRectF area = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(colors::outline, pen));
    painter.drawEllipse(area);
    painter.setPen(QPen(colors::accent, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in 1/16 degree, counter-clockwise: a 100 degree arc turning clockwise.
    painter.drawArc(area, -angle_ * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    timer_.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace vorqa::ui
