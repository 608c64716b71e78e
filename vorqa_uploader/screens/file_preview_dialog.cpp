/*
 * Shows one project file in a dialog: its picture to zoom and drag, with buttons to step to a
 * neighbour, download it or move it to the trash. The dialog keeps the backend and the accent
 * colour, while what belongs to one file lives in a content widget that showFile replaces as a
 * whole. That widget starts following the preview address when it is built. Its download and
 * delete are coroutines that set a flag, call redraw and clear the flag at the end. The widget may
 * go during a wait, so they ask the shared UI context before touching members again.
 */
#include "vorqa_uploader/screens/file_preview_dialog.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGestureEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/file_picker.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice_bar.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_media/filename_rules.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {

// Gives the text to show, or nothing when the name can be used. The typed extension is put in
// lower case but the expected one is compared as it comes, so callers must pass it in lower case;
// "Clip.MOV" then passes for an original "clip.mov". The general name rules come first and use the
// same 255 as _download.
std::optional<QString> saveAsProblem(const QString& typed, const QString& extension)
{
    if (std::optional<QString> problem = filenameProblem(typed, 255)) return problem;
    if (windowsExtension(typed).toLower() != extension) {
        return u"Keep the original "_qs + extension + u" file extension."_qs;
    }
    return std::nullopt;
}

// lstat looks at the link itself, so a symbolic link counts as an existing target even when what
// it points to is gone. A directory of that name, or a path that cannot be examined, gives false.
bool downloadTargetExists(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

// ---- The zoomable picture ---------------------------------------------------------------------

ZoomableImageView::ZoomableImageView(QWidget* parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    item_ = scene()->addPixmap(QPixmap());
    item_->setTransformationMode(Qt::SmoothTransformation);
    setDragMode(QGraphicsView::ScrollHandDrag);
    // zoomBy holds the point under the cursor by moving the scroll bars itself; an anchor kept by
    // Qt would shift the view a second time.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The hidden bars still hold the range and position of the view, and both zoomBy and dragging
    // work through them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // Without this a click on the picture would take the keyboard focus, and the view would use
    // the arrow keys for scrolling before the dialog could step between files.
    setFocusPolicy(Qt::NoFocus);
    setBackgroundBrush(Qt::NoBrush);
    setStyleSheet(u"background: transparent;"_qs);
    // Touch events have to be accepted before Qt can recognise a pinch on them. The gesture is
    // grabbed for the viewport and for the view, which is why both event handlers below look for
    // it.
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->grabGesture(Qt::PinchGesture);
    grabGesture(Qt::PinchGesture);
}

// The scene takes the exact bounds of the new picture, so dragging stops at its edges, and the
// zoom of the former picture is dropped before the new one is fitted.
void ZoomableImageView::setImage(const QImage& image)
{
    item_->setPixmap(QPixmap::fromImage(image));
    scene()->setSceneRect(item_->boundingRect());
    zoom_ = 1.0;
    applyZoom();
}

bool ZoomableImageView::hasImage() const
{
    return !item_->pixmap().isNull();
}

QSize ZoomableImageView::imageSize() const
{
    return item_->pixmap().size();
}

// zoom_ is relative to the fitted size, not to the pixels of the picture. A 4000 x 2000 picture in
// an 800 x 600 viewport has fit = min(0.2, 0.3) = 0.2, so a zoom_ of 2 gives a scale of 0.4. A
// small picture is enlarged to fit. The transform is set afresh instead of multiplied, so rounding
// does not build up; with no picture or no room it stays as it was.
void ZoomableImageView::applyZoom()
{
    const QSizeF picture = item_->pixmap().size();
    if (picture.isEmpty() || viewport()->width() <= 0 || viewport()->height() <= 0) return;
    const double fit = std::min(viewport()->width() / picture.width(), viewport()->height() / picture.height());
    setTransform(QTransform::fromScale(fit * zoom_, fit * zoom_));
}

// The anchor is in viewport coordinates. Written as !(factor > 0), the test also turns away NaN,
// which would otherwise end up in zoom_ and spoil later calls.
void ZoomableImageView::zoomBy(double factor, QPointF anchor)
{
    if (!hasImage() || !(factor > 0) || !std::isfinite(factor)) return;
    // Taken before the transform changes, since this is the scene point that has to end up under
    // the anchor again.
    const QPointF under = mapToScene(anchor.toPoint());
    // The lower bound 1.0 is the fitted picture, so it cannot be made smaller than that. Once a
    // limit is reached the view is not scrolled either.
    const double zoom = std::clamp(zoom_ * factor, 1.0, maximumZoom);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    applyZoom();
    // Keep the point under the cursor (or the pinch) where it was.
    const QPointF moved = QPointF(mapFromScene(under)) - anchor;
    // If the point was under x = 300 and lies at 450 after the zoom, the bar moves on by 150 and
    // brings it back to 300. The bars stop at the ends of their range, so near an edge of the
    // picture the point may still drift.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(std::lround(moved.x())));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(moved.y())));
}

// The pixel delta serves when there is no vertical angle delta. With neither, as for a sideways
// scroll, the event is ignored so that a parent may have it.
void ZoomableImageView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // An exponential makes steps cancel out: a usual notch of 120 gives about 1.2 and one of -120
    // gives its inverse, so one of each returns to the same zoom unless a limit was met.
    zoomBy(std::pow(1.0015, delta), event->position());
    event->accept();
}

