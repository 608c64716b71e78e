#pragma once
// The recipients' photo editing requests, of every collection or of one, a page.

#include <optional>

#include <QString>
#include <QWidget>

#include "vorqa_auth/request_function.h"

namespace vorqa {

class EditingRequestsScreen : public QWidget {
    Q_OBJECT
public:
    EditingRequestsScreen(RequestFunction request, std::optional<QString> projectId, std::optional<QString> name,
                          QWidget* parent = nullptr);

    std::optional<QString> projectId() const { return projectId_; }

private:
    RequestFunction request_;
    std::optional<QString> projectId_;
    std::optional<QString> name_;
};

} // namespace vorqa
