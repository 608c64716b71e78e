/*
 * Edits the watermark settings with a live preview beside the controls. The screen's members hold
 * the state being edited: controls and preview drags change them and then call redraw(), which
 * writes the whole state back to the widgets and the preview. Logo pictures arrive from coroutines
 * that check, after waiting, that the screen still exists before they touch it. Saving validates
 * the state, sends it to the backend and pops the page on success, or shows the error and lets the
 * user try again. Painting and mouse handling share one geometry function, so what is drawn is
 * what can be grabbed.
 */
#include "vorqa_uploader/screens/watermark_settings_screen.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/grapheme_limit.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"
#include "vorqa_uploader/screens/settings_page.h"
#include "vorqa_uploader/screens/text_style.h"

// Resources of a static library are registered by name, outside every namespace.
static void registerPreviewModel()
{
    Q_INIT_RESOURCE(vorqa_preview_model);
}

namespace vorqa {
namespace {

// QSlider holds integers, so a value range is cut into this many steps; for 0.1 to 1.0 one step is
// 0.00009.
constexpr int sliderSteps = 10000;
constexpr int maxPreviewWidth = 560;
// Strip kept free right of and below the photo for the resize handle. It has to equal the 8 that
// watermarkGeometry() lets the handle stick out.
constexpr int handleReach = 8;
// Heights of the mark's box as a share of its width, not of the photo's height.
constexpr double textMarkHeight = 0.28;
constexpr double logoMarkHeight = 0.65;
constexpr MediaImageLimits storedLogoLimits{4LL << 20, 12000, 50'000'000, 0};

// x and y are fractions of the photo and give the mark's centre, as positionX and positionY do.
struct PositionChip {
    const char* key;
    const char* label;
    double x, y;
};
constexpr PositionChip chips[] = {
    {"top-left", "Top left", 0.16, 0.12},     {"top-right", "Top right", 0.84, 0.12},
    {"centre", "Centre", 0.5, 0.5},           {"bottom-left", "Bottom left", 0.16, 0.88},
    {"bottom-right", "Bottom right", 0.84, 0.88},
};

} // namespace

// Turns fractions into pixels relative to the area's own corner, so callers add the area's offset.
// In a 400 by 533 area, scale 0.3 gives a text mark 120 wide and 33.6 high; at positionX 0.5 its
// left edge is 200 - 60 = 140.
WatermarkMarkGeometry watermarkGeometry(QSizeF area, double scale, double positionX, double positionY, bool textMark)
{
    const double W = area.width(), H = area.height();
    const double w = scale * W;
    const double h = (textMark ? textMarkHeight : logoMarkHeight) * w;
    // Pushes a mark that would cross an edge back inside: at width 400, scale 0.4 and position
    // 0.16 the left edge would be 64 - 80 = -16 and becomes 0. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow; an oversized mark then
    // starts at the edge.
    const double left = std::clamp(positionX * W - w / 2, 0.0, std::max(0.0, W - w));
    const double top = std::clamp(positionY * H - h / 2, 0.0, std::max(0.0, H - h));
    const QRectF mark(left, top, w, h);
    // 22 square on the bottom-right corner, reaching 8 beyond it.
    const QRectF handle(mark.right() + 8 - 22, mark.bottom() + 8 - 22, 22, 22);
    return {mark, handle};
}

QString watermarkPercent(double value)
{
    // Rounds instead of cutting off: 0.29 * 100 is slightly under 29 as a double and would
    // otherwise read 28%.
    return QString::number(std::lround(value * 100)) + QStringLiteral("%");
}

// ---- Preview --------------------------------------------------------------------------------

WatermarkPreview::WatermarkPreview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("watermark-preview"));
    // Has to run before the image is loaded, or the resource path may not be found and the preview
    // falls back to a plain fill.
    registerPreviewModel();
    photo_ = QImage(QStringLiteral(":/assets/watermark_preview_model.jpg"));
    setMaximumWidth(maxPreviewWidth + handleReach);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask a widget like this one for heightForWidth() only when its size policy carries
    // this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::OpenHandCursor);
}

void WatermarkPreview::setMark(Mark mark)
{
    mark_ = std::move(mark);
    update();
}

int WatermarkPreview::heightForWidth(int width) const
{
    // The photo area is 3:4, with the handle's strip added after the ratio is applied. Width 420
    // gives 412 / 0.75 = 549, plus 8 is 557; from width 568 on the height stays at 755.
    return static_cast<int>(std::lround(std::min(width - handleReach, maxPreviewWidth) / 0.75)) + handleReach;
}

