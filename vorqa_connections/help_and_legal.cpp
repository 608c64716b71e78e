/*
 * Builds the help page, the licence page and the dialog shown when a web page could not be opened.
 * Pressing the button runs _open, which pushes a page of rows onto the navigator; a link row
 * passes its address to the launcher through openUserDocument, while the last row pushes a
 * LicensePage. The row handlers share the button's UiContext and ask mounted() before they use its
 * screen, because a press or a slow launch may come after the button has gone. Addresses and the
 * application name are worked out from the ServiceConfig when the page is built, not when a row is
 * pressed.
 */
#include "vorqa_connections/help_and_legal.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/guarded_dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/palette.h"

namespace vorqa {
namespace {

constexpr const char* helpTitle = "Help & legal";
constexpr const char* helpIntro =
    "Guides, support and policies open in your browser. No website login is needed to read them. Desktop media "
    "tools include FFmpeg under GPLv2-or-later and LibRaw under LGPL/CDDL; see Third-party software notices.";

// A whole-row button: the label, then an icon at its end.
class LinkRow : public QPushButton {
public:
    LinkRow(const QString& label, const QString& iconName, QWidget* parent) : QPushButton(parent)
    {
        setFlat(true);
        setAutoDefault(false);
        // The text sits in a child label and the button's own text stays empty, so assistive tools
        // need the name set here.
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        auto* text = new ui::PlainLabel(label, this);
        // Presses and hover over the label go to the button beneath, so the whole row acts as one
        // target; the icon below gets the same treatment.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(text, 1);
        auto* mark = new QLabel(this);
        mark->setPixmap(ui::icon(iconName, 20).pixmap(20, 20));
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mark);
    }
};

// The page pushed by the button: the introduction, the ten links and the licences.
QWidget* helpPage(const ui::UiContextPtr& holder, const DocumentLauncher& launcher, const ServiceConfig& config)
{
    // Created without a parent: the caller hands the finished page to Navigator::push.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("help-page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(2);
    auto* intro = new ui::PlainLabel(QString::fromUtf8(helpIntro), body);
    intro->setWordWrap(true);
    intro->setObjectName(QStringLiteral("help-intro"));
    column->addWidget(intro);
    column->addSpacing(12);

    // Object names follow the order of helpLinks, counting from 0: "Download & install", the
    // fourth entry, becomes help-link-3. Reordering the array renames the rows, and the tests look
    // them up by these names.
    int index = 0;
    for (const HelpLink& link : helpLinks) {
        auto* row = new LinkRow(QString::fromUtf8(link.label), QStringLiteral("open_in_new"), body);
        row->setObjectName(QStringLiteral("help-link-%1").arg(index++));
        const QUrl address = helpAddress(config, QString::fromUtf8(link.path));
        // The handler owns copies of the context, launcher and address, since the references given
        // to this function and the loop's variables are gone by the time of a click. The row is
        // also the connection's context object, so the connection ends with it.
        QObject::connect(row, &QPushButton::clicked, row,
                         [holder, launcher, address] { startDetached(openUserDocument(holder, launcher, address)); });
        column->addWidget(row);
    }
    auto* licences = new LinkRow(QStringLiteral("App open-source licences"), QStringLiteral("chevron_right"), body);
    licences->setObjectName(QStringLiteral("help-licences"));
    const QString name = licenceApplicationName(config);
    QObject::connect(licences, &QPushButton::clicked, licences, [holder, name] {
        // On the holder's stack, as the links open for the holder.
        ui::Navigator* navigator = holder->mounted() ? ui::Navigator::of(holder->screen()) : nullptr;
        // This coroutine lambda captures nothing and takes its values as parameters. Parameters
        // are copied into the coroutine's frame, whereas captures would live in the temporary
        // closure, which is destroyed at the end of this statement while push may still be
        // waiting.
        if (navigator) startDetached([](ui::Navigator* n, QString title) -> QCoro::Task<void> {
            co_await n->push(new LicensePage(title), title);
        }(navigator, name));
    });
    column->addWidget(licences);
    column->addStretch();

    auto* scroll = new QScrollArea(page);
    // The body follows the width of the viewport, so the introduction wraps again on a resize;
    // with the horizontal bar off, wider content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    return page;
}

} // namespace

