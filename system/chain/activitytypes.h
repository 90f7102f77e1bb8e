// Activity type ids (SetActivityType) and their display names.  The type
// index (type - 100) is the session type of an activity's connection_log row.
#pragma once

#include <string>

// The localised display name of an activity type (the activity names of
// the resource package): 101 backup, 102 restore, ... 166 standby VMs.
// Every other id (those that have no name, such as 108 or 109) gives an
// empty text.
void GetActivityTypeName(std::string& sOut, int nType);
// The resource key of a named type; null for the others.
const char* ActivityTypeKey(int nType);
