// Placeholders of the healing operations not yet written; each goes when
// its own file defines it.
#include "activity/qvhealing.h"

#include "system/stores/idcache.h"













