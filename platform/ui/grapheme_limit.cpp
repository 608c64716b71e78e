/*
 * Holds a text field to a number of grapheme clusters. Each textChanged runs the matching apply
 * method, which cuts what lies past the limit and refreshes the counter. The cut changes the text
 * and so raises the signal again, which a flag absorbs. The object is a child of its field and is
 * deleted with it.
 */
#include "platform/ui/grapheme_limit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "platform/grapheme_clusters.h"
#include "platform/ui/plain_label.h"

namespace vorqa::ui {
namespace {

PlainLabel* makeCounter(QWidget* parent)
{
    auto* counter = new PlainLabel(QString(), parent);
    counter->setObjectName(QStringLiteral("grapheme-counter"));
    counter->setAlignment(Qt::AlignRight);
    return counter;
}

} // namespace

GraphemeLimit::GraphemeLimit(QLineEdit* edit, int limit, QWidget* counterParent)
    : QObject(edit), line_(edit), counter_(makeCounter(counterParent ? counterParent : edit->parentWidget())),
      limit_(limit)
{
    connect(edit, &QLineEdit::textChanged, this, &GraphemeLimit::applyToLine);
    // Text already in the field is cut and counted now, not at the first edit.
    applyToLine();
}

GraphemeLimit::GraphemeLimit(QPlainTextEdit* edit, int limit, QWidget* counterParent)
    : QObject(edit), plain_(edit), counter_(makeCounter(counterParent ? counterParent : edit->parentWidget())),
      limit_(limit)
{
    connect(edit, &QPlainTextEdit::textChanged, this, &GraphemeLimit::applyToPlain);
    applyToPlain();
}

void GraphemeLimit::applyToLine()
{
    if (applying_ || !line_) return;
    const QString text = line_->text();
    // An offset in UTF-16 units, not a count: for "ab" and a two-unit emoji under a limit of 2, it
    // is 2 of 4.
    const qsizetype cut = graphemeBoundary(text, limit_);
    if (cut < text.size()) {
        // Read before setText, which moves the cursor to the end.
        const int cursor = line_->cursorPosition();
        applying_ = true;
        line_->setText(text.left(cut));
        // With a cut at 5, a cursor at 7 goes to 5 and one at 3 stays.
        line_->setCursorPosition(int(std::min<qsizetype>(cursor, cut)));
        applying_ = false;
    }
    showCount(graphemeCount(line_->text()));
}

void GraphemeLimit::applyToPlain()
{
    if (applying_ || !plain_) return;
    const QString text = plain_->toPlainText();
    const qsizetype cut = graphemeBoundary(text, limit_);
    if (cut < text.size()) {
        const int cursor = plain_->textCursor().position();
        applying_ = true;
        // Removes the tail in place, so the undo history and the scroll position stay.
        QTextCursor tail(plain_->document());
        tail.setPosition(int(cut));
        tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
        // textCursor() gives a copy, so the moved cursor must be set back.
        QTextCursor kept = plain_->textCursor();
        kept.setPosition(int(std::min<qsizetype>(cursor, cut)));
        plain_->setTextCursor(kept);
        applying_ = false;
    }
    showCount(graphemeCount(plain_->toPlainText()));
}

void GraphemeLimit::showCount(int count)
{
    count_ = count;
    counter_->setText(QStringLiteral("%1/%2").arg(count).arg(limit_));
}

} // namespace vorqa::ui
