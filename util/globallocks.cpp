#include "util/globallocks.h"

constinit GLOBAL_LOCK_LIST g_SystemLocks;
