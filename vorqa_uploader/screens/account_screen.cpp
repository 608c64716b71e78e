#include "vorqa_uploader/screens/account_screen.h"