namespace {

// Pinches arrive as native gestures (touchpads) or as Qt's own gesture from touch screens.
bool pinch(ZoomableImageView* view, QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
        // The native value is a change and not a factor: 0.05 means 5 % larger, hence the 1.0
        // added. A value of -1 or less makes a factor that zoomBy turns away.
        view->zoomBy(1.0 + gesture->value(), view->viewport()->mapFromGlobal(gesture->globalPosition()));
        event->accept();
        return true;
    }
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinchGesture = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // The gesture also reports moves and rotation. scaleFactor() is the step since the
            // last update, which suits zoomBy because that multiplies the zoom already reached;
            // the total factor would count earlier steps again.
            if (pinchGesture->changeFlags() & QPinchGesture::ScaleFactorChanged) {
                view->zoomBy(pinchGesture->scaleFactor(),
                             view->viewport()->mapFromGlobal(pinchGesture->centerPoint()));
            }
            gestures->accept(pinchGesture);
            return true;
        }
    }
    return false;
}

} // namespace

// Takes the pinches delivered to the view itself; viewportEvent does the same for those that reach
// the viewport.
bool ZoomableImageView::event(QEvent* event)
{
    if (pinch(this, event)) return true;
    return QGraphicsView::event(event);
}

bool ZoomableImageView::viewportEvent(QEvent* event)
{
    if (pinch(this, event)) return true;
    return QGraphicsView::viewportEvent(event);
}

// The fit depends on the viewport, so it is worked out again for the new size. zoom_ is kept, and
// a picture enlarged to twice the fitted size stays at twice the new one.
void ZoomableImageView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    applyZoom();
}

// ---- Save As ---------------------------------------------------------------------------------

SaveFilenameDialog::SaveFilenameDialog(QString problem, QString extension, QWidget* parent)
    : ui::GuardedDialog(parent), extension_(std::move(extension))
{
    setObjectName(u"save-filename-dialog"_qs);
    setWindowTitle(u"Save As"_qs);
    setFixedWidth(450);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    auto* title = new ui::PlainLabel(u"Save As"_qs, this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto* text = new ui::PlainLabel(problem + u" The original cloud filename will stay unchanged."_qs, this);
    text->setObjectName(u"save-as-text"_qs);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* label = new ui::PlainLabel(u"Download filename (include extension)"_qs, this);
    layout->addWidget(label);
    // Starts empty: the dialog is told the problem and the extension but not the original name.
    field_ = new QLineEdit(this);
    field_->setObjectName(u"save-as-name"_qs);
    field_->setAccessibleName(label->text());
    label->setBuddy(field_);
    layout->addWidget(field_);
    error_ = new ui::PlainLabel({}, this);
    error_->setObjectName(u"save-as-error"_qs);
    error_->setWordWrap(true);
    setTextColor(error_, ui::colors::warning);
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(u"Cancel"_qs, this);
    cancel->setObjectName(u"save-as-cancel"_qs);
    auto* save = new QPushButton(u"Save"_qs, this);
    save->setObjectName(u"save-as-save"_qs);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &SaveFilenameDialog::save);
    connect(field_, &QLineEdit::returnPressed, this, &SaveFilenameDialog::save);
    field_->setFocus();
}

