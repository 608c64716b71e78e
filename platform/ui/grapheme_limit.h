#pragma once
// A character limit for text fields that counts what people see as characters (grapheme clusters);
// setMaxLength counts UTF-16 units and would cut an emoji in half.

#include <QObject>
#include <QPointer>

class QLineEdit;
class QPlainTextEdit;

namespace vorqa::ui {

class PlainLabel;

// Cuts the field's text at `limit` clusters on every change, keeping the cursor where it was (or at
// the cut), and shows "n/N" in its counter label, which the caller places.
class GraphemeLimit : public QObject {
    Q_OBJECT
public:
    GraphemeLimit(QLineEdit* edit, int limit, QWidget* counterParent = nullptr);
    GraphemeLimit(QPlainTextEdit* edit, int limit, QWidget* counterParent = nullptr);

    int limit() const { return limit_; }
    int count() const { return count_; }
    // The "n/N" label ("grapheme-counter").
    PlainLabel* counter() const { return counter_; }

private:
    void applyToLine();
    void applyToPlain();
    void showCount(int count);

    QPointer<QLineEdit> line_;
    QPointer<QPlainTextEdit> plain_;
    PlainLabel* counter_;
    int limit_;
    int count_ = 0;
    bool applying_ = false;
};

} // namespace vorqa::ui
