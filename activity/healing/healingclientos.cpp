/*
 * Fetches one attribute row of a client and reduces its text to a yes or no by a case-sensitive
 * substring search.
 */
#include "activity/healing/healingclientos.h"

#include <cstring>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

constexpr int64_t kClientInfoOperatingSystem = 9;
constexpr int kClientOsTextMax = 1024;

} // namespace

void IsWindowsClient(int64_t nClientId, bool& bWindows)
{
    // Stands only when the early return is taken; a row with empty text ends as false.
    bWindows = true;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT attrvalue  FROM qvclientinfo  WHERE box_id = :BoxID AND attr_id = :AttrOS ";
    select.SetLong(":BoxID", nClientId);
    select.SetLong(":AttrOS", kClientInfoOperatingSystem);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows || rows->Next() != 0)
        return;
    // Zero-filled, so strstr meets a terminator even if getString writes nothing.
    char szText[kClientOsTextMax + 1] = {};
    rows->getString(0, szText, sizeof(szText));
    bWindows = std::strstr(szText, "Windows") != nullptr;
}
