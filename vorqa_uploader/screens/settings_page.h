#pragma once
// What the two settings pages share: the top bar's save button (with its progress ring), the
// scrolling, centred page of two cards that stand side by side from a width on, and the card frame.

#include <QBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace vorqa {

namespace ui {
class BusyIndicator;
class PlainLabel;
}

// "Save settings" with a check icon, or "Saving…" with a 17 px ring, disabled.
class SettingsSaveButton final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSaveButton(const QString& name, QWidget* parent = nullptr);
    void setSaving(bool saving);
    QPushButton* button() const { return button_; }

signals:
    void clicked();

private:
    ui::BusyIndicator* ring_ = nullptr;
    QPushButton* button_ = nullptr;
};

// A page of two cards inside margins 28/20/28/32, centred at most `maxWidth` wide; side by side
// (stretch `first`:`second`, gap 24) when the width inside the margins is at least `breakpoint`,
// else stacked (gap 20).
class TwoCardPage final : public QWidget {
    Q_OBJECT
public:
    TwoCardPage(QWidget* first, QWidget* second, int maxWidth, int breakpoint, int firstStretch, int secondStretch,
                QWidget* parent = nullptr);
    bool sideBySide() const { return sideBySide_; }
    // The width the cards share for a page of `pageWidth`.
    int availableWidth(int pageWidth) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QWidget* first_;
    QWidget* second_;
    QBoxLayout* cards_ = nullptr;
    QWidget* content_ = nullptr;
    int maxWidth_;
    int breakpoint_;
    int firstStretch_;
    int secondStretch_;
    bool sideBySide_ = false;
    bool arranged_ = false;
};

// Children laid out left to right, wrapping onto new rows, `gap` apart both ways.
class WrappingRow final : public QWidget {
    Q_OBJECT
public:
    explicit WrappingRow(int gap, QWidget* parent = nullptr) : QWidget(parent), gap_(gap) {}
    void add(QWidget* child);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the children for `width` (when `place`); the height they take.
    int arrange(int width, bool place) const;

    QList<QWidget*> children_;
    int gap_;
};

// A card frame with a column layout.
QWidget* settingsCard(const QString& name, QVBoxLayout** column);
// A heading, bold and `scale` times the text size.
ui::PlainLabel* settingsHeading(const QString& text, QWidget* parent, double scale = 1.25);
// Small dimmed text.
ui::PlainLabel* settingsNote(const QString& text, QWidget* parent, bool small = false);

} // namespace vorqa
