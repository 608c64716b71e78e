/*
 * Draws a page of editing requests from member state and writes a photo's status back as soon as
 * one is picked. _fetch and _setStatus are coroutines that change that state around a server call
 * and then call rebuild(), which drops the page's widgets and creates new ones. loading_ and
 * busyIds_ act as locks: a load needs both clear, a write needs loading_ clear and its own request
 * not busy, and rebuild() disables the controls to match. The coroutines hold their own pointer to
 * context_, so after an await they can ask whether the page still exists before touching a member.
 */
#include "vorqa_connections/editing_requests_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/ui/icons.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_connections/screen_parts.h"

namespace vorqa {
namespace {

namespace fn = backend_functions;

// Pairs the status string exchanged with the server with the text shown for it.
struct StatusChoice {
    const char* value;
    const char* label;
};
// The order here is the order of entries in each photo's combo box, so index 2 is "completed" and
// index 3 is "declined". Both strings are read as Latin-1.
constexpr StatusChoice statusChoices[] = {
    {"pending", "Pending"}, {"inProgress", "In progress"}, {"completed", "Completed"}, {"declined", "Declined"}};

const QString loadFailure = QStringLiteral("Editing requests could not be loaded. Try again.");
const QString writeFailure = QStringLiteral("The editing status could not be saved. Try again.");

// One entry that is not a string rejects the whole list, so a caller never gets a shortened list
// whose positions no longer match the photos.
QStringList stringsOf(const Json& reply, std::string_view key)
{
    QStringList out;
    for (const Json& entry : requireArray(reply, key)) {
        if (!entry.is_string()) throw TypeError("\"" + std::string(key) + "\" must hold only strings.");
        out.append(QString::fromStdString(entry.get<std::string>()));
    }
    return out;
}

QString countOf(qsizetype n, const QString& one, const QString& many)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

} // namespace

// The locale is fixed so that day names and AM/PM stay English, while the time zone is the
// machine's. 20:07 UTC on Jan 5 2021 becomes "Tue, Jan 5, 3:07 PM" in New York.
QString editingRequestTime(const QDateTime& createdAt)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime local = createdAt.toLocalTime();
    return english.toString(local, QStringLiteral("ddd, MMM d")) + QStringLiteral(", ") +
           english.toString(local, QStringLiteral("h:mm AP"));
}

QString editingStatusLabel(const QString& status)
{
    for (const StatusChoice& choice : statusChoices) {
        // The match is exact and case-sensitive: "inProgress" gives "In progress", "inprogress"
        // falls through to the empty string.
        if (status == QLatin1String(choice.value)) return QString::fromLatin1(choice.label);
    }
    return {};
}

EditingRequestsScreen::EditingRequestsScreen(RequestFunction request, std::optional<QString> projectId,
                                             std::optional<QString> name, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), projectId_(std::move(projectId)), name_(std::move(name)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("editing-requests-screen"));
    refresh_ = refreshAction(QStringLiteral("refresh-requests"), QStringLiteral("Refresh requests"), this);
    connect(refresh_, &QToolButton::clicked, this, [this] { startDetached(_reload()); });
    body_ = centredPageColumn(this);

    // rebuild() needs body_, so the column is created first. The first load calls _fetch directly
    // because loading_ starts as true and _reload would return at once; this first rebuild()
    // already shows the progress bar.
    rebuild();
    startDetached(_fetch(false));
}

EditingRequestsScreen::~EditingRequestsScreen()
{
    // Marks the context as gone, so a coroutine still waiting for a reply stops at its next
    // mounted() check instead of using the destroyed page.
    context_->dispose();
    // The title bar holds the button while the page is pushed; it goes with the page.
    if (refresh_ && refresh_->parent() != this) refresh_->deleteLater();
}

QString EditingRequestsScreen::title() const
{
    return name_ ? QStringLiteral("Editing requests · ") + *name_ : QStringLiteral("Editing requests");
}

QList<QWidget*> EditingRequestsScreen::titleActions() const
{
    return {refresh_.data()};
}