QUrl helpAddress(const ServiceConfig& config, const QString& path)
{
    // Never QUrl::setPath: it would encode the "?" of "/download?platform=all".
    return QUrl(config.helpSiteUrl.toString() + path, QUrl::StrictMode);
}

QString licenceApplicationName(const ServiceConfig& config)
{
    // The emptiness test has to stay: contains() is true for an empty string, so a configuration
    // without a lab suffix would otherwise be named as the lab edition.
    const bool lab = !config.labHostSuffix.isEmpty() && config.helpSiteUrl.toString().contains(config.labHostSuffix);
    return lab ? QStringLiteral("Vorqa World - Lab") : QStringLiteral("Vorqa World");
}

// All parameters are taken by value because the coroutine outlives the click handler that starts
// it; references could dangle after the first suspension.
QCoro::Task<void> openUserDocument(ui::UiContextPtr holder, DocumentLauncher launcher, QUrl url)
{
    bool opened = false;
    try {
        // An empty launcher is skipped and counts as not opened, so the address is still offered.
        if (launcher) opened = co_await launcher(url);
    } catch (...) {
        // A launcher that fails is one that did not open the page: the address is offered instead.
        opened = false;
    }
    // mounted() is asked after the await, not before, because the holder may have been destroyed
    // while the launcher was working. Below this line the holder's screen is used.
    if (opened || !holder->mounted()) co_return;
    // Over whatever page is on top (the help page, usually): a dialog of a page below it would wait
    // hidden until that page is on top again.
    QWidget* over = holder->screen();
    // With no navigator, or none of its pages current, the holder's own screen stays the dialog's
    // parent.
    if (ui::Navigator* navigator = ui::Navigator::of(over); navigator && navigator->currentWidget()) {
        over = navigator->currentWidget();
    }
    co_await ui::Navigator::showDialog(new OpenInBrowserDialog(url, over));
}

HelpAndLegalButton::HelpAndLegalButton(DocumentLauncher launcher, bool compact, const ServiceConfig& config,
                                       QWidget* parent)
    : QWidget(parent), launcher_(std::move(launcher)), config_(config), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("help-and-legal"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString title = QString::fromUtf8(helpTitle);
    // Either branch must set button_, because the shared lines after it configure the button
    // through that pointer.
    if (compact) {
        auto* button = new QToolButton(this);
        button->setIcon(ui::icon(QStringLiteral("help_outline"), 22));
        button->setIconSize(QSize(22, 22));
        button->setAutoRaise(true);
        ui::setPlainToolTip(button, title);
        button->setAccessibleName(title);
        button_ = button;
    } else {
        // "&&": a single "&" would make the label's next letter a mnemonic.
        auto* button = new QPushButton(ui::icon(QStringLiteral("help_outline"), 18),
                                       QString(title).replace(u'&', QStringLiteral("&&")), this);
        // The visible text has its "&" doubled, so the accessible name is set from the title with
        // the single one.
        button->setAccessibleName(title);
        button->setFlat(true);
        button->setAutoDefault(false);
        button_ = button;
    }
    button_->setObjectName(QStringLiteral("help-and-legal-button"));
    button_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, this, [this] { startDetached(_open()); });
}

HelpAndLegalButton::~HelpAndLegalButton()
{
    // Row handlers and waiting openUserDocument calls hold their own copies of this pointer, so
    // the context can outlive the button.
    context_->dispose();
}

