// The start of storage retirement: moves the stored data of retired
// storage locations, a few portions at a time, each by a retire-storage
// activity (type 152).
//
// Today the director keeps no retirement requests (the retirement records
// and the activity come with the storage retirement work), so a call starts
// nothing; it is only counted.  The later work reads the limit (qv_config
// -22), counts the running activities of type 152 under one process-wide
// mutex and takes the director's next requests until the limit is reached.
#pragma once

#include <cstdint>

// Starts retire-storage activities up to the configured limit.  bNotEnding
// is false only when an ending retirement calls (its place is free).  Any
// thread.
void StartRetireStorageActivities(bool bNotEnding);
// How many calls StartRetireStorageActivities had since the process started.
int64_t RetireStorageStartCalls();