QSize WatermarkPreview::sizeHint() const
{
    return {420, heightForWidth(420)};
}

QRectF WatermarkPreview::area() const
{
    // Room below and to the right for the handle, which reaches past the mark.
    double W = std::min<double>(width() - handleReach, maxPreviewWidth);
    double H = W / 0.75;
    // When the widget is too short for its width, the height decides. At 428 by 408 the width
    // alone would ask for 420 by 560; the area becomes 300 by 400 and starts at x 60.
    if (H > height() - handleReach) {
        H = height() - handleReach;
        W = H * 0.75;
    }
    return QRectF((width() - handleReach - W) / 2, 0, W, H);
}

void WatermarkPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = area();
    QPainterPath rounded;
    rounded.addRoundedRect(box, 18, 18);
    // Rounds the photo's corners and also cuts off whatever of the photo or the mark falls outside
    // the box.
    painter.setClipPath(rounded);
    if (!photo_.isNull()) {
        // The larger ratio fills the box in both directions and the clip removes the surplus: a
        // square photo in a 300 by 400 box is drawn 400 by 400 and loses 50 on each side.
        const double cover = std::max(box.width() / photo_.width(), box.height() / photo_.height());
        const QSizeF drawn(photo_.width() * cover, photo_.height() * cover);
        painter.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                                 drawn.width(), drawn.height()),
                          photo_);
    } else {
        painter.fillRect(box, ui::colors::card);
    }
    const WatermarkMarkGeometry geometry = watermarkGeometry(box.size(), mark_.scale, mark_.x, mark_.y, mark_.text);
    const QRectF markRect = geometry.mark.translated(box.topLeft());
    painter.save();
    // Applies to the outline and the logo or text alike, until restore() below.
    painter.setOpacity(mark_.opacity);
    QColor outline = ui::colors::accent;
    outline.setAlphaF(0.75);
    painter.setPen(QPen(outline, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(markRect, 7, 7);
    const QRectF inner = markRect.adjusted(4, 4, -4, -4);
    // redraw() hands over a picture only for a logo mark that has one loaded. Text marks and logos
    // still without a picture go to the label branch.
    if (mark_.logo && !mark_.logo->isNull()) {
        const QSizeF fitted = QSizeF(mark_.logo->size()).scaled(inner.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(inner.center().x() - fitted.width() / 2, inner.center().y() - fitted.height() / 2,
                                 fitted.width(), fitted.height()),
                          *mark_.logo);
    } else if (inner.width() > 2 && inner.height() > 2) {
        QFont font = painter.font();
        font.setWeight(QFont::Black);
        if (mark_.text) {
            font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
            // Scaled to fit the box.
            font.setPixelSize(100);
            // Measures at 100 pixels and scales from there. A label 500 wide and 117 high in a 200
            // by 60 box gives min(0.4, 0.51) * 0.92 = 0.368, so 36 pixels. The 0.92 leaves some
            // air, and the two max calls guard against an empty label and a font size of 0, which
            // Qt does not accept.
            const QFontMetricsF metrics(font);
            const double factor =
                0.92 * std::min(inner.width() / std::max(1.0, metrics.horizontalAdvance(mark_.label)),
                                inner.height() / metrics.height());
            font.setPixelSize(std::max(1, int(100 * factor)));
        } else {
            font.setPixelSize(11);
        }
        painter.setFont(font);
        if (mark_.text) {
            // A soft dark shadow under the white text.
            QColor shadow(0, 0, 0, 90);
            painter.setPen(shadow);
            // The translucent copies overlap, so the shadow is darkest near the letters and fades
            // outward. They go first so that the white text covers them.
            for (const QPointF offset : {QPointF(1.5, 1.5), QPointF(-1, 1.5), QPointF(1.5, -1), QPointF(0, 2.5)}) {
                painter.drawText(inner.translated(offset), Qt::AlignCenter, mark_.label);
            }
        }
        painter.setPen(Qt::white);
        painter.drawText(inner, Qt::AlignCenter, mark_.label);
    }
    painter.restore();
    // The handle, at full strength so it can always be found.
    const QRectF handle = geometry.handle.translated(box.topLeft());
    // The clip was set before save(), so restore() brings it back; it would cut the handle where
    // it reaches past the photo.
    painter.setClipping(false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::colors::accent);
    painter.drawRoundedRect(handle, 6, 6);
    // A 16 pixel icon in the 22 pixel handle leaves 3 on each side.
    painter.drawPixmap(handle.topLeft() + QPointF(3, 3),
                       ui::icon(QStringLiteral("open_in_full"), 16, ui::colors::onAccent).pixmap(16, 16));
}

void WatermarkPreview::mousePressEvent(QMouseEvent* event)
{
    const QRectF box = area();
    const WatermarkMarkGeometry geometry = watermarkGeometry(box.size(), mark_.scale, mark_.x, mark_.y, mark_.text);
    const QPointF at = event->position() - box.topLeft();
    // The handle is tested first because 14 of its 22 pixels overlap the mark's corner; the other
    // way round, a press there would move the mark.
    if (geometry.handle.contains(at)) drag_ = Drag::resize;
    else if (geometry.mark.contains(at)) drag_ = Drag::move;
    else drag_ = Drag::none;
    last_ = event->position();
    if (drag_ != Drag::none) setCursor(Qt::ClosedHandCursor);
}

void WatermarkPreview::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_ == Drag::none) return;
    const QRectF box = area();
    const QPointF delta = event->position() - last_;
    // Each event reports only the distance since the one before, so the screen can add it to its
    // state and clamp as it goes.
    last_ = event->position();
    // The area is empty or negative while the widget is no larger than the handle's strip;
    // dividing by it would give meaningless fractions.
    if (box.width() <= 0 || box.height() <= 0) return;
    if (drag_ == Drag::move && onMove) onMove(delta.x() / box.width(), delta.y() / box.height());
    // Only the horizontal distance counts, since the height follows from the width: 30 pixels on a
    // 300 wide area add 0.1 to the scale.
    if (drag_ == Drag::resize && onResize) onResize(delta.x() / box.width());
}

