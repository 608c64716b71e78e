#pragma once
// The recipients' photo editing requests, of every collection or of one, a page: grouped by the
// model who asked and by collection, paged, each photo's status written at once.

#include <optional>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <QCoroTask>

#include "platform/ui/ui_context.h"
#include "vorqa_auth/request_function.h"
#include "vorqa_connections/connections_gateway.h"

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace vorqa {

class EditingRequestsScreen : public QWidget {
    Q_OBJECT
public:
    EditingRequestsScreen(RequestFunction request, std::optional<QString> projectId, std::optional<QString> name,
                          QWidget* parent = nullptr);
    ~EditingRequestsScreen() override;

    std::optional<QString> projectId() const { return projectId_; }
    // "Editing requests", or "Editing requests · <name>" for one collection.
    QString title() const;
    // The title bar's "Refresh requests" button, for the navigator's push.
    QList<QWidget*> titleActions() const;

    // State as the page shows it.
    const std::vector<EditingRequest>& _requests() const { return requests_; }
    std::optional<QString> _cursor() const { return cursor_; }
    bool _loading() const { return loading_; }

    QCoro::Task<void> _reload(bool more = false);
    QCoro::Task<void> _setStatus(QString requestId, int position, QString status);

private:
    QCoro::Task<void> _fetch(bool more);
    void rebuild();
    QWidget* _requestCard(const EditingRequest& request, QWidget* parent);
    QWidget* group(const QString& key, const QString& title, const QString& subtitle, QWidget* parent,
                   const std::function<void(QWidget*, QVBoxLayout*)>& fill);

    RequestFunction request_;
    std::optional<QString> projectId_;
    std::optional<QString> name_;
    ui::UiContextPtr context_;
    std::vector<EditingRequest> requests_;
    QSet<QString> busyIds_;
    std::optional<QString> error_;
    std::optional<QString> cursor_;
    bool loading_ = true;
    // Expanded groups by "editing-model-<uid>" and "editing-project-<uid>-<pid>".
    QHash<QString, bool> expanded_;
    QPointer<QToolButton> refresh_;
    QVBoxLayout* body_ = nullptr;
};

// "Tue, Jan 5, 3:07 PM" in local time, English whatever the system's language.
QString editingRequestTime(const QDateTime& createdAt);
// The label of a status value, or empty for an unknown one.
QString editingStatusLabel(const QString& status);

} // namespace vorqa
