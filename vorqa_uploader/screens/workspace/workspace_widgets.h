#pragma once
// The workspace's own small controls: a wrapping layout, the avatar, the home cards, the ladder
// entries, the area segments and the RAW sharing toggle. Each is drawn from values its owner sets.

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QLayout>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QVariantAnimation>

namespace vorqa {

namespace ui {
class NetworkImage;
class PlainLabel;
} // namespace ui

// Lays its items out in rows that wrap, `spacing` apart both ways; rows align left or right.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8, Qt::Alignment rows = Qt::AlignLeft);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    // Removes and deletes every item and its widget.
    void clear();

private:
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    int gap_;
    Qt::Alignment rows_;
};

// A round avatar: the account photo when it loads, else the initial.
class AvatarButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AvatarButton(QWidget* parent = nullptr);
    void setInitial(const QString& initial);
    // An empty address shows the initial only.
    void setPhoto(const QUrl& url);
    bool hasPhoto() const;
    QSize sizeHint() const override { return {38, 38}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString initial_;
    QUrl photo_;
    ui::NetworkImage* image_ = nullptr;
};

// One home card: the whole card is one button.
class LandingCard : public QAbstractButton {
    Q_OBJECT
public:
    LandingCard(const QString& title, const QString& subtitle, const QString& icon, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;
    QSize sizeHint() const override { return {340, 190}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    ui::PlainLabel* subtitle_ = nullptr;
};

// Five cards, one or two to a row by landingCardWidth.
class LandingCardFlow : public QWidget {
    Q_OBJECT
public:
    explicit LandingCardFlow(QWidget* parent = nullptr);
    void addCard(QAbstractButton* card);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {200, 190}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;
    std::vector<QAbstractButton*> cards_;
};

// One ladder entry: number circle, connectors, name, subtitle and chevron.
class LadderItem : public QAbstractButton {
    Q_OBJECT
public:
    LadderItem(QWidget* parent = nullptr);
    void setEntry(const QString& number, const QString& name, const QString& subtitle, bool first, bool last);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QString name() const { return name_; }
    QString subtitle() const { return subtitle_; }
    QString number() const { return number_; }
    bool hasUpperConnector() const { return !first_; }
    bool hasLowerConnector() const { return !last_; }
    QSize sizeHint() const override { return {240, 106}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString number_;
    QString name_;
    QString subtitle_;
    bool first_ = true;
    bool last_ = true;
    bool selected_ = false;
    double lit_ = 0; // 0 plain, 1 selected; animated
    QVariantAnimation animation_;
};

// A half of the collection: round icon, title, summary, and a slot at its right end.
class AreaSegment : public QAbstractButton {
    Q_OBJECT
public:
    AreaSegment(const QString& title, const QString& icon, QWidget* parent = nullptr);
    void setSummary(const QString& summary);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QString summary() const { return summary_; }
    // Widgets placed at the right end (the RAW sharing control) and after the title (information).
    QLayout* trailing() const { return trailing_; }
    QLayout* afterTitle() const { return afterTitle_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateName();
    QString title_;
    QString icon_;
    QString summary_;
    bool selected_ = false;
    double lit_ = 0;
    QVariantAnimation animation_;
    ui::PlainLabel* summaryLabel_ = nullptr;
    QLayout* trailing_ = nullptr;
    QLayout* afterTitle_ = nullptr;
};

// A switch that shows the value it is given and never flips itself: pressing it only asks (a
// QCheckBox would show a value nobody has saved yet).
class ValueSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ValueSwitch(QWidget* parent = nullptr);
    void setValue(bool on);
    bool value() const { return on_; }
    QSize sizeHint() const override { return {48, 28}; }

signals:
    void flipRequested(bool wanted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

} // namespace vorqa