void WatermarkPreview::mouseReleaseEvent(QMouseEvent*)
{
    drag_ = Drag::none;
    setCursor(Qt::OpenHandCursor);
}

// ---- Screen ---------------------------------------------------------------------------------

WatermarkSettingsScreen::WatermarkSettingsScreen(std::shared_ptr<CreatorBackend> backend,
                                                 UploaderWatermarkSettings settings, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), settings_(std::move(settings)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("watermark-settings-screen"));
    // The settings hold no switch of their own, only the two deliveries; the switch is on when
    // either one is.
    include_ = settings_.rawEnabled || settings_.signatureEnabled;
    raw_ = settings_.rawEnabled;
    signature_ = settings_.signatureEnabled;
    kind_ = settings_.kind;
    opacity_ = settings_.opacity;
    scale_ = settings_.scale;
    x_ = settings_.positionX;
    y_ = settings_.positionY;

    // Made without a parent because pageActions() hands it out for use outside this page. The
    // destructor deals with the case where nobody took it.
    save_ = new SettingsSaveButton(QStringLiteral("watermark-save"));
    connect(save_, &SettingsSaveButton::clicked, this, [this] { startDetached(_save()); });

    QVBoxLayout* controls = nullptr;
    QWidget* controlsCard = settingsCard(QStringLiteral("watermark-controls"), &controls);
    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(settingsHeading(QStringLiteral("Watermark style"), controlsCard), 1);
    logoKind_ = new QPushButton(ui::icon(QStringLiteral("image"), 18), QStringLiteral("Logo"), controlsCard);
    logoKind_->setObjectName(QStringLiteral("watermark-kind-logo"));
    textKind_ = new QPushButton(ui::icon(QStringLiteral("title"), 18), QStringLiteral("Text"), controlsCard);
    textKind_->setObjectName(QStringLiteral("watermark-kind-text"));
    for (QPushButton* segment : {logoKind_, textKind_}) {
        segment->setCheckable(true);
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: %2; border: none; }")
                                   .arg(ui::colors::accent.name(), ui::colors::onAccent.name()));
        segment->setAutoDefault(false);
        styleRow->addWidget(segment);
    }
    // The two buttons exclude each other through redraw(), not a button group. Clicking the
    // checked one unchecks it for a moment, and redraw() checks it again.
    connect(logoKind_, &QPushButton::clicked, this, [this] { setKind(WatermarkContentKind::logo); });
    connect(textKind_, &QPushButton::clicked, this, [this] { setKind(WatermarkContentKind::text); });
    controls->addLayout(styleRow);

    logoRow_ = new QWidget(controlsCard);
    auto* logoColumn = new QVBoxLayout(logoRow_);
    logoColumn->setContentsMargins(0, 0, 0, 0);
    auto* logoButtons = new QHBoxLayout;
    chooseLogo_ = new QPushButton(ui::icon(QStringLiteral("upload"), 18), QString(), logoRow_);
    chooseLogo_->setObjectName(QStringLiteral("watermark-choose-logo"));
    chooseLogo_->setAutoDefault(false);
    connect(chooseLogo_, &QPushButton::clicked, this, [this] { startDetached(_chooseLogo()); });
    logoButtons->addWidget(chooseLogo_);
    removeLogoButton_ = new QToolButton(logoRow_);
    removeLogoButton_->setObjectName(QStringLiteral("watermark-remove-logo"));
    removeLogoButton_->setIcon(ui::icon(QStringLiteral("delete"), 20));
    removeLogoButton_->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; }").arg(ui::colors::outline.name()));
    ui::setPlainToolTip(removeLogoButton_, QStringLiteral("Remove logo"));
    connect(removeLogoButton_, &QToolButton::clicked, this, [this] {
        // Drops a newly chosen file and marks the stored logo for removal as well. The backend
        // hears of it only on save.
        newLogo_.reset();
        newLogoImage_.reset();
        removeLogo_ = true;
        redraw();
    });
    logoButtons->addWidget(removeLogoButton_);
    logoButtons->addStretch(1);
    logoColumn->addLayout(logoButtons);
    logoColumn->addWidget(settingsNote(QStringLiteral("Transparent PNG or WebP gives the cleanest result."), logoRow_, true));
    controls->addWidget(logoRow_);

    textRow_ = new QWidget(controlsCard);
    auto* textColumn = new QVBoxLayout(textRow_);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->addWidget(new ui::PlainLabel(QStringLiteral("Watermark text"), textRow_));
    text_ = new QLineEdit(settings_.text, textRow_);
    text_->setObjectName(QStringLiteral("watermark-text"));
    text_->setPlaceholderText(QStringLiteral("Your studio name"));
    text_->setAccessibleName(QStringLiteral("Watermark text"));
    textColumn->addWidget(text_);
    auto* limit = new ui::GraphemeLimit(text_, 80, textRow_);
    setTextColor(limit->counter(), ui::colors::mutedText);
    textColumn->addWidget(limit->counter());
    // Connected after the text and its limit are set up: redraw() uses widgets that are built
    // further down, so it must not run before the constructor's end.
    connect(text_, &QLineEdit::textChanged, this, [this] { redraw(); });
    controls->addWidget(textRow_);

    includeSwitch_ = new QCheckBox(controlsCard);
    includeSwitch_->setObjectName(QStringLiteral("watermark-include"));
    // Set before the signal is connected, for the same reason; the two delivery boxes below follow
    // the same order.
    includeSwitch_->setChecked(include_);
    connect(includeSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        include_ = on;
        error_.reset();
        redraw();
    });
    controls->addWidget(includeSwitch_);
    controls->addWidget(settingsNote(QStringLiteral("Applies to copies saved in the mobile app."), controlsCard, true));

    deliveries_ = new QWidget(controlsCard);
    auto* deliveryColumn = new QVBoxLayout(deliveries_);
    deliveryColumn->setContentsMargins(16, 0, 0, 0);
    rawBox_ = new QCheckBox(QStringLiteral("RAW photos"), deliveries_);
    rawBox_->setObjectName(QStringLiteral("watermark-raw"));
    rawBox_->setChecked(raw_);
    deliveryColumn->addWidget(rawBox_);
    deliveryColumn->addWidget(settingsNote(QStringLiteral("Applies after conversion to JPEG."), deliveries_, true));
    signatureBox_ = new QCheckBox(QStringLiteral("Signature Edits"), deliveries_);
    signatureBox_->setObjectName(QStringLiteral("watermark-signature"));
    signatureBox_->setChecked(signature_);
    deliveryColumn->addWidget(signatureBox_);
    deliveryColumn->addWidget(settingsNote(QStringLiteral("Applies to finished photo downloads."), deliveries_, true));
    connect(rawBox_, &QCheckBox::toggled, this, [this](bool on) {
        raw_ = on;
        error_.reset();
        redraw();
    });
    connect(signatureBox_, &QCheckBox::toggled, this, [this](bool on) {
        signature_ = on;
        error_.reset();
        redraw();
    });
    controls->addWidget(deliveries_);
    controls->addWidget(settingsNote(QStringLiteral("A collection can also require a logo for its RAW photo downloads."),
                                     controlsCard, true));

    // Both value ranges are repeated in redraw(), and the size range in onResize too. They have to
    // change together, or the slider's knob and its value drift apart.
    controls->addWidget(_slider(QStringLiteral("opacity"), QStringLiteral("Transparency"), 0.1, 1.0, &opacity_,
                                &opacitySlider_, &opacityValue_, controlsCard));
    controls->addWidget(_slider(QStringLiteral("scale"), QStringLiteral("Size"), 0.08, 0.6, &scale_, &scaleSlider_,
                                &scaleValue_, controlsCard));

    auto* chipRow = new WrappingRow(7, controlsCard);
    for (const PositionChip& chip : chips) {
        auto* button = new QPushButton(QString::fromUtf8(chip.label), chipRow);
        button->setObjectName(QStringLiteral("watermark-position-") + QString::fromUtf8(chip.key));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, chip] { _positionButton(chip.x, chip.y); });
        chipRow->add(button);
    }
    controls->addWidget(chipRow);

    errorLabel_ = new ui::PlainLabel({}, controlsCard);
    errorLabel_->setObjectName(QStringLiteral("watermark-error"));
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, ui::colors::warning);
    controls->addWidget(errorLabel_);
    controls->addStretch(1);

    QVBoxLayout* previewColumn = nullptr;
    QWidget* previewCard = settingsCard(QStringLiteral("watermark-preview-card"), &previewColumn);
    previewColumn->addWidget(settingsHeading(QStringLiteral("Live preview"), previewCard));
    auto* hintRow = new QHBoxLayout;
    auto* move = new QLabel(previewCard);
    move->setPixmap(ui::icon(QStringLiteral("open_with"), 18, ui::colors::mutedText).pixmap(18, 18));
    hintRow->addWidget(settingsNote(QStringLiteral("Drag the mark to move it. Drag the green handle to resize."),
                                    previewCard),
                       1);
    hintRow->addWidget(move);
    previewColumn->addLayout(hintRow);
    preview_ = new WatermarkPreview(previewCard);
    preview_->onMove = [this](double dx, double dy) {
        // Limits the centre only; watermarkGeometry() keeps the drawn mark inside. At scale 0.4,
        // every x_ from 0 to 0.2 shows the mark at the left edge.
        x_ = std::clamp(x_ + dx, 0.0, 1.0);
        y_ = std::clamp(y_ + dy, 0.0, 1.0);
        redraw();
    };
    preview_->onResize = [this](double dx) {
        // Position is left alone, so the mark grows around its centre unless an edge holds it.
        scale_ = std::clamp(scale_ + dx, 0.08, 0.6);
        redraw();
    };
    previewColumn->addWidget(preview_, 0, Qt::AlignHCenter);
    previewColumn->addStretch(1);

    page_ = new TwoCardPage(controlsCard, previewCard, 1240, sideBySideWidth, 5, 6, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);

    // The first call that finds all widgets in place; it fills in the texts, slider positions and
    // visibility left open above.
    redraw();
    const QString stored = settings_.logoUrl.value_or(QString()).trimmed();
    // Loaded for a text watermark too, so the picture can be there when the user switches to the
    // logo. Until it arrives the preview shows the placeholder.
    if (!stored.isEmpty()) startDetached(loadStoredLogo(stored));
}

