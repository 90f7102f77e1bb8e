// The storage history of the clients: snapshots of each client's stored
// and protected sizes, taken by the client's configured interval and once a
// month, read by billing and reports.
//
// Today the size accounting that feeds the history (tables qvbox_size,
// storage_history and bset_storage_history) is not built, so both calls
// record nothing: each is only counted.  The later work takes the snapshots.
#pragma once

#include <cstdint>

// The storage history of the clients whose interval has come round.
void RecordStorageHistory();
// The monthly storage history at time tNow (seconds); bAllClients asks for
// every client.
void RecordMonthlyStorageHistory(int64_t tNow, bool bAllClients);

// Calls of each since the process started.
int64_t StorageHistoryCalls();
int64_t MonthlyStorageHistoryCalls();
