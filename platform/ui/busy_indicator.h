#pragma once
// A spinning arc in the accent colour; its timer runs only while it is visible.

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace vorqa::ui {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr, int diameter = 32);
    bool isSpinning() const { return timer_.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int diameter_;
    int angle_ = 0;
};

} // namespace vorqa::ui
