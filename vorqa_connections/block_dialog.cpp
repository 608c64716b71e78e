/*
 * Lets the user block an account, first saving the collections that account shared if they wish.
 * The preview given to the constructor decides what is offered; rebuild turns it and the members
 * for progress, error and the manual list into widgets, and runs again after each change of them.
 * The buttons start coroutines that may outlast the dialog, so these work on their own copies of
 * the gateway and connection and touch members only while the context is mounted. The busy flag
 * keeps blocking and upgrading from overlapping.
 */
#include "vorqa_connections/block_dialog.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/choice_dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "vorqa_connections/screen_parts.h"

namespace vorqa {
namespace {

// Used both as the fixed width of the content and for measuring its height in rebuild; the two
// must agree, or the measured height would belong to another line wrapping.
constexpr int contentWidth = 480;

// A missing or non-numeric value counts as 0. A fractional one is cut towards zero: 1536.9 gives
// 1536.
std::int64_t bytesOf(const Json& preview, const char* key)
{
    const Json* value = member(preview, key);
    if (!value || !value->is_number()) return 0;
    return value->is_number_integer() ? value->get<std::int64_t>() : static_cast<std::int64_t>(value->get<double>());
}

QPushButton* button(const QString& text, const QString& name, const QString& iconName, QWidget* parent,
                    bool flat = false)
{
    auto* out = new QPushButton(text, parent);
    out->setObjectName(name);
    // Keeps Enter from triggering whichever button the dialog would otherwise pick as its default.
    out->setAutoDefault(false);
    if (!iconName.isEmpty()) out->setIcon(ui::icon(iconName, 18));
    out->setFlat(flat);
    return out;
}

} // namespace

BlockDialog::BlockDialog(ConnectionsGateway gateway, SharingConnection connection, Json preview,
                         std::function<QCoro::Task<void>()> showStoragePlans,
                         std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection, QWidget* parent)
    : ui::GuardedDialog(parent), gateway_(std::move(gateway)), connection_(std::move(connection)),
      preview_(std::move(preview)), showStoragePlans_(std::move(showStoragePlans)),
      openCollection_(std::move(openCollection)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("block-dialog"));
    setWindowTitle(QStringLiteral("Block ") + connection_.displayName + QStringLiteral("?"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    auto* title = textLine(windowTitle(), this, {}, true);
    title->setObjectName(QStringLiteral("block-title"));
    QFont font = title->font();
    font.setPixelSize(20);
    title->setFont(font);
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setFixedWidth(contentWidth);
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(10);
    scroll->setWidget(content);
    // The horizontal bar is off, so a narrower view would cut the content; the extra 16 pixels
    // leave room beside it.
    scroll->setMinimumWidth(contentWidth + 16);
    scroll_ = scroll;
    column->addWidget(scroll, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = button(QStringLiteral("Cancel"), QStringLiteral("cancel-block"), {}, this, true);
    // Cancel sits outside body_, so rebuild neither replaces nor disables it. The busy test is
    // what refuses the click during a run.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (!isBusy()) closeWith(QDialog::Rejected);
    });
    actions->addWidget(cancel);
    column->addLayout(actions);
    // Comes last because it fills body_ and sizes scroll_, which must exist by then.
    rebuild();
}

BlockDialog::~BlockDialog()
{
    // Coroutines still waiting hold their own pointer to the context. Once it is disposed, their
    // mounted checks keep them away from the destroyed members.
    context_->dispose();
}

// Read from preview_ on each call, so a refreshed preview takes effect at once. A missing or
// malformed list gives an empty result, which the dialog treats as an account without shared
// collections; entries that are not objects are skipped.
std::vector<SharedCollectionRef> BlockDialog::_projects() const
{
    std::vector<SharedCollectionRef> out;
    const Json* projects = member(preview_, "projects");
    if (!projects || !projects->is_array()) return out;
    for (const Json& entry : *projects) {
        if (entry.is_object()) out.push_back(SharedCollectionRef::fromJson(entry));
    }
    return out;
}

// With `preserve`, copies the collections one after the other and then blocks; without it, asks
// for confirmation and then blocks. A failure at any request ends the run, shows the error and
// leaves the dialog open for another try.
QCoro::Task<void> BlockDialog::_block(bool preserve)
{
    // A local copy, since the member goes away with the dialog.
    const ui::UiContextPtr context = context_;
    // Copies: the requests run on when the dialog goes away meanwhile.
    const ConnectionsGateway gateway = gateway_;
    const SharingConnection connection = connection_;
    if (isBusy()) co_return;
    const bool hasCollections = !_projects().empty();
    if (!preserve) {
        auto* confirm = new ChoiceDialog(
            this, QStringLiteral("confirm-block-dialog"),
            hasCollections ? QStringLiteral("Block without saving?") : QStringLiteral("Block this account?"),
            {QStringLiteral("Shared collections will be hidden and new sharing and notifications will stop in both "
                            "directions. Independent Personal Space copies and files already downloaded remain. "
                            "Previously shared links and downloaded files cannot be erased by blocking.")},
            {{QStringLiteral("Cancel"), 0, QStringLiteral("cancel-confirm-block")},
             {QStringLiteral("Block now"), 1, QStringLiteral("confirm-block"), true}});
        const int answer = co_await showChoice(confirm);
        // Any answer other than "Block now" leaves everything as it was.
        if (answer != 1 || !context->mounted()) co_return;
        // Tested again, because another operation may have started while the confirmation was
        // open.
        if (isBusy()) co_return;
    }
    error_.reset();
    // Set before rebuild, which reads it to disable the buttons and show the progress bar.
    setBusy(true);
    rebuild();
    try {
        if (preserve) {
            // Collections that need no space and those saved by an earlier try are left out. With
            // A needing 10 bytes, B 0 and C 20, the first run copies A and C; if C fails, the
            // retry has only C left and shows "1 of 1". The list is local, so the loop can go on
            // without the dialog.
            std::vector<SharedCollectionRef> pending;
            for (const SharedCollectionRef& project : _projects()) {
                if (project.requiredBytes > 0 && !copied_.contains(project.id)) pending.push_back(project);
            }
            for (std::size_t i = 0; i < pending.size(); ++i) {
                if (context->mounted()) {
                    progress_ = QStringLiteral("Saving collection %1 of %2\u2026").arg(i + 1).arg(pending.size());
                    rebuild();
                }
                // An exception here skips the remaining copies and setBlocked as well, so the
                // account is not blocked until every pending copy has succeeded.
                co_await gateway.copy(pending[i].id);
                // Kept even when the dialog has gone: the object is alive as long as the context is.
                if (context->mounted()) copied_.insert(pending[i].id);
            }
        }
        if (context->mounted()) {
            progress_ = QStringLiteral("Applying block\u2026");
            rebuild();
        }
        // Set before the request, because a failure from here on leaves open whether the service
        // applied the block. rebuild words the error accordingly.
        if (context->mounted()) blockAttempted_ = true;
        co_await gateway.setBlocked(connection, true, preserve);
        if (context->mounted()) closeWith(QDialog::Accepted);
    } catch (const std::exception& failure) {
        if (context->mounted()) {
            error_ = _error(failure);
            // Cleared so that a later storage refresh does not show the text of this run.
            progress_.reset();
            setBusy(false);
            rebuild();
        }
    }
}

// Shows the storage plans and then fetches a new preview, since a larger plan may change canSave
// and the storage figures.
QCoro::Task<void> BlockDialog::_upgrade()
{
    const ui::UiContextPtr context = context_;
    const ConnectionsGateway gateway = gateway_;
    const SharingConnection connection = connection_;
    const auto showStoragePlans = showStoragePlans_;
    if (isBusy()) co_return;
    // Without a text of its own, rebuild shows "Refreshing storage…".
    progress_.reset();
    setBusy(true);
    rebuild();
    try {
        co_await showStoragePlans();
        Json fresh = co_await gateway.preview(connection);
        // Replaced only after the request has succeeded, so a failure keeps the previous preview
        // on show.
        if (context->mounted()) preview_ = std::move(fresh);
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = _error(failure);
    }
    // Placed after the try block because both outcomes may find the dialog gone.
    if (!context->mounted()) co_return;
    setBusy(false);
    rebuild();
}

// Does not set the busy flag, so the other buttons stay usable while a collection is open.
QCoro::Task<void> BlockDialog::_openCollection(SharedCollectionRef collection)
{
    const ui::UiContextPtr context = context_;
    const auto openCollection = openCollection_;
    try {
        co_await openCollection(std::move(collection));
    } catch (const std::exception& failure) {
        if (context->mounted()) {
            error_ = _error(failure);
            rebuild();
        }
    }
}

// Throws away the content and builds it again from the members. Whatever must survive, such as the
// open manual list, is therefore kept in a member and not in a widget.
void BlockDialog::rebuild()
{
    clearLayout(body_);
    QWidget* content = body_->parentWidget();
    const bool busy = isBusy();
    const std::vector<SharedCollectionRef> projects = _projects();
    const bool hasCollections = !projects.empty();
    // One collection with a source type other than "r2" is enough to make the whole set count as
    // linked.
    const bool linked = std::any_of(projects.begin(), projects.end(),
                                    [](const SharedCollectionRef& p) { return p.sourceType != QStringLiteral("r2"); });
    const bool unavailable =
        std::any_of(projects.begin(), projects.end(), [](const SharedCollectionRef& p) { return p.unavailable; });
    const bool canSave = isTrue(preview_, "canSave");
    const std::int64_t required = bytesOf(preview_, "requiredBytes");

    auto* lead = textLine(hasCollections ? QStringLiteral("Choose what to keep before shared collections disappear. "
                                                          "Your own saved copies remain available.")
                                         : QStringLiteral("Sharing and notifications will stop in both directions. "
                                                          "Your own collections and independent saved copies remain "
                                                          "available."),
                          content);
    lead->setObjectName(QStringLiteral("block-lead"));
    body_->addWidget(lead);

    if (hasCollections) {
        // Reserved space counts as used: 3000 stored and 500 reserved bytes are shown as 3500.
        // Adding them as doubles avoids integer overflow.
        const double used = static_cast<double>(bytesOf(preview_, "storedBytes")) +
                            static_cast<double>(bytesOf(preview_, "reservedBytes"));
        auto* storage = textLine(QStringLiteral("Additional space needed: ") + _bytes(static_cast<double>(required)) +
                                     QStringLiteral(". Personal storage: ") + _bytes(used) + QStringLiteral(" of ") +
                                     _bytes(static_cast<double>(bytesOf(preview_, "storageLimitBytes"))) +
                                     QStringLiteral(" used."),
                                 content, ui::colors::mutedText);
        storage->setObjectName(QStringLiteral("block-storage"));
        body_->addWidget(storage);

        auto* save = button(QStringLiteral("Save to Personal Space, then block"), QStringLiteral("save-then-block"),
                            QStringLiteral("save"), content);
        // Whether everything fits is taken from the preview's canSave; it is not worked out here
        // from the figures shown above.
        save->setEnabled(!busy && canSave);
        connect(save, &QPushButton::clicked, this, [this] { startDetached(_block(true)); });
        body_->addWidget(save);

        // One note at most, and the order decides which. Collections that are both linked and too
        // large for the free space get the linked note, because more space would not make them
        // savable.
        std::optional<std::pair<QString, QColor>> note;
        if (unavailable) {
            note = {{QStringLiteral("Some collections are no longer shared with your account. They cannot be saved or "
                                    "downloaded now."),
                     ui::colors::warning}};
        } else if (linked) {
            note = {{QStringLiteral("Linked collections currently need to be downloaded manually before blocking. "
                                    "Personal Space saving is available for hosted collections."),
                     ui::colors::mutedText}};
        } else if (!canSave) {
            note = {{QStringLiteral("There is not enough Personal Space. Free space, purchase a larger plan, or "
                                    "download the files manually."),
                     ui::colors::warning}};
        }
        if (note) {
            auto* line = textLine(note->first, content, note->second);
            line->setObjectName(QStringLiteral("block-note"));
            body_->addWidget(line);
        }

        auto* manual = button(QStringLiteral("Download files manually"), QStringLiteral("download-manually"),
                              QStringLiteral("download"), content);
        manual->setEnabled(!busy);
        connect(manual, &QPushButton::clicked, this, [this] {
            // Only flips the member; the rebuild that follows adds or leaves out the list.
            manualShown_ = !manualShown_;
            rebuild();
        });
        body_->addWidget(manual);
        if (manualShown_) {
            auto* line = textLine(QStringLiteral("Open each collection and download what you need. Return here and "
                                                 "choose Block without saving when finished."),
                                  content, ui::colors::mutedText);
            line->setObjectName(QStringLiteral("manual-line"));
            body_->addWidget(line);
            for (std::size_t i = 0; i < projects.size(); ++i) {
                auto* open = button(projects[i].name, QStringLiteral("open-collection-%1").arg(i),
                                    QStringLiteral("folder"), content, true);
                // A collection that is no longer shared stays in the list but cannot be opened.
                open->setEnabled(!busy && !projects[i].unavailable);
                // Copied for the click handler, which runs long after this call's `projects` has
                // gone.
                const SharedCollectionRef project = projects[i];
                connect(open, &QPushButton::clicked, this, [this, project] { startDetached(_openCollection(project)); });
                body_->addWidget(open, 0, Qt::AlignLeft);
            }
        }
        // Offered only where space is the question: with a linked or unavailable collection, or
        // nothing to store, a larger plan would not help.
        if (!linked && !unavailable && required > 0) {
            auto* upgrade = button(QStringLiteral("Upgrade your storage plan"), QStringLiteral("upgrade-storage"),
                                   QStringLiteral("cloud"), content, true);
            upgrade->setEnabled(!busy);
            connect(upgrade, &QPushButton::clicked, this, [this] { startDetached(_upgrade()); });
            body_->addWidget(upgrade, 0, Qt::AlignLeft);
        }
    }

    // One button for both cases: it leads to _block(false), which asks for confirmation before
    // anything is sent.
    auto* block = button(hasCollections ? QStringLiteral("Block without saving") : QStringLiteral("Block account"),
                         QStringLiteral("block-without-saving"), QStringLiteral("block"), content);
    block->setEnabled(!busy);
    connect(block, &QPushButton::clicked, this, [this] { startDetached(_block(false)); });
    body_->addWidget(block);

    if (busy) {
        body_->addWidget(thinProgressBar(content));
        auto* progress = textLine(progress_.value_or(QStringLiteral("Refreshing storage\u2026")), content,
                                  ui::colors::mutedText);
        progress->setObjectName(QStringLiteral("block-progress"));
        body_->addWidget(progress);
    }
    if (error_) {
        auto* error = textLine(*error_, content, ui::colors::warning);
        error->setObjectName(QStringLiteral("block-error"));
        body_->addWidget(error);
        // Once setBlocked has been tried, the result is unknown and the user is sent to check;
        // before that, the block has certainly not been requested and a retry is offered.
        auto* detail = textLine(blockAttempted_ ? QStringLiteral("The block could not be confirmed. Refresh your pool "
                                                                 "to check its status. Saved copies remain available.")
                                                : QStringLiteral("Blocking has not completed. Your independent saved "
                                                                 "copies are kept; you can retry."),
                                content, ui::colors::warning);
        detail->setObjectName(QStringLiteral("block-error-detail"));
        body_->addWidget(detail);
    }
    body_->addStretch(1);
    // As high as the content, up to what the window leaves; then the content scrolls. Measured
    // once the new widgets are shown (they show from the event loop).
    QMetaObject::invokeMethod(this, [this] {
        QWidget* content = body_->parentWidget();
        // Without a parent there is no window to measure, so 720 stands in for its height.
        const int windowHeight = parentWidget() ? parentWidget()->window()->height() : 720;
        // Wrapped text has no fixed height: it depends on the width, so the layout is asked for
        // the height at exactly contentWidth.
        const int wanted = body_->hasHeightForWidth() ? body_->heightForWidth(contentWidth) : content->sizeHint().height();
        // In a window 720 high the limit is 560: content of 300 gets 300, content of 900 gets 560
        // and scrolls. In a window 300 high, 140 would be left, so the lower bound of 200 applies.
        scroll_->setMinimumHeight(std::min(wanted, std::max(200, windowHeight - 160)));
        adjustSize();
    }, Qt::QueuedConnection);
}

} // namespace vorqa