// A name with a problem keeps the dialog open with the reason shown, and the text stays for
// correction.
void SaveFilenameDialog::save()
{
    const QString typed = field_->text();
    if (const std::optional<QString> problem = saveAsProblem(typed, extension_)) {
        error_->setText(*problem);
        error_->show();
        return;
    }
    // Has to be set before closing, because ask reads chosen() when the dialog is accepted.
    chosen_ = typed;
    closeWith(QDialog::Accepted);
}

// Gives the accepted name, or nothing when the dialog was left in another way. Names that come
// back have passed saveAsProblem.
QCoro::Task<std::optional<QString>> SaveFilenameDialog::ask(QWidget* parent, QString problem, QString extension)
{
    auto* dialog = new SaveFilenameDialog(std::move(problem), std::move(extension), parent);
    // The result is kept outside the dialog, so nothing has to be read from the dialog after the
    // wait, when it may already be gone.
    auto chosen = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::accepted, dialog, [dialog, chosen] { *chosen = dialog->chosen(); });
    co_await ui::Navigator::showDialog(dialog);
    co_return std::optional<QString>(*chosen);
}

// ---- The preview dialog ------------------------------------------------------------------------

ProjectFilePreviewDialog::ProjectFilePreviewDialog(std::shared_ptr<CreatorBackend> backend, QString collectionId,
                                                   DesktopDownloadFile file, QColor accent,
                                                   SharedUrlRequestPtr previewUrl, std::optional<QString> sharedBy,
                                                   std::function<void()> previous, std::function<void()> next,
                                                   std::optional<QString> position, DeleteAction del, QWidget* parent)
    : ui::GuardedDialog(parent), backend_(std::move(backend)), accent_(accent)
{
    setObjectName(u"file-preview-dialog"_qs);
    // Lets the dialog itself hold the focus, so that arrow keys arrive in keyPressEvent and not at
    // one of the buttons.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    showFile(std::move(collectionId), std::move(file), std::move(previewUrl), std::move(sharedBy), std::move(previous),
             std::move(next), std::move(position), std::move(del));
}

ProjectFilePreviewDialog::~ProjectFilePreviewDialog() = default;

// Swaps the whole content, for the first file as well as for a step to a neighbour. The old
// content is hidden and taken out of the layout at once but deleted later, and its destructor then
// disposes the context that its running coroutines check.
void ProjectFilePreviewDialog::showFile(QString collectionId, DesktopDownloadFile file, SharedUrlRequestPtr previewUrl,
                                        std::optional<QString> sharedBy, std::function<void()> previous,
                                        std::function<void()> next, std::optional<QString> position,
                                        DeleteAction del)
{
    if (content_) {
        // Its button may be the one whose click brought us here.
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    setWindowTitle(file.name);
    content_ = new FilePreviewContent(this, std::move(collectionId), std::move(file), std::move(previewUrl),
                                      std::move(sharedBy), std::move(previous), std::move(next), std::move(position),
                                      std::move(del));
    layout()->addWidget(content_);
    // The focus may have been on a button of the content that was just hidden; without it on the
    // dialog the next arrow key could be lost.
    setFocus();
}

// Arrow keys stop here and do not reach the base class: the content answers them, and the second
// check covers the case of no content. Other keys go on to the base class.
void ProjectFilePreviewDialog::keyPressEvent(QKeyEvent* event)
{
    if (content_ && content_->handleKey(event)) return;
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        event->ignore();
        return;
    }
    ui::GuardedDialog::keyPressEvent(event);
}

// Opening the dialog may put the focus on its first button, so it is taken back for the arrow
// keys.
void ProjectFilePreviewDialog::showEvent(QShowEvent* event)
{
    ui::GuardedDialog::showEvent(event);
    setFocus();
}

