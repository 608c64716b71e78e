#pragma once
// The workspace's confirmations are the shared choice dialog.
#include "platform/ui/choice_dialog.h"
