#pragma once
// The function names live below the connections library, which calls them too.
#include "vorqa_auth/backend_functions.h"