// Builds the widgets for one file and ends by drawing the first state and starting the preview.
// The order matters: redraw and followPreview use the panel, labels and buttons, so those must
// exist by then. The optional callbacks decide which buttons are made.
FilePreviewContent::FilePreviewContent(ProjectFilePreviewDialog* dialog, QString collectionId,
                                       DesktopDownloadFile file, SharedUrlRequestPtr previewUrl,
                                       std::optional<QString> sharedBy, std::function<void()> previous,
                                       std::function<void()> next, std::optional<QString> position, DeleteAction del)
    : QWidget(dialog), dialog_(dialog), collectionId_(std::move(collectionId)), file_(std::move(file)),
      previous_(std::move(previous)), next_(std::move(next)), del_(std::move(del)),
      context_(ui::UiContext::create(this))
{
    setObjectName(u"file-preview-"_qs + file_.id);
    const QColor accent = dialog->accent_;
    const QColor lime = ui::colors::accent; // 0xFFC8F56A
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* title = new ui::PlainLabel(file_.name, this, 1);
    title->setObjectName(u"preview-title"_qs);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    if (sharedBy) {
        auto* shared = new ui::PlainLabel(u"Shared by: "_qs + *sharedBy, this, 1);
        shared->setObjectName(u"preview-shared-by"_qs);
        layout->addWidget(shared);
    }
    QString info = position ? *position + u" · "_qs : QString();
    info += _formatBytes(file_.size) + u" · Drag to inspect · Pinch or scroll to zoom"_qs;
    auto* infoLabel = new ui::PlainLabel(info, this, 1);
    infoLabel->setObjectName(u"preview-info"_qs);
    setTextColor(infoLabel, ui::colors::mutedText);
    layout->addWidget(infoLabel);

    // The body: 900 wide, 60 % of the window's height within 180 to 620.
    const QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // A dialog without a parent is measured as if its window were 720 high.
    const int windowHeight = window ? window->height() : 720;
    // A window height of 720 gives 432; one of 1200 would give 720 and is cut to 620, and one of
    // 250 would give 150 and is raised to 180.
    const int bodyHeight = std::clamp(int(std::lround(windowHeight * 0.6)), 180, 620);
    auto* body = new QWidget(this);
    body->setFixedSize(900, bodyHeight);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(8);
    auto* frame = new QFrame(body);
    frame->setObjectName(u"preview-panel"_qs);
    frame->setStyleSheet(u"QFrame#preview-panel { background: #050f0d; border-radius: 14px; }"_qs);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(6, 6, 6, 6);
    panel_ = new QStackedWidget(frame);
    auto* waiting = new QWidget(panel_);
    auto* waitingLayout = new QVBoxLayout(waiting);
    auto* spinner = new ui::BusyIndicator(waiting);
    spinner->setObjectName(u"preview-loading"_qs);
    waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // Must stay the first page, because followPreview selects it by index 0.
    panel_->addWidget(waiting);
    viewer_ = new ZoomableImageView(panel_);
    viewer_->setObjectName(u"preview-viewer"_qs);
    panel_->addWidget(viewer_);
    unavailable_ = new QWidget(panel_);
    unavailable_->setObjectName(u"preview-unavailable"_qs);
    auto* unavailableLayout = new QVBoxLayout(unavailable_);
    unavailableLayout->addStretch(1);
    auto* mark = new QLabel(unavailable_);
    // A video has just a still picture here, so it gets its own icon when that is missing and a
    // note that the original has to be downloaded.
    const bool video = file_.category == u"raw_videos";
    mark->setPixmap(ui::icon(video ? u"videocam"_qs : u"hide_image"_qs, 54, accent).pixmap(54, 54));
    unavailableLayout->addWidget(mark, 0, Qt::AlignHCenter);
    auto* unavailableText = new ui::PlainLabel(u"Preview is not available for this file."_qs, unavailable_);
    unavailableText->setAlignment(Qt::AlignCenter);
    unavailableLayout->addWidget(unavailableText);
    unavailableLayout->addStretch(1);
    panel_->addWidget(unavailable_);
    frameLayout->addWidget(panel_);
    bodyLayout->addWidget(frame, 1);
    if (video) {
        auto* note = new ui::PlainLabel(u"Video thumbnail · Download the original video to play it."_qs, body);
        note->setObjectName(u"preview-video-note"_qs);
        setTextColor(note, ui::colors::mutedText);
        bodyLayout->addWidget(note);
    }
    progressBar_ = new QProgressBar(body);
    progressBar_->setObjectName(u"preview-progress"_qs);
    // Thousandths of the download: redraw turns a progress_ of 0.375 into 375.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->setStyleSheet(u"QProgressBar { border: none; background: %1; border-radius: 3px; }"
                                "QProgressBar::chunk { background: %2; border-radius: 3px; }"_qs
                                    .arg(ui::colors::card.name(), accent.name()));
    bodyLayout->addWidget(progressBar_);
    messageLabel_ = new ui::PlainLabel({}, body, 2);
    messageLabel_->setObjectName(u"preview-message"_qs);
    setTextColor(messageLabel_, lime);
    bodyLayout->addWidget(messageLabel_);
    errorLabel_ = new ui::PlainLabel({}, body);
    errorLabel_->setObjectName(u"preview-error"_qs);
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, ui::colors::warning);
    bodyLayout->addWidget(errorLabel_);
    layout->addWidget(body);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    // One neighbour is enough to make both buttons; redraw disables the one without an action, so
    // at the first or last file the row keeps its shape.
    if (previous_ || next_) {
        previousButton_ = new QPushButton(ui::icon(u"chevron_left"_qs, 20), u"Previous file"_qs, this);
        previousButton_->setObjectName(u"preview-previous"_qs);
        nextButton_ = new QPushButton(ui::icon(u"chevron_right"_qs, 20), u"Next file"_qs, this);
        nextButton_->setObjectName(u"preview-next"_qs);
        // Puts the icon after the text, so that the arrow points away from it.
        nextButton_->setLayoutDirection(Qt::RightToLeft);
        connect(previousButton_, &QPushButton::clicked, this, [this] {
            if (previous_ && !busy()) previous_();
        });
        connect(nextButton_, &QPushButton::clicked, this, [this] {
            if (next_ && !busy()) next_();
        });
        actions->addWidget(previousButton_);
        actions->addWidget(nextButton_);
    }
    actions->addStretch(1);
    if (del_) {
        deleteButton_ = new QPushButton(ui::icon(u"delete"_qs, 20, ui::colors::error), u"Move to Trash"_qs, this);
        deleteButton_->setObjectName(u"delete-preview-file"_qs);
        setTextColor(deleteButton_, ui::colors::error);
        connect(deleteButton_, &QPushButton::clicked, this, [this] { startDetached(_delete()); });
        actions->addWidget(deleteButton_);
    }
    closeButton_ = new QPushButton(u"Close"_qs, this);
    closeButton_->setObjectName(u"preview-close"_qs);
    connect(closeButton_, &QPushButton::clicked, dialog_, &QDialog::reject);
    actions->addWidget(closeButton_);
    downloadButton_ = new QPushButton(ui::icon(u"download"_qs, 20, ui::colors::onAccent), u"Download"_qs, this);
    downloadButton_->setObjectName(u"preview-download"_qs);
    downloadButton_->setStyleSheet(u"QPushButton { background: %1; color: %2; font-weight: bold; padding: 6px 16px; }"
                                   "QPushButton:disabled { background: %3; }"_qs
                                       .arg(accent.name(), ui::colors::onAccent.name(), ui::colors::outline.name()));
    connect(downloadButton_, &QPushButton::clicked, this, [this] { startDetached(_download()); });
    actions->addWidget(downloadButton_);
    layout->addLayout(actions);
    // A focused button gets a key press before the dialog does and would use the arrows to move
    // the focus. The loop covers the buttons that exist by now, so a button added to this row
    // belongs above it.
    for (QPushButton* button : findChildren<QPushButton*>()) button->installEventFilter(this);

    redraw();
    startDetached(followPreview(std::move(previewUrl)));
}

