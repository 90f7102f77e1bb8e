#include "ombrixapi/records/criticalstatuslist.h"

#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/criticalstatusrecords.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

constexpr long kCriticalListDatabaseId = 0;

} // namespace

void ListCriticalStatusErrors(CriticalStatusErrors_Response_Msg& response)
{
    DBManager::ProcessManagerUser manager;
    ApiDatabase* pDatabase =
        manager.Get() != nullptr ? manager.Get()->GetConnection(kCriticalListDatabaseId, false) : nullptr;
    if (pDatabase == nullptr) {
        sysdb::SetLocalizedUnavailableError(response.m_Error);
        return;
    }
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(
        "SELECT id, event_no, event_category,event_type, event_text FROM critical_status_monitored_event"));
    if (!rows) {
        sysdb::SetDatabaseError(response.m_Error, *pDatabase);
        return;
    }
    while (rows->Next() == 0) {
        CriticalStatusErrorsList& item = response.m_Items.emplace_back();
        long nValue = 0;
        rows->getLong(0, nValue);
        item.m_lID = nValue;
        rows->getLong(1, nValue);
        item.m_lEventNo = nValue;
        rows->getLong(2, nValue);
        item.m_lEventCategory = nValue;
        rows->getLong(3, nValue);
        item.m_lEventType = nValue;
        rows->getString(4, item.m_sEventText);
    }
}
