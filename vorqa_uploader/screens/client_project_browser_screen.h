#pragma once
// The page on which an account looks through one collection's files.

#include <memory>

#include <QString>
#include <QWidget>
#include <QCoroTask>

#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

class CreatorBackend;

class ClientProjectBrowserScreen final : public QWidget {
    Q_OBJECT
public:
    ClientProjectBrowserScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project, QString spaceLabel,
                               QWidget* parent = nullptr);

    // Pushes the page with its title; completes when it is popped.
    static QCoro::Task<void> open(QWidget* from, std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                  QString spaceLabel);

private:
    std::shared_ptr<CreatorBackend> backend_;
    UploaderProject project_;
};

} // namespace vorqa