// Starts a load on behalf of the refresh, Retry and Load more buttons. With more set it asks for
// the page after cursor_, otherwise it starts again from the first page.
QCoro::Task<void> EditingRequestsScreen::_reload(bool more)
{
    // A load is refused while any status write is in flight, because replacing requests_ then
    // could bring back a status older than the one being written.
    if (loading_ || !busyIds_.isEmpty()) co_return;
    loading_ = true;
    error_.reset();
    rebuild();
    co_await _fetch(more);
}

// Expects loading_ to be true already and clears it on each path where the page still exists. A
// failure leaves requests_ and cursor_ as they were and sets error_, so what was loaded stays on
// screen beside the message.
QCoro::Task<void> EditingRequestsScreen::_fetch(bool more)
{
    // A local copy of the pointer, since the member cannot be read once the page is destroyed
    // during the await.
    const ui::UiContextPtr context = context_;
    Json data = Json::object();
    if (projectId_) data["projectId"] = projectId_->toStdString();
    // The cursor is sent for Load more alone. With two requests per page and three in total, the
    // first reply brings two and cursor "2"; sending that back brings the third and no cursor.
    if (more && cursor_) data["cursor"] = cursor_->toStdString();
    bool failed = false;
    try {
        const Json reply = co_await request_(QString::fromUtf8(fn::listMyCollectionEditingRequests), std::move(data));
        if (!context->mounted()) co_return;
        // The reply is parsed completely before any member changes. If the second entry is
        // malformed, the first is not kept either and the old list survives.
        std::vector<EditingRequest> page;
        for (const Json& entry : requireArray(reply, "requests")) page.emplace_back(entry);
        const auto cursor = optString(reply, "cursor");
        if (!more) requests_.clear();
        for (EditingRequest& request : page) requests_.push_back(std::move(request));
        // A reply without a cursor clears the old one, which is what makes rebuild() leave out the
        // Load more button.
        cursor_ = cursor ? std::optional(QString::fromStdString(*cursor)) : std::nullopt;
    } catch (const std::exception&) {
        failed = true;
    }
    // Needed besides the check in the try block: when the request itself throws, that check is
    // skipped, and the page may be gone by then.
    if (!context->mounted()) co_return;
    if (failed) error_ = loadFailure;
    loading_ = false;
    rebuild();
}

