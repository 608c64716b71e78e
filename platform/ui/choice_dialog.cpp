/*
 * Builds a confirmation dialog from top to bottom in its constructor: heading, paragraphs, an
 * initially empty body slot, then a right-aligned button row. Each button ends the dialog through
 * closeWith() with its own result, and showChoice() hands that result to the awaiting caller by
 * way of the navigator.
 */
#include "platform/ui/choice_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"

namespace vorqa {

ChoiceDialog::ChoiceDialog(QWidget* parent, const QString& objectName, const QString& title,
                           const QStringList& paragraphs, const std::vector<ChoiceButton>& buttons, const QString& icon,
                           QColor iconColor)
    : ui::GuardedDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto* heading = new QHBoxLayout;
    if (!icon.isEmpty()) {
        auto* glyph = new QLabel(this);
        // An invalid colour, which is what the default argument gives, falls back to the accent
        // colour.
        glyph->setPixmap(ui::icon(icon, 26, iconColor.isValid() ? iconColor : ui::colors::accent).pixmap(26, 26));
        heading->addWidget(glyph);
    }
    auto* titleLabel = new ui::PlainLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("choice-title"));
    QFont font = titleLabel->font();
    font.setPixelSize(20);
    font.setBold(true);
    titleLabel->setFont(font);
    heading->addWidget(titleLabel, 1);
    column->addLayout(heading);
    for (const QString& paragraph : paragraphs) {
        auto* label = new ui::PlainLabel(paragraph, this);
        label->setObjectName(QStringLiteral("choice-text"));
        label->setWordWrap(true);
        label->setMinimumWidth(420);
        column->addWidget(label);
    }
    // Added while still empty to hold its place between the paragraphs and the buttons, so widgets
    // passed to addBody() after construction land there, in call order.
    body_ = new QVBoxLayout;
    column->addLayout(body_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (const ChoiceButton& choice : buttons) {
        auto* button = new QPushButton(choice.label, this);
        button->setObjectName(choice.objectName);
        button->setAutoDefault(false);
        if (choice.filled) button->setProperty("filled", true);
        if (choice.danger) {
            button->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(ui::colors::error.name()));
        }
        // Copied out because the click comes after the constructor has returned, when the caller's
        // button vector may be gone; a captured reference to the element could dangle.
        const int result = choice.result;
        connect(button, &QPushButton::clicked, this, [this, result] { closeWith(result); });
        row->addWidget(button);
    }
    column->addLayout(row);
}

void ChoiceDialog::addBody(QWidget* body)
{
    body->setParent(this);
    body_->addWidget(body);
}

// The navigator deletes a finished dialog later, so a caller should not keep using the pointer
// after the await; values typed into a body widget need another way out.
QCoro::Task<int> showChoice(ChoiceDialog* dialog)
{
    co_return co_await ui::Navigator::showDialog(dialog);
}

} // namespace vorqa
