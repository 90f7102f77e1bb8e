/*
 * Defines the one lock object that the whole process shares.
 */
#include "qvsystem/operator/reports/insertmutex.h"

CInsertMutex g_InsertMutex;
