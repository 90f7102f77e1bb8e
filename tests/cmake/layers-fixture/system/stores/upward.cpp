// A store that reaches up into an activity: the layer check must name it.
#include "activity/backup/backupactivity.h"