WatermarkSettingsScreen::~WatermarkSettingsScreen()
{
    // Comes first, so that coroutines still waiting find the screen gone and leave its members
    // alone.
    context_->dispose();
    // A button that has been given a parent belongs to that parent.
    if (save_ && !save_->parent()) delete save_.data();
}

QList<QWidget*> WatermarkSettingsScreen::pageActions()
{
    if (!save_) return {};
    return {save_.data()};
}

bool WatermarkSettingsScreen::_hasLogo() const
{
    // A new file outranks a removal, and a removal outranks the stored logo.
    if (newLogo_) return true;
    if (removeLogo_) return false;
    return settings_.hasLogo();
}

bool WatermarkSettingsScreen::_sideBySide() const
{
    return page_->sideBySide();
}

// Builds one labelled slider and returns its row, handing the slider and value label back through
// the out parameters. The lambda keeps the value pointer, so it has to point at something that
// lives as long as the slider, here a member of the screen. On the 0.1 to 1.0 range, position 5000
// gives 0.1 + 0.9 * 0.5 = 0.55.
QWidget* WatermarkSettingsScreen::_slider(const QString& key, const QString& label, double minimum, double maximum,
                                          double* value, QSlider** slider, QLabel** valueLabel, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* title = new ui::PlainLabel(label, row);
    title->setMinimumWidth(96);
    line->addWidget(title);
    *slider = new QSlider(Qt::Horizontal, row);
    (*slider)->setObjectName(QStringLiteral("watermark-") + key);
    (*slider)->setRange(0, sliderSteps);
    line->addWidget(*slider, 1);
    *valueLabel = new ui::PlainLabel({}, row);
    (*valueLabel)->setObjectName(QStringLiteral("watermark-") + key + QStringLiteral("-value"));
    (*valueLabel)->setMinimumWidth(44);
    (*valueLabel)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(*valueLabel);
    // Only a move of the slider itself sets the value: the state keeps its exact figure otherwise.
    connect(*slider, &QSlider::valueChanged, this, [this, value, minimum, maximum](int position) {
        *value = minimum + (maximum - minimum) * position / sliderSteps;
        redraw();
    });
    return row;
}

