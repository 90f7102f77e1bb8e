#include "system/storagehistory.h"

#include <atomic>

namespace {

std::atomic<int64_t> s_nStorageHistoryCalls{0};
std::atomic<int64_t> s_nMonthlyStorageHistoryCalls{0};

} // namespace

void RecordStorageHistory()
{
    s_nStorageHistoryCalls.fetch_add(1);
}

void RecordMonthlyStorageHistory(int64_t tNow, bool bAllClients)
{
    (void)tNow;
    (void)bAllClients;
    s_nMonthlyStorageHistoryCalls.fetch_add(1);
}

int64_t StorageHistoryCalls()
{
    return s_nStorageHistoryCalls.load();
}

int64_t MonthlyStorageHistoryCalls()
{
    return s_nMonthlyStorageHistoryCalls.load();
}
