#pragma once
// RequestFunction lives below the connections library, beside the function names.
#include "vorqa_auth/request_function.h"