void WatermarkSettingsScreen::setKind(WatermarkContentKind kind)
{
    // The text and logo of the other kind stay as they are, so switching back loses nothing.
    kind_ = kind;
    redraw();
}

void WatermarkSettingsScreen::_positionButton(double x, double y)
{
    x_ = x;
    y_ = y;
    redraw();
}

QCoro::Task<void> WatermarkSettingsScreen::_chooseLogo()
{
    // A local copy, since the screen and its members may be gone once the picker returns.
    const std::shared_ptr<ui::UiContext> context = context_;
    const QStringList chosen = co_await ui::filePicker()->openFiles(
        QStringLiteral("Choose a transparent logo"),
        {QStringLiteral("Logos (*.png *.webp *.jpg *.jpeg *.PNG *.WEBP *.JPG *.JPEG)")}, false);
    if (!context->mounted() || chosen.isEmpty() || chosen.first().isEmpty()) co_return;
    newLogo_ = chosen.first();
    // Clears the previous picture so that it is not shown for the new file while that one is being
    // decoded.
    newLogoImage_.reset();
    removeLogo_ = false;
    kind_ = WatermarkContentKind::logo;
    error_.reset();
    redraw();
    // newLogo_ has to be set before this call, because loadNewLogo() discards a picture whose path
    // is no longer the chosen one.
    startDetached(loadNewLogo(chosen.first()));
}

