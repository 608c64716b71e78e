/*
 * Turns a text into a grid of dark and light modules once, in setText(), and repaints from that
 * stored grid. setText() ends with update(), so the new code appears at the next paint event,
 * which reads only width_ and modules_. A width_ of 0 stops painting after the white square.
 */
#include "platform/ui/qr_code_widget.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

namespace vorqa::ui {

QrCodeWidget::QrCodeWidget(const QString& text, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qr-code"));
    setFixedSize(side, side);
    setText(text);
}

void QrCodeWidget::setText(const QString& text)
{
    text_ = text;
    // Cleared before encoding, so a text that fails to encode does not leave the previous code on
    // show.
    width_ = 0;
    modules_.clear();
    const QByteArray bytes = text.toUtf8();
    // Level L, automatic version (0), byte mode, case-sensitive.
    QRcode* code = QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code) {
        width_ = code->width;
        modules_.resize(std::size_t(width_) * width_);
        // Only the lowest bit of each libqrencode byte means dark; the higher bits describe the
        // module's role.
        for (int i = 0; i < width_ * width_; ++i) modules_[std::size_t(i)] = (code->data[i] & 1) != 0;
        QRcode_free(code);
    }
    update();
}

void QrCodeWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, side, side), 16, 16);
    painter.fillPath(square, Qt::white);
    if (width_ == 0) return;

    // Integer module edges (floor(i * 140 / w)), so no seam of half-covered pixels runs between
    // modules and a scanner sees clean squares.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int area = side - 2 * inset;
    const QColor dark(0x07, 0x18, 0x15);
    // With 29 modules edge(1) is 24 and edge(2) is 29, so widths vary between 4 and 5 px, yet
    // edge(29) is exactly 160.
    auto edge = [&](int i) { return inset + (i * area) / width_; };
    for (int y = 0; y < width_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (!modules_[std::size_t(y) * width_ + x]) continue;
            painter.fillRect(QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + 1) - 1, edge(y + 1) - 1)), dark);
        }
    }
}

} // namespace vorqa::ui
