#pragma once
// Text from outside shown as it stands. QLabel, QToolTip and QMessageBox guess markup
// (Qt::mightBeRichText("a<b>x.jpg") is true), so a name could fake lines or load images.

#include <QLabel>
#include <QString>

namespace vorqa::ui {

// A QLabel that is always Qt::PlainText. With a line limit it wraps and shows at most that many
// lines, the last one ending in an ellipsis when the text is longer; text() is always the whole text.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr, int maxLines = 0);

    // 0: no limit.
    void setMaxLines(int lines);
    int maxLines() const { return maxLines_; }
    // Whether the last shown line was cut (for the current width).
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        QStringList lines;
        bool elided = false;
    };
    Layout layoutFor(int width) const;

    int maxLines_ = 0;
};

// A tool tip that shows `text` literally (escaped rich text, which Qt never guesses wrong).
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

} // namespace vorqa::ui