// Takes the path by value: the coroutine outlives the caller's list, and a reference into it would
// dangle.
QCoro::Task<void> WatermarkSettingsScreen::loadNewLogo(QString path)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    const quint64 serial = ++logoSerial_;
    std::optional<QImage> image;
    try {
        // What the save would send: the bounded read and decode, upright, at most 1,400 a side.
        const QByteArray png = co_await runInWorker(
            [path] { return CreatorBackend::_prepareWatermarkLogo(CreatorBackend::_readWatermarkLogo(path)); });
        QImage decoded;
        if (decoded.loadFromData(png, "PNG")) image = std::move(decoded);
    } catch (const std::exception&) {
        // The preview shows the placeholder; the save reports what is wrong.
    }
    // The serial drops an older load when the same file is chosen twice; the path check covers a
    // logo removed meanwhile, which does not raise the serial.
    if (!context->mounted() || serial != logoSerial_ || newLogo_ != path) co_return;
    newLogoImage_ = std::move(image);
    redraw();
}

QCoro::Task<void> WatermarkSettingsScreen::loadStoredLogo(QString url)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    std::optional<QImage> image = co_await loadMediaImage(backend_, QUrl(url), storedLogoLimits);
    // Needs no serial, as it is started once, from the constructor. The picture has its own
    // member, so a late arrival cannot replace a newly chosen logo.
    if (!context->mounted()) co_return;
    storedLogoImage_ = std::move(image);
    redraw();
}

