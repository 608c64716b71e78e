#pragma once
// The delivery watermark page: logo or text, opacity, size and position, which deliveries carry
// it, and a live preview on which the mark is dragged and resized. It pops true after a save; only
// the save button is locked meanwhile. The stored position keeps the mark's unclamped centre; the
// preview always draws the mark wholly inside the photo.

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QCoroTask>

#include "platform/ui/navigator.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace vorqa {

class CreatorBackend;
class SettingsSaveButton;
class TwoCardPage;

namespace ui {
class PlainLabel;
class UiContext;
}

// Where the mark and its resize handle are drawn in a preview of `area`.
struct WatermarkMarkGeometry {
    QRectF mark;
    QRectF handle;
};
WatermarkMarkGeometry watermarkGeometry(QSizeF area, double scale, double positionX, double positionY, bool textMark);
// "72%": the value times 100, halves away from zero.
QString watermarkPercent(double value);

// The photo with the mark, 3:4, at most 560 wide. Drags report their movement in pixels.
class WatermarkPreview final : public QWidget {
    Q_OBJECT
public:
    struct Mark {
        bool text = false;
        QString label;            // the text, or "YOUR LOGO" for a logo without a picture
        std::optional<QImage> logo;
        double opacity = 0.72, scale = 0.22, x = 0.82, y = 0.86;
    };

    explicit WatermarkPreview(QWidget* parent = nullptr);
    void setMark(Mark mark);
    const Mark& mark() const { return mark_; }
    // The area the photo fills (3:4 inside the widget).
    QRectF area() const;

    std::function<void(double dx, double dy)> onMove;
    std::function<void(double dx)> onResize;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { none, move, resize };
    Mark mark_;
    QImage photo_;
    Drag drag_ = Drag::none;
    QPointF last_;
};

class WatermarkSettingsScreen final : public QWidget, public ui::PageActions {
    Q_OBJECT
public:
    static constexpr int sideBySideWidth = 940;

    WatermarkSettingsScreen(std::shared_ptr<CreatorBackend> backend, UploaderWatermarkSettings settings,
                            QWidget* parent = nullptr);
    ~WatermarkSettingsScreen() override;

    QList<QWidget*> pageActions() override;

    // The state, as the tests read it.
    bool _includeWatermark() const { return include_; }
    bool _rawEnabled() const { return raw_; }
    bool _signatureEnabled() const { return signature_; }
    WatermarkContentKind _kind() const { return kind_; }
    double _opacity() const { return opacity_; }
    double _scale() const { return scale_; }
    double _positionX() const { return x_; }
    double _positionY() const { return y_; }
    std::optional<QString> _newLogo() const { return newLogo_; }
    bool _removeLogo() const { return removeLogo_; }
    bool _saving() const { return saving_; }
    std::optional<QString> _errorText() const { return error_; }
    bool _hasLogo() const;
    bool _sideBySide() const;
    WatermarkPreview* preview() const { return preview_; }

    QCoro::Task<void> _save();
    QCoro::Task<void> _chooseLogo();
    void _positionButton(double x, double y);

private:
    void redraw();
    void setKind(WatermarkContentKind kind);
    QWidget* _slider(const QString& key, const QString& label, double minimum, double maximum, double* value,
                     QSlider** slider, QLabel** valueLabel, QWidget* parent);
    QCoro::Task<void> loadStoredLogo(QString url);
    QCoro::Task<void> loadNewLogo(QString path);

    std::shared_ptr<CreatorBackend> backend_;
    UploaderWatermarkSettings settings_;
    std::shared_ptr<ui::UiContext> context_;

    bool include_ = false;
    bool raw_ = false;
    bool signature_ = false;
    WatermarkContentKind kind_ = WatermarkContentKind::logo;
    double opacity_ = 0.72;
    double scale_ = 0.22;
    double x_ = 0.82;
    double y_ = 0.86;
    std::optional<QString> newLogo_;
    bool removeLogo_ = false;
    bool saving_ = false;
    std::optional<QString> error_;
    std::optional<QImage> storedLogoImage_;
    std::optional<QImage> newLogoImage_;
    quint64 logoSerial_ = 0;

    QPointer<SettingsSaveButton> save_;
    TwoCardPage* page_ = nullptr;
    QPushButton* logoKind_ = nullptr;
    QPushButton* textKind_ = nullptr;
    QWidget* logoRow_ = nullptr;
    QPushButton* chooseLogo_ = nullptr;
    QToolButton* removeLogoButton_ = nullptr;
    QWidget* textRow_ = nullptr;
    QLineEdit* text_ = nullptr;
    QCheckBox* includeSwitch_ = nullptr;
    QWidget* deliveries_ = nullptr;
    QCheckBox* rawBox_ = nullptr;
    QCheckBox* signatureBox_ = nullptr;
    QSlider* opacitySlider_ = nullptr;
    QSlider* scaleSlider_ = nullptr;
    QLabel* opacityValue_ = nullptr;
    QLabel* scaleValue_ = nullptr;
    ui::PlainLabel* errorLabel_ = nullptr;
    WatermarkPreview* preview_ = nullptr;
};

} // namespace vorqa