// An arrow key that led to another file is consumed here. One that handleKey ignored, for a held
// key, a running task or a missing neighbour, goes on to the button.
bool FilePreviewContent::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && handleKey(key) && key->isAccepted()) {
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The coroutines share ownership of the context, so they can still ask mounted() after this widget
// has gone and stop there.
FilePreviewContent::~FilePreviewContent()
{
    context_->dispose();
}

// Brings all changing widgets in line with the fields, so callers set fields and then call this.
// While the constructor runs, the dialog does not yet point to this content and its busy state is
// left alone.
void FilePreviewContent::redraw()
{
    // The guard restores the buttons it disabled; the states below are set after it.
    if (dialog_->content() == this) dialog_->setBusy(busy());
    const bool idle = !busy();
    if (previousButton_) previousButton_->setEnabled(idle && bool(previous_));
    if (nextButton_) nextButton_->setEnabled(idle && bool(next_));
    if (deleteButton_) {
        deleteButton_->setEnabled(idle);
        deleteButton_->setText(deleting_ ? u"Moving to Trash…"_qs : u"Move to Trash"_qs);
        deleteButton_->setIcon(ui::icon(deleting_ ? u"hourglass_top"_qs : u"delete"_qs, 20, ui::colors::error));
    }
    closeButton_->setEnabled(idle);
    downloadButton_->setEnabled(idle);
    downloadButton_->setText(downloading_ ? u"Downloading…"_qs : u"Download"_qs);
    progressBar_->setVisible(downloading_);
    progressBar_->setValue(int(std::lround(progress_ * 1000)));
    messageLabel_->setVisible(message_.has_value());
    messageLabel_->setText(message_.value_or(QString()));
    errorLabel_->setVisible(errorMessage_.has_value());
    errorLabel_->setText(errorMessage_.value_or(QString()));
}

void FilePreviewContent::scheduleRedraw()
{
    // Progress comes per chunk; one redraw per turn of the event loop is enough.
    if (redrawPending_) return;
    redrawPending_ = true;
    // The timer belongs to this widget and is dropped with it. The flag is cleared before drawing,
    // so progress that comes later can ask for another redraw.
    QTimer::singleShot(0, this, [this] {
        redrawPending_ = false;
        redraw();
    });
}

void FilePreviewContent::_previewUnavailable()
{
    panel_->setCurrentWidget(unavailable_);
}

// Goes from the waiting page to the picture, or to the "not available" page when there is no
// request, no address or no image. Context and backend are copied into the coroutine because the
// members may be gone after a wait.
QCoro::Task<void> FilePreviewContent::followPreview(SharedUrlRequestPtr request)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    const std::shared_ptr<CreatorBackend> backend = dialog_->backend_;
    panel_->setCurrentIndex(0);
    const std::optional<QUrl> address = request ? co_await request->wait() : std::nullopt;
    if (!context->mounted()) co_return;
    if (!address) {
        _previewUnavailable();
        co_return;
    }
    std::optional<QImage> image = co_await loadMediaImage(backend, *address, previewImageLimits);
    if (!context->mounted()) co_return;
    if (!image) {
        _previewUnavailable();
        co_return;
    }
    // The page is made current before the image is fitted. Should the viewport get its size later,
    // resizeEvent fits it again.
    panel_->setCurrentWidget(viewer_);
    viewer_->setImage(*image);
}

