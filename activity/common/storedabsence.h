// The rule now lives with the extended file system (extendfs/storedabsence.h).
#pragma once

#include "extendfs/storedabsence.h"