// Writes one photo's status and takes the request's new statuses from the reply, not from the
// user's choice. The parameters are values because the combo box that supplied them is replaced by
// rebuild() while the coroutine waits.
QCoro::Task<void> EditingRequestsScreen::_setStatus(QString requestId, int position, QString status)
{
    const ui::UiContextPtr context = context_;
    const auto find = [this, &requestId]() -> EditingRequest* {
        for (EditingRequest& request : requests_) {
            if (request.id == requestId) return &request;
        }
        return nullptr;
    };
    const EditingRequest* request = find();
    // One write at a time per request: each reply carries the statuses of all its photos, so two
    // overlapping replies could undo each other. Other requests can still be written.
    if (!request || busyIds_.contains(requestId) || loading_) co_return;
    // The lists come from the server unchecked: a position past the photo ids sends nothing.
    const QString photoId = request->photoIds.value(position);
    busyIds_.insert(requestId);
    // Disables this request's boxes, refresh and Load more for the duration of the write.
    rebuild();
    bool failed = false;
    try {
        // Thrown inside the try block so that a missing id takes the same path as a refused write:
        // notice, busy mark removed, boxes redrawn. With one photo id, position 2 ends here.
        if (position < 0 || position >= request->photoIds.size()) throw StateError("No photo id at this position.");
        const Json reply = co_await request_(QString::fromUtf8(fn::updateCollectionEditingPhotoStatus),
                                             Json{{"requestId", requestId.toStdString()},
                                                  {"photoId", photoId.toStdString()},
                                                  {"status", status.toStdString()}});
        if (!context->mounted()) co_return;
        QStringList statuses = stringsOf(reply, "photoStatuses");
        const QString overall = QString::fromStdString(requireString(reply, "status"));
        // Looks the request up again by id instead of keeping the pointer from before the await;
        // if it is no longer listed, the reply is dropped.
        if (EditingRequest* current = find()) {
            // Both replies' fields are read before this point, so a malformed status leaves the
            // old photo statuses in place too.
            current->photoStatuses = std::move(statuses);
            current->status = overall;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!context->mounted()) co_return;
    if (failed) context->showNotice(writeFailure);
    busyIds_.remove(requestId);
    // Redrawing from requests_ also undoes the user's pick after a failure, since the box is
    // created anew with the stored status.
    rebuild();
}

// Builds a collapsible box. fill runs before this method returns, and only when the group is open,
// so callers may capture their locals by reference and a closed group has no content widgets at
// all.
QWidget* EditingRequestsScreen::group(const QString& key, const QString& title, const QString& subtitle,
                                      QWidget* parent, const std::function<void(QWidget*, QVBoxLayout*)>& fill)
{
    auto* box = new QFrame(parent);
    box->setObjectName(key);
    box->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(box);
    // Open state is kept by key outside the widgets, because those do not survive a rebuild. An
    // unknown key counts as closed.
    const bool open = expanded_.value(key, false);
    auto* header = new QToolButton(box);
    header->setObjectName(key + QStringLiteral("-header"));
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    header->setAutoRaise(true);
    header->setText(title);
    header->setAccessibleName(title);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    connect(header, &QToolButton::clicked, this, [this, key] {
        expanded_[key] = !expanded_.value(key, false);
        rebuild();
    });
    column->addWidget(header);
    auto* sub = textLine(subtitle, box, ui::colors::mutedText);
    sub->setObjectName(key + QStringLiteral("-subtitle"));
    column->addWidget(sub);
    if (open) {
        auto* inner = new QWidget(box);
        inner->setObjectName(key + QStringLiteral("-content"));
        auto* innerColumn = new QVBoxLayout(inner);
        innerColumn->setContentsMargins(16, 0, 0, 0);
        fill(inner, innerColumn);
        column->addWidget(inner);
    }
    return box;
}

QWidget* EditingRequestsScreen::_requestCard(const EditingRequest& request, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("editing-request-") + request.id);
    // The selector names this one card, since labels are QFrames too and a plain QFrame rule would
    // also give them the background and rounded corners.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                            .arg(card->objectName(), ui::colors::card.name()));
    auto* column = new QVBoxLayout(card);
    // An unknown overall status is shown as "Pending" in the header, whereas an unknown photo
    // status leaves its box blank.
    const QString label = editingStatusLabel(request.status);
    auto* header = textLine(QString::number(request.photoNames.size()) + QStringLiteral(" selected · ") +
                                editingRequestTime(request.createdAt) + QStringLiteral(" · ") +
                                (label.isEmpty() ? QStringLiteral("Pending") : label),
                            card, {}, true);
    header->setObjectName(QStringLiteral("request-header"));
    column->addWidget(header);
    const bool enabled = !busyIds_.contains(request.id) && !loading_;
    // Rows follow the names, whatever the length of the other two lists. Past the end of
    // photoStatuses, value(i) is an empty string, findData returns -1 and the box stays blank.
    for (int i = 0; i < request.photoNames.size(); ++i) {
        auto* row = new QHBoxLayout;
        auto* name = new ui::PlainLabel(request.photoNames[i], card, 1);
        name->setObjectName(QStringLiteral("photo-name"));
        row->addWidget(name, 1);
        auto* box = new QComboBox(card);
        box->setObjectName(QStringLiteral("photo-status-%1").arg(i));
        for (const StatusChoice& choice : statusChoices) {
            box->addItem(QString::fromLatin1(choice.label), QString::fromLatin1(choice.value));
        }
        // A missing or unknown status shows a blank box.
        box->setCurrentIndex(box->findData(request.photoStatuses.value(i)));
        box->setEnabled(enabled);
        const QString id = request.id;
        // activated fires on a user's pick, even of the entry already shown, and not on
        // setCurrentIndex, so filling the box above writes nothing.
        connect(box, &QComboBox::activated, this, [this, id, i, box](int index) {
            startDetached(_setStatus(id, i, box->itemData(index).toString()));
        });
        row->addWidget(box);
        column->addLayout(row);
    }
    return card;
}