// The result says whether the key was an arrow, not whether a file was changed; the accepted state
// of the event tells that, and eventFilter needs both.
bool FilePreviewContent::handleKey(QKeyEvent* event)
{
    const bool left = event->key() == Qt::Key_Left;
    const bool right = event->key() == Qt::Key_Right;
    if (!left && !right) return false;
    const std::function<void()>& action = left ? previous_ : next_;
    // Holding the key down would otherwise race through the files, each step starting a new
    // preview.
    if (event->isAutoRepeat() || busy() || !action) {
        event->ignore();
        return true;
    }
    event->accept();
    // The action may replace this content through showFile. The function it runs from is a member,
    // which stays valid because the deletion there is deferred.
    action();
    return true;
}

QCoro::Task<bool> FilePreviewContent::confirmReplace(QString name)
{
    auto* box = new QMessageBox(QMessageBox::Question, u"Replace existing file?"_qs,
                                name + u" already exists in this folder. Downloading will replace it."_qs,
                                QMessageBox::NoButton, dialog_);
    box->setObjectName(u"replace-existing-file"_qs);
    // The file name is part of the message, and markup in it must appear as typed.
    box->setTextFormat(Qt::PlainText);
    QPushButton* cancel = box->addButton(u"Cancel"_qs, QMessageBox::RejectRole);
    QPushButton* replace = box->addButton(u"Replace"_qs, QMessageBox::AcceptRole);
    cancel->setObjectName(u"replace-cancel"_qs);
    replace->setObjectName(u"replace-confirm"_qs);
    // Enter and Escape both keep the existing file; replacing takes a press of the other button,
    // and closing the box in any other way leaves the answer at false.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    auto confirmed = std::make_shared<bool>(false);
    connect(replace, &QPushButton::clicked, box, [confirmed] { *confirmed = true; });
    co_await ui::Navigator::showDialog(box);
    co_return bool(*confirmed);
}

