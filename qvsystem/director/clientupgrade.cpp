// Whether a backup client may upgrade its software now.
#include "qvsystem/director/clientupgrade.h"

#include <ctime>
#include <memory>
#include <utility>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "util/configids.h"
#include "util/datetime.h"
#include "util/settings.h"

namespace {

ApiDatabase* UpgradeConnection(DBManager::ProcessManagerUser& user)
{
    return user.Get() != nullptr ? user.Get()->GetConnection(0, false) : nullptr;
}

} // namespace

bool ClientUpgradeManager::IsUpgradeAllowed(int32_t nPriority)
{
    const long nMode = Settings().GetLong(configid::kClientUpgradeMode);
    if (nMode > 0)
        return true;
    if (nMode == 0 || nPriority < 1)
        return false;

    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_bLoaded && !LoadUnlocked())
        return false;
    const int64_t nToday = GetPeriodBoundary(PeriodUnitDay, true, Now());
    if (nToday < m_nWindowStart || nToday > m_nWindowEnd)
        return false;
    bool bChanged = false;
    if (m_nLevelStart < m_nWindowStart) {
        m_nLevel = 1;
        m_nLevelStart = nToday;
        bChanged = true;
    }
    // The period counts local calendar days, so a change of the clocks for
    // daylight saving neither advances nor delays the next level by an hour.
    if (nToday >= AddCalendarDays(m_nLevelStart, m_nPeriodDays)) {
        ++m_nLevel;
        m_nLevelStart = nToday;
        bChanged = true;
    }
    if (bChanged)
        StoreLevelUnlocked();
    return m_nLevel >= nPriority;
}

void ClientUpgradeManager::Invalidate()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bLoaded = false;
}

void ClientUpgradeManager::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Clock = std::move(clock);
}

int64_t ClientUpgradeManager::Now()
{
    return m_Clock ? m_Clock() : static_cast<int64_t>(std::time(nullptr));
}

bool ClientUpgradeManager::LoadUnlocked()
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = UpgradeConnection(user);
    if (pDatabase == nullptr)
        return false;
    std::unique_ptr<ApiResultSet> rows(
        pDatabase->ExecuteQuery("SELECT upgrade_start, upgrade_end, upgrade_flag, default_priority, "
                                "priority_period, current_priority, current_start FROM upgrade_config"));
    if (!rows)
        return false;
    long nValues[7] = {};
    if (rows->Next() == 0)
        for (int n = 0; n < 7; ++n)
            rows->getLong(n, nValues[n]);
    m_nWindowStart = nValues[0];
    m_nWindowEnd = nValues[1];
    m_nPeriodDays = static_cast<int32_t>(nValues[4]);
    m_nLevel = static_cast<int32_t>(nValues[5]);
    m_nLevelStart = nValues[6];
    m_bLoaded = true;
    return true;
}

void ClientUpgradeManager::StoreLevelUnlocked()
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = UpgradeConnection(user);
    if (pDatabase == nullptr)
        return;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE upgrade_config SET current_priority = :Priority, current_start = :Start";
    update.SetLong(":Priority", m_nLevel);
    update.SetLong(":Start", m_nLevelStart);
    update.ExecuteSQL(pDatabase);
}