// Recreates everything below the title bar from the members. Call it after any change to them;
// widget pointers taken from the page earlier must not be used afterwards.
void EditingRequestsScreen::rebuild()
{
    if (refresh_) refresh_->setEnabled(!loading_ && busyIds_.isEmpty());
    clearLayout(body_);
    QWidget* column = body_->parentWidget();
    if (loading_) body_->addWidget(thinProgressBar(column));
    if (error_) {
        auto* row = new QHBoxLayout;
        auto* text = textLine(*error_, column, ui::colors::warning);
        text->setObjectName(QStringLiteral("editing-error"));
        row->addWidget(text, 1);
        auto* retry = new QPushButton(QStringLiteral("Retry"), column);
        retry->setObjectName(QStringLiteral("retry-requests"));
        retry->setFlat(true);
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(_reload()); });
        row->addWidget(retry);
        body_->addLayout(row);
    }
    // Shown only when a load has succeeded with nothing in it, so that a failure or a running load
    // is not mistaken for an empty list.
    if (requests_.empty() && !loading_ && !error_) {
        auto* empty = textLine(QStringLiteral("No editing requests yet."), column, ui::colors::mutedText);
        empty->setObjectName(QStringLiteral("no-requests"));
        body_->addWidget(empty);
    }

    // Models, and collections within each, in the order they first appear.
    struct Collection {
        QString id;
        // Points into requests_, so these groups must not outlive this call or a change to that
        // vector.
        std::vector<const EditingRequest*> requests;
    };
    struct Model {
        QString uid;
        std::vector<Collection> collections;
    };
    std::vector<Model> models;
    for (const EditingRequest& request : requests_) {
        // A linear search keeps first-seen order, which a hash would lose. Requests (m1, p1), (m2,
        // p1), (m1, p2) give m1 with p1 and p2, then m2 with p1. insert may move the vector's
        // elements, hence the iterator is taken from its result.
        auto model = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.uid == request.modelUid; });
        if (model == models.end()) model = models.insert(models.end(), Model{request.modelUid, {}});
        auto collection = std::find_if(model->collections.begin(), model->collections.end(),
                                       [&](const Collection& c) { return c.id == request.projectId; });
        if (collection == model->collections.end()) {
            collection = model->collections.insert(model->collections.end(), Collection{request.projectId, {}});
        }
        collection->requests.push_back(&request);
    }
    for (const Model& model : models) {
        // Both front() calls have an element, because a model and a collection are created above
        // only when a request is about to be put into them.
        const EditingRequest& first = *model.collections.front().requests.front();
        const QString key = QStringLiteral("editing-model-") + model.uid;
        body_->addWidget(group(key, first.modelName,
                               countOf(static_cast<qsizetype>(model.collections.size()), QStringLiteral("collection"),
                                       QStringLiteral("collections")),
                               column, [&](QWidget* inner, QVBoxLayout* innerColumn) {
                                   for (const Collection& collection : model.collections) {
                                       // On a page for one collection the collection level would
                                       // be a single redundant group, so the cards go directly
                                       // under the model.
                                       if (projectId_) {
                                           for (const EditingRequest* request : collection.requests) {
                                               innerColumn->addWidget(_requestCard(*request, inner));
                                           }
                                           continue;
                                       }
                                       // The model's uid is part of the key, so the same
                                       // collection under two models opens and closes separately.
                                       const QString projectKey = QStringLiteral("editing-project-") + model.uid +
                                                                  QLatin1Char('-') + collection.id;
                                       innerColumn->addWidget(group(
                                           projectKey, collection.requests.front()->collectionName,
                                           countOf(static_cast<qsizetype>(collection.requests.size()),
                                                   QStringLiteral("request"), QStringLiteral("requests")),
                                           inner, [&](QWidget* projectInner, QVBoxLayout* projectColumn) {
                                               for (const EditingRequest* request : collection.requests) {
                                                   projectColumn->addWidget(_requestCard(*request, projectInner));
                                               }
                                           }));
                                   }
                               }));
    }
    if (cursor_) {
        auto* more = new QPushButton(QStringLiteral("Load more"), column);
        more->setObjectName(QStringLiteral("load-more"));
        more->setFlat(true);
        more->setEnabled(!loading_ && busyIds_.isEmpty());
        connect(more, &QPushButton::clicked, this, [this] { startDetached(_reload(true)); });
        body_->addWidget(more, 0, Qt::AlignLeft);
    }
    // Takes up the spare height so that a short list stays at the top.
    body_->addStretch(1);
}

} // namespace vorqa