QCoro::Task<void> HelpAndLegalButton::_open()
{
    // Looked up at each press rather than in the constructor, since the button may be built before
    // its page is placed in a navigator. Without one, the press does nothing.
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (!navigator) co_return;
    co_await navigator->push(helpPage(context_, launcher_, config_), QString::fromUtf8(helpTitle));
}

OpenInBrowserDialog::OpenInBrowserDialog(const QUrl& url, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("help-fallback"));
    setWindowTitle(QStringLiteral("Open this page in your browser"));
    setWindowModality(Qt::WindowModal);
    // One string is shown, copied and compared with the clipboard, so the copied text is exactly
    // the address on screen.
    const QString address = url.toString();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new ui::PlainLabel(windowTitle(), this);
    QFont heading = title->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.2);
    title->setFont(heading);
    layout->addWidget(title);
    auto* text = new ui::PlainLabel(address, this);
    text->setObjectName(QStringLiteral("help-fallback-address"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* copy = new QPushButton(QStringLiteral("Copy link"), this);
    copy->setObjectName(QStringLiteral("help-fallback-copy"));
    copy->setFlat(true);
    copy->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("help-fallback-close"));
    close->setFlat(true);
    close->setAutoDefault(false);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(copy, &QPushButton::clicked, this, [this, address] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(address);
        // The clipboard reports no failure: a copy that did not land leaves the dialog open.
        if (clipboard->text() == address) accept();
    });
    // Closes without touching the clipboard.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(440, sizeHint().height());
}

LicensePage::LicensePage(const QString& applicationName, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("license-page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 24);
    auto* name = new ui::PlainLabel(applicationName, this);
    name->setObjectName(QStringLiteral("license-app-name"));
    QFont heading = name->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.4);
    name->setFont(heading);
    layout->addWidget(name);
    auto* subtitle = new ui::PlainLabel(QStringLiteral("Open-source components and their licences"), this);
    // The application's style sheet sets every text colour: a palette change would not show.
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
    layout->addWidget(subtitle);

    auto* split = new QSplitter(this);
    // Creating a child of the splitter adds it as the next pane, so the list is pane 0 and the
    // text pane 1. The stretch factors and sizes below depend on this order.
    list_ = new QListWidget(split);
    list_->setObjectName(QStringLiteral("license-list"));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideRight);
    text_ = new QPlainTextEdit(split);
    text_->setObjectName(QStringLiteral("license-text"));
    text_->setReadOnly(true);
    // Most notices come wrapped at 80 columns; a narrower pane wraps them again rather than scroll sideways.
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Extra width goes to the notice, as only pane 1 has a stretch factor above 0.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 600});
    layout->addWidget(split, 1);

    // "<file>\t<component>" per line, written by the build beside the notices.
    QFile index(QStringLiteral(":/licenses/index.txt"));
    // If the index cannot be opened, the list and the text stay empty and the page still shows.
    if (index.open(QIODevice::ReadOnly)) {
        for (const QString& line : QString::fromUtf8(index.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u'\t');
            // Exactly two fields are needed: "a.txt\tFoo" lists Foo and points at
            // :/licenses/a.txt, while a line with no tab (one field) or two tabs (three fields) is
            // skipped.
            if (parts.size() != 2) continue;
            auto* item = new QListWidgetItem(parts[1], list_);
            item->setData(Qt::UserRole, QStringLiteral(":/licenses/") + parts[0]);
        }
    }
    // Notices are read when their row becomes current, not all at once. The item is null when no
    // row is current, and the pane is then cleared.
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item) return text_->clear();
        QFile notice(item->data(Qt::UserRole).toString());
        // A notice that cannot be read empties the pane, so the previous component's text never
        // stands under the new selection.
        text_->setPlainText(notice.open(QIODevice::ReadOnly) ? QString::fromUtf8(notice.readAll()) : QString());
    });
    // Has to follow the connect above: selecting the first row is what loads the first notice.
    if (list_->count() > 0) list_->setCurrentRow(0);
}

} // namespace vorqa
