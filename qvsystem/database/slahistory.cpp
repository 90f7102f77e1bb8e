#include "qvsystem/database/slahistory.h"

#include <atomic>

namespace {

std::atomic<int64_t> s_nSLAHistoryUpdates{0};

} // namespace

bool UpdateSLAHistory(const std::string& sClientNumber, CApiError& error)
{
    (void)sClientNumber;
    (void)error;
    s_nSLAHistoryUpdates.fetch_add(1);
    return true;
}

int64_t SLAHistoryUpdates()
{
    return s_nSLAHistoryUpdates.load();
}