QCoro::Task<void> WatermarkSettingsScreen::_save()
{
    const std::shared_ptr<ui::UiContext> context = context_;
    if (saving_) co_return;
    // These checks apply only while the switch is on, so an unfinished watermark can be saved
    // switched off. The first one that fails gives the message.
    if (include_ && !raw_ && !signature_) {
        error_ = QStringLiteral("Choose RAW photos, Signature Edits, or both.");
    } else if (include_ && kind_ == WatermarkContentKind::logo && !_hasLogo()) {
        error_ = QStringLiteral("Choose a logo before enabling logo watermarking.");
    } else if (include_ && kind_ == WatermarkContentKind::text && text_->text().trimmed().isEmpty()) {
        error_ = QStringLiteral("Enter the watermark text first.");
    } else {
        error_.reset();
    }
    if (error_) {
        redraw();
        co_return;
    }
    // Set before the first wait, so a second call finds it and returns at the top.
    saving_ = true;
    redraw();
    WatermarkSaveRequest request;
    request.kind = kind_;
    // At most one of logoFile and removeLogo is in force: choosing a file clears the removal, and
    // removing clears the file.
    request.logoFile = newLogo_;
    request.opacity = opacity_;
    request.positionX = x_;
    request.positionY = y_;
    // With the switch off both deliveries are sent as false, while raw_ and signature_ keep their
    // ticks in case it is turned on again.
    request.rawEnabled = include_ && raw_;
    request.removeLogo = removeLogo_;
    request.scale = scale_;
    request.signatureEnabled = include_ && signature_;
    request.text = text_->text();
    // Keeps the backend alive through the call even if the screen is deleted meanwhile.
    const std::shared_ptr<CreatorBackend> backend = backend_;
    try {
        co_await backend->saveWatermarkSettings(std::move(request));
        if (!context->mounted()) co_return;
        // saving_ stays set on this path, so the button remains disabled while the page leaves.
        if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->pop(true);
        co_return;
    } catch (const FormatError& refusal) {
        // The logo's refusals read as they stand.
        if (context->mounted()) error_ = QString::fromStdString(refusal.message());
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = _error(failure);
    }
    if (!context->mounted()) co_return;
    // Reached only after a failure: the button works again and the user's choices are still there
    // for another try.
    saving_ = false;
    redraw();
}

// Derives every dependent text, check mark and visibility from the state, so handlers change
// members and call this instead of touching other widgets. The include and delivery boxes are not
// written here; they are the source of their own values.
void WatermarkSettingsScreen::redraw()
{
    const bool logo = kind_ == WatermarkContentKind::logo;
    logoKind_->setChecked(logo);
    textKind_->setChecked(!logo);
    logoRow_->setVisible(logo);
    textRow_->setVisible(!logo);
    chooseLogo_->setText(_hasLogo() ? QStringLiteral("Replace logo") : QStringLiteral("Choose logo"));
    removeLogoButton_->setVisible(_hasLogo());
    includeSwitch_->setText(logo ? QStringLiteral("Include logo") : QStringLiteral("Include text watermark"));
    deliveries_->setVisible(include_);
    for (auto [slider, label, value, minimum, maximum] :
         {std::tuple{opacitySlider_, opacityValue_, opacity_, 0.1, 1.0},
          std::tuple{scaleSlider_, scaleValue_, scale_, 0.08, 0.6}}) {
        // Without the blocker, setValue() would fire valueChanged, which calls redraw() again and
        // stores the rounded figure: scale 0.2 lands on step 2308 and would come back as 0.200016.
        const QSignalBlocker quiet(slider);
        // QSlider limits a value outside the range to its ends, while the label shows the real
        // figure: opacity 0.05 puts the knob at 0 and reads 5%.
        slider->setValue(static_cast<int>(std::lround((value - minimum) / (maximum - minimum) * sliderSteps)));
        label->setText(watermarkPercent(value));
    }
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    if (save_) save_->setSaving(saving_);

    WatermarkPreview::Mark mark;
    mark.text = !logo;
    mark.opacity = opacity_;
    mark.scale = scale_;
    mark.x = x_;
    mark.y = y_;
    if (!logo) {
        const QString text = text_->text().trimmed();
        mark.label = text.isEmpty() ? QStringLiteral("YOUR STUDIO") : text;
    } else {
        mark.label = QStringLiteral("YOUR LOGO");
        // While the new file is loading or cannot be decoded this is empty, so the preview shows
        // the label and not the stored logo. After a removal neither picture is passed on.
        if (newLogo_) mark.logo = newLogoImage_;
        else if (!removeLogo_) mark.logo = storedLogoImage_;
    }
    preview_->setMark(std::move(mark));
}

} // namespace vorqa
