#include "extendfs/retirestorage.h"

#include <atomic>

namespace {

std::atomic<int64_t> s_nRetireStartCalls{0};

} // namespace

void StartRetireStorageActivities(bool bNotEnding)
{
    (void)bNotEnding;
    s_nRetireStartCalls.fetch_add(1);
}

int64_t RetireStorageStartCalls()
{
    return s_nRetireStartCalls.load();
}
