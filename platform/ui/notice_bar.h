#pragma once
// The window's one notice bar (snack bar): a strip at the bottom of the root widget that outlives
// the pages shown above it.

#include <functional>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace vorqa::ui {

class PlainLabel;

// A notice's one button: its label and what it does (the bar hides first).
struct NoticeAction {
    QString label;
    std::function<void()> run;
    bool isEmpty() const { return label.isEmpty() || !run; }
};

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 4000;

    // Floats over the bottom edge of `root` and follows its size.
    explicit NoticeBar(QWidget* root);

    // The notice bar of the window that `widget` lies in (dialogs included); nullptr when none.
    static NoticeBar* of(const QWidget* widget);

    // Shows `text` in place of any shown notice: for 4 s, or until closed when persistent (the
    // persistent form has a close button, "notice-close").
    void show(const QString& text, NoticeAction action = {}, bool persistent = false);
    using QWidget::show;
    void dismiss();

    QString text() const;
    bool isPersistent() const { return persistent_; }
    void setDuration(int milliseconds) { duration_ = milliseconds; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> root_;
    PlainLabel* label_;
    QPushButton* action_;
    QToolButton* close_;
    QTimer timer_;
    std::function<void()> run_;
    bool persistent_ = false;
    int duration_ = defaultDurationMs;
};

} // namespace vorqa::ui
