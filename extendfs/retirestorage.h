// The start of storage retirement: moves the stored data of retired
// storage locations, a few portions at a time, each by a retire-storage
// activity (type 152).
//
// The activities live above the extended file system: the program installs
// the starter at start-up (SetRetireStorageStarter; the activities' own
// StartRetireStorageActivitiesWith over its activity manager).  Without
// one a call starts nothing; every call is counted.
#pragma once

#include <cstdint>

// Starts retire-storage activities up to the configured limit.  bNotEnding
// is false only when an ending retirement calls (its place is free).  Any
// thread.
void StartRetireStorageActivities(bool bNotEnding);
// How many calls StartRetireStorageActivities had since the process started.
int64_t RetireStorageStartCalls();

// The starter StartRetireStorageActivities hands its calls to (null: none).
using RetireStorageStarter = void (*)(bool bNotEnding);
void SetRetireStorageStarter(RetireStorageStarter pfnStarter);
