#pragma once
// A collection's active files and its 30-day file trash, a page.

#include <memory>

#include <QWidget>

#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

class CreatorBackend;

class CreatorFileManagerScreen : public QWidget {
    Q_OBJECT
public:
    CreatorFileManagerScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project, QWidget* parent = nullptr);

private:
    std::shared_ptr<CreatorBackend> backend_;
    UploaderProject project_;
};

} // namespace vorqa
