// The workspace features still to come: each starts here doing nothing and moves to a file of its
// own when its feature is built. Builders give no widget; the frame leaves their slots empty.
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa {

// ---- Collection sharing dialog (until the dialog lands) ----
QCoro::Task<void> UploaderWorkspaceScreenState::_shareWithClient()
{
    co_return;
}

} // namespace vorqa
