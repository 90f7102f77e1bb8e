// The storage history of the clients, for billing and reports: snapshots of
// the sizes the size store's write pass keeps in qvbox_size, one row of
// storage_history per client and record time, and beside it one row of
// bset_storage_history per backup set of the client.
//
// The accounting period of qvbox_size's maxima and averages is the calendar
// month in local time.  Once a month has ended, UpdateStorageHistory stores
// the month's final figures at the month's last second and starts the
// period again.  A client's row is read and written in one transaction
// under its row lock (as the write pass does), and the final figures and the
// restart of the period are committed together.
//
// Every statement binds its values.  The unique keys of the two tables keep
// one snapshot per client and record time when billing and the periodic
// sampling record the same time at once.  Failures go to the event log; the
// next client follows.
//
// Any thread may call these; each uses a pooled connection of the system
// database and no lock of the size store.  The sampling's map of last
// snapshot times has a lock of its own.
#pragma once

#include <cstdint>

// Brings the maxima and averages of one client (every client when nBoxId is
// 0 or less) up to time tNow and closes the month when it has ended.  False
// when a statement failed (logged).
bool UpdateStorageHistory(int64_t tNow, int64_t nBoxId);

// UpdateStorageHistory(tRecord, nBoxId), then stores a snapshot of the
// client and its sets at tRecord unless one is stored.  False when a
// statement failed (logged).
bool RecordStorageHistory(int64_t tRecord, int64_t nBoxId);

// Records snapshots at the interval each client's storage_his_settings row
// asks for (minutes; below 1: a day): at the five-minute step of now, when
// the minute of the day is a multiple of the interval or the interval has
// passed since the client's last snapshot.
void SampleStorageHistory();

// The first second of the local-time month that holds t (day 1, 00:00:00,
// daylight saving as the system decides).
int64_t LocalMonthStart(int64_t t);

// Tests: the clock of SampleStorageHistory (null: the system clock), and
// forgetting the last snapshot times it remembers.
void SetStorageHistoryClock(int64_t (*pfnNow)());
void ForgetStorageHistorySamples();