// Asks for a folder, then for another name if the cloud name cannot be used, then for leave to
// replace, and starts the transfer last. A refusal at any of these steps ends quietly at the
// bottom, while an exception leaves its text in the error label.
QCoro::Task<void> FilePreviewContent::_download()
{
    if (busy()) co_return;
    const std::shared_ptr<ui::UiContext> context = context_;
    const std::shared_ptr<CreatorBackend> backend = dialog_->backend_;
    const QPointer<FilePreviewContent> self = this;
    // Shown and still open: nothing starts or changes once the dialog has gone.
    auto shown = [context, dialog = QPointer<ProjectFilePreviewDialog>(dialog_)] {
        return context->mounted() && dialog && dialog->isVisible();
    };
    // Set before the first wait, so the button reads "Downloading…" while the folder is still
    // being chosen.
    downloading_ = true;
    errorMessage_.reset();
    redraw();
    try {
        const std::optional<QString> folder = co_await ui::filePicker()->openFolder(u"Choose download folder"_qs);
        if (!shown()) co_return;
        if (folder) {
            std::optional<QString> name = file_.name;
            if (const std::optional<QString> problem = filenameProblem(file_.name, 255)) {
                // The extension is lowered here because saveAsProblem compares it as it is.
                name = co_await SaveFilenameDialog::ask(dialog_, *problem, windowsExtension(file_.name).toLower());
                if (!shown()) co_return;
            }
            // Has three states: empty means do not download, since Save As was cancelled or
            // replacing refused; false means that no file was found at the target; true means that
            // the user agreed to replace one.
            std::optional<bool> overwrite;
            QString target;
            if (name) {
                target = QDir(*folder).filePath(*name);
                overwrite = false;
                if (downloadTargetExists(target)) {
                    const bool replace = co_await confirmReplace(QFileInfo(target).fileName());
                    if (!shown()) co_return;
                    overwrite = replace ? std::optional<bool>(true) : std::nullopt;
                }
            }
            if (overwrite) {
                // An earlier download in this view may have left its progress and message behind.
                progress_ = 0.0;
                message_.reset();
                errorMessage_.reset();
                redraw();
                co_await backend->downloadProjectFile(collectionId_, file_, target, *overwrite,
                                                      [context, self](double fraction) {
                                                          // Progress may still be reported when the widget has
                                                          // gone, so both the context and the pointer are
                                                          // checked before a field is written.
                                                          if (!context->mounted() || !self) return;
                                                          self->progress_ = std::clamp(fraction, 0.0, 1.0);
                                                          self->scheduleRedraw();
                                                      });
                if (!shown()) co_return;
                message_ = u"Downloaded to "_qs + target;
            }
        }
    } catch (...) {
        if (!context->mounted()) co_return;
        errorMessage_ = _cleanError(std::current_exception());
    }
    // Reached after success, refusal and failure alike, so the buttons come back in each case.
    downloading_ = false;
    redraw();
}

QCoro::Task<void> FilePreviewContent::_delete()
{
    if (!del_ || busy()) co_return;
    const std::shared_ptr<ui::UiContext> context = context_;
    const QPointer<ProjectFilePreviewDialog> dialog = dialog_;
    deleting_ = true;
    errorMessage_.reset();
    redraw();
    // Copied into the coroutine so that the function, and whatever it captured, lives until the
    // awaited task ends, even if this widget and its del_ are destroyed meanwhile.
    const DeleteAction action = del_;
    try {
        const bool moved = co_await action();
        if (!context->mounted() || !dialog) co_return;
        if (moved) {
            // Looked up from the parent while the dialog is still there, so that the notice can
            // appear in the window behind it after the dialog has closed.
            ui::NoticeBar* bar = ui::NoticeBar::of(dialog->parentWidget() ? dialog->parentWidget() : dialog.data());
            deleting_ = false;
            dialog->closeWith(QDialog::Accepted);
            if (bar) bar->show(u"File moved to Trash."_qs);
            co_return;
        }
    } catch (...) {
        if (!context->mounted()) co_return;
        errorMessage_ = _cleanError(std::current_exception());
    }
    // The file was not moved: either the action gave false, which shows no text, or it threw and
    // the reason is shown. The dialog stays open for another try.
    deleting_ = false;
    redraw();
}

} // namespace vorqa
