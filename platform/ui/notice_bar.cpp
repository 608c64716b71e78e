/*
 * Shows one notice at a time in a strip that floats over its root widget. show() fills the label
 * and button, arms the timer unless the notice is persistent, and has place() compute the
 * geometry. The timer, the close button and the action button all end in dismiss(), which also
 * drops the stored callback. The bar is in no layout, so an event filter on the root calls place()
 * again when the root changes.
 */
#include "platform/ui/notice_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"

namespace vorqa::ui {

NoticeBar::NoticeBar(QWidget* root) : QWidget(root), root_(root)
{
    setObjectName(QStringLiteral("notice-bar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#notice-bar { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(colors::card.lighter(135).name(), colors::outline.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(12);
    label_ = new PlainLabel(QString(), this, 3);
    label_->setObjectName(QStringLiteral("notice-text"));
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("notice-action"));
    action_->setProperty("flat", true);
    action_->setAutoDefault(false);
    row->addWidget(action_);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("notice-close"));
    close_->setIcon(icon(QStringLiteral("close"), 18));
    close_->setAutoRaise(true);
    close_->setToolTip(plainToolTip(QStringLiteral("Close")));
    row->addWidget(close_);

    timer_.setSingleShot(true);
    // A coarse timer may end a notice up to 5 % early.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &NoticeBar::dismiss);
    connect(close_, &QToolButton::clicked, this, &NoticeBar::dismiss);
    connect(action_, &QPushButton::clicked, this, [this] {
        // Copied first because dismiss() clears run_. Dismissing before the call also lets the
        // callback show a new notice without having it hidden straight away.
        auto run = run_;
        dismiss();
        if (run) run();
    });
    if (root) root->installEventFilter(this);
    hide();
}

NoticeBar* NoticeBar::of(const QWidget* widget)
{
    // Climbs the parents, across dialog windows too, and takes the nearest ancestor with a bar as
    // direct child. Failing that, the widget's whole window is searched.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* bar = w->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) return bar;
    }
    return widget ? widget->window()->findChild<NoticeBar*>() : nullptr;
}

void NoticeBar::show(const QString& text, NoticeAction action, bool persistent)
{
    label_->setText(text);
    run_ = action.isEmpty() ? std::function<void()>() : action.run;
    action_->setText(action.label);
    action_->setVisible(!action.isEmpty());
    persistent_ = persistent;
    close_->setVisible(persistent);
    // Without this, a persistent notice that replaces a timed one after 3 s would vanish 1 s later
    // with the default duration.
    timer_.stop();
    if (!persistent) timer_.start(duration_);
    place();
    QWidget::show();
    raise();
}

void NoticeBar::dismiss()
{
    timer_.stop();
    run_ = {};
    persistent_ = false;
    hide();
}

QString NoticeBar::text() const
{
    // Tests isHidden(), not isVisible(), so the text is still reported while only the window
    // around the bar is hidden.
    return isHidden() ? QString() : label_->text();
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == root_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::place()
{
    if (!root_) return;
    const int margin = 16;
    // A root 720 wide gives min(688, 640) = 640, placed at x = 40. A root of 32 or less leaves no
    // width, and the old geometry stays.
    const int width = std::min(root_->width() - 2 * margin, 640);
    if (width <= 0) return;
    // The label wraps, so the height depends on the width just chosen.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry((root_->width() - width) / 2, root_->height() - height - margin, width, height);
    raise();
}

} // namespace vorqa::ui
