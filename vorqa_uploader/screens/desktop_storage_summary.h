#pragma once
// The storage card: the plan, what it allows, how much is used, and the way to a bigger plan.

#include <cstdint>
#include <functional>

#include <QFrame>

#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

class DesktopStorageSummary final : public QFrame {
    Q_OBJECT
public:
    // Shows the snapshot as it stands now; `onManage` runs when the plan button is pressed.
    DesktopStorageSummary(UploaderWorkspacePtr workspace, std::function<void()> onManage, QWidget* parent = nullptr);

    // The card's byte form: B, KB and MB with one decimal, GB and (above 999,999,999,999) TB with two.
    static QString _bytes(std::int64_t bytes);

private:
    UploaderWorkspacePtr workspace_;
    std::function<void()> onManage_;
};

} // namespace vorqa
