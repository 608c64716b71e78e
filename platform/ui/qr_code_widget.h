#pragma once
// A QR code (level L, automatic version) on a white rounded square of 180 x 180 px.

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace vorqa::ui {

class QrCodeWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 180;
    static constexpr int inset = 20;

    explicit QrCodeWidget(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // Modules per row; 0 when the text could not be encoded (the square stays blank).
    int moduleCount() const { return width_; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int width_ = 0;
    std::vector<bool> modules_;
};

} // namespace vorqa::ui
