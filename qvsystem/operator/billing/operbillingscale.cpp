// The operators' billing scales and billing options (BillingScale,
// BillingOptions).
#include "qvsystem/operator/billing/operbillingscale.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/records/billingrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/database/auditmanager.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/setupquery.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/localdate.h"

// A named namespace: the unity build joins this file with other bodies.
namespace operbillingscale {

// Audit table numbers.
constexpr int kAuditScale = 11;
constexpr int kAuditOptions = 12;
// The director's sequence of scale ids.
constexpr int32_t kScaleIds = 13;

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kChange = 2;
constexpr int kList = 3;

// Bytes of a scale's name in the audit remarks of its options.
constexpr size_t kRemarkNameBytes = 30;

// The connection's form of a time column in a select list.
std::string TimeColumn(ApiDatabase& database, const char* pszColumn)
{
    char szOut[256] = {};
    database.Time2Long(szOut, pszColumn);
    return szOut;
}

// ---- scales

void AddScale(ApiDatabase& database, const std::string& sUser, const ApiItems<BillingScaleList>& wanted,
              ApiItems<BillingScaleList>& items, CApiError& error)
{
    if (wanted.size() != 1) {
        operframe::SetMissingParameter(error);
        return;
    }
    BillingScaleList item = wanted[0];
    const std::string sName = RecordFieldText(item.m_szName);
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT count(*) FROM billing_scale  WHERE name=:Name";
    statement.SetString(":Name", sName);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, statement, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAIL_VALIDATE_BILLING_SCALE", sName);
        return;
    }
    if (sysdb::ColumnLong(*rows, 0) != 0) {
        operframe::SetKeyFailure(error, "QVERR_SCALE_WITH_SAME_NAME_EXISTS");
        return;
    }
    const int32_t nScaleId = GetQvDirector().getNextSysID(kScaleIds);
    if (nScaleId <= 0) {
        operframe::SetKeyFailure(error, "QVERR_BILLING_SCALE_ID_UNAVAILABLE");
        return;
    }
    item.m_nScaleId = nScaleId;
    statement.SetTime(":From", static_cast<long>(item.m_nFromDate));
    statement.SetTime(":To", static_cast<long>(item.m_nToDate));
    statement.SetLong(":Inv", item.m_nInvoiceMethod);
    statement.SetLong(":CalMethod", item.m_nCalculateMethod);
    statement.SetLong(":ScaleID", nScaleId);
    if (!g_sAuditManager.AuditedInsert(error, sUser, statement, kAuditScale,
                                       {{"name", ":Name"},
                                        {"from_date", ":From"},
                                        {"to_date", ":To"},
                                        {"invoice_method", ":Inv"},
                                        {"calculate_method", ":CalMethod"},
                                        {"scale_id", ":ScaleID"}},
                                       {"scale_id", "name", "from_date", "to_date"}))
        return;
    items.push_back(item);
}

// The number of clients that use the scale as either of their scales, into
// nCount (0 without a row); false with the database error.
bool ClientsOfScale(ApiDatabase& database, int64_t nScaleId, const char* pszSQL, int64_t& nCount, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(":ID", nScaleId);
    return billingsetup::Count(database, query, nCount, error);
}

void DeleteScale(ApiDatabase& database, const std::string& sUser, int64_t nScaleId, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*) FROM qvbox WHERE billing_scale=:ID  OR second_billing_scale=:ID";
    query.SetLong(":ID", nScaleId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return;
    if (rows->Next() != 0) {
        operframe::SetKeyFailure(error, "QVERR_FAIL_VALIDATE_BILLING_SCALE", nScaleId);
        return;
    }
    if (sysdb::ColumnLong(*rows, 0) != 0) {
        operframe::SetKeyFailure(error, "QVERR_CANNOT_DELETE_USED_BILL_SCALE_CLIENT");
        return;
    }
    rows.reset();
    // The options go first, without audit rows; a failed delete of the scale
    // then leaves them deleted.
    ApiPreparedStatement statement;
    statement.m_sSQL = "DELETE FROM billing_options WHERE scale_id = :ID";
    statement.SetLong(":ID", nScaleId);
    if (!sysdb::Execute(database, statement, error))
        return;
    statement.m_sSQL = "scale_id = :ID";
    g_sAuditManager.AuditedDelete(error, sUser, statement, kAuditScale, {"name", "from_date"});
}

// One item of operation 2; false with the error when it is refused or
// fails.
bool ChangeScale(ApiDatabase& database, const std::string& sUser, const BillingScaleList& item, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = "SELECT scale_id, to_date FROM billing_scale  WHERE name = :Name";
    statement.SetString(":Name", RecordFieldText(item.m_szName));
    statement.SetLong(":ID", item.m_nScaleId);
    statement.SetTime(":To", static_cast<long>(item.m_nToDate));
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, statement, error);
    if (!rows)
        return false;
    int64_t nStoredExpiry = 0;
    while (rows->Next() == 0) {
        if (sysdb::ColumnLong(*rows, 0) != item.m_nScaleId) {
            operframe::SetKeyFailure(error, "QVERR_SCALE_WITH_SAME_NAME_EXISTS");
            return false;
        }
        nStoredExpiry = sysdb::ColumnLong(*rows, 1);
    }
    rows.reset();
    if (item.m_nToDate != 0 && (nStoredExpiry == 0 || nStoredExpiry > item.m_nToDate)) {
        int64_t nClients = 0;
        if (!ClientsOfScale(database, item.m_nScaleId,
                            "SELECT count(*) FROM qvbox WHERE billing_scale=:ID OR second_billing_scale=:ID",
                            nClients, error))
            return false;
        if (nClients > 0) {
            operframe::SetKeyFailure(error, "RODOZIRIZ_BILLING_EXPIRY_DATE_ERR");
            return false;
        }
    }
    statement.m_sSQL = "scale_id = :ID";
    return g_sAuditManager.AuditedUpdate(error, sUser, statement, kAuditScale,
                                         {{"name", ":Name"}, {"to_date", ":To"}},
                                         {"scale_id", "name", "from_date", "to_date"});
}

void ListScales(ApiDatabase& database, const BillingScaleReq& header, ApiItems<BillingScaleList>& items,
                CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT DISTINCT s.scale_id, " + TimeColumn(database, "s.from_date") + "," +
                   TimeColumn(database, "s.to_date") + ",s.name, s.invoice_method, s.calculate_method " +
                   "FROM billing_scale s ";
    if (header.m_nScaleId != 0) {
        query.m_sSQL += " WHERE scale_id = :Scale";
        query.SetLong(":Scale", header.m_nScaleId);
    } else if (header.m_nSelection != 0) {
        query.m_sSQL +=
            " LEFT JOIN billing_options b ON b.scale_id = s.scale_id  WHERE (b.scale_id IS NOT NULL or b.scale_id = "
            "0)    AND s.from_date <= :Date ";
        query.SetTime(":Date", static_cast<long>(header.m_nReferenceDate));
        if (header.m_nSelection == 1) {
            query.m_sSQL += " AND ((s.to_date = 0 or s.to_date IS NULL) OR s.to_date > :tnow )";
            query.SetTime(":tnow", static_cast<long>(std::time(nullptr)));
        } else {
            query.m_sSQL += " AND (s.to_date IS NULL or s.to_date = 0)";
        }
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    while (rows && rows->Next() == 0) {
        BillingScaleList item;
        item.m_nScaleId = sysdb::ColumnLong(*rows, 0);
        item.m_nFromDate = sysdb::ColumnLong(*rows, 1);
        item.m_nToDate = sysdb::ColumnLong(*rows, 2);
        CopyRecordText(item.m_szName, sysdb::ColumnText(*rows, 3));
        item.m_nInvoiceMethod = static_cast<int32_t>(sysdb::ColumnLong(*rows, 4));
        item.m_nCalculateMethod = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        items.push_back(item);
    }
}

// ---- options

// The audit remarks' entry of the scale's name ("name='...'", the name cut
// to 30 bytes, empty for a scale without a row); false with the database
// error when the query fails.
bool ScaleNameEntry(ApiDatabase& database, const char* pszSQL, int64_t nScaleId, std::string& sEntry,
                    CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(":ID", nScaleId);
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    if (!rows)
        return false;
    std::string sName;
    if (rows->Next() == 0)
        sName = billingsetup::CutText(sysdb::ColumnText(*rows, 0), kRemarkNameBytes);
    sEntry = "'name=" + sName + "'";
    return true;
}

const char kAddNameSQL[] = "select name  from billing_scale  where billing_scale.scale_ID = :ID ";
const char kNameSQL[] = "select name from billing_scale where scale_id = :ID";

// Binds an option's key and values: :ID, :Max, :Base, :Extra, :UnitType,
// :From.
void BindOption(ApiPreparedStatement& statement, const BillingOptionsList& item)
{
    statement.SetLong(":ID", item.m_nScaleId);
    statement.SetLong(":Max", item.m_nMaxAmount);
    statement.SetDouble(":Base", item.m_dBasePrice);
    statement.SetDouble(":Extra", item.m_dExtraPrice);
    statement.SetLong(":UnitType", item.m_nExtraPriceUnit);
    statement.SetTime(":From", static_cast<long>(item.m_nFromDate));
}

// Whether a stored option has the item's scale, time and amount; a failed
// query counts as none.
bool IsDuplicateOption(ApiDatabase& database, const BillingOptionsList& item)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT count(*) FROM billing_options WHERE scale_id=:ScaleID  and from_date=:FromDate  and "
                   "max_amount=:MaxAmount";
    query.SetLong(":ScaleID", item.m_nScaleId);
    query.SetTime(":FromDate", static_cast<long>(item.m_nFromDate));
    query.SetLong(":MaxAmount", item.m_nMaxAmount);
    int64_t nCount = 0;
    CApiError ignored;
    return billingsetup::Count(database, query, nCount, ignored) && nCount != 0;
}

// Under the roll-back flag, after a failed insert: every option of the
// scale and the scale itself (the request was to set up a new scale).  The
// insert's error stays in the answer; a failure here is not reported over
// it.
void RemoveScaleAfterFailedAdd(const std::string& sUser, int64_t nScaleId)
{
    ApiPreparedStatement condition;
    condition.m_sSQL = "scale_id = :ID";
    condition.SetLong(":ID", nScaleId);
    CApiError ignored;
    if (g_sAuditManager.AuditedDelete(ignored, sUser, condition, kAuditOptions, {"from_date", "max_amount"}))
        g_sAuditManager.AuditedDelete(ignored, sUser, condition, kAuditScale, {"name", "from_date"});
}

void AddOptions(ApiDatabase& database, const std::string& sUser, const BillingOptionsReq& header,
                const ApiItems<BillingOptionsList>& wanted, CApiError& error)
{
    const bool bRollBack = header.m_nNewScale != 0;
    bool bFailed = false;
    for (const BillingOptionsList& item : wanted) {
        if (IsDuplicateOption(database, item)) {
            std::string sDate;
            FormatLocalizedDate(sDate, item.m_nFromDate, DATE_STYLE_DATETIME);
            operframe::SetKeyFailure(error, "QVERR_DUPLICATE_BILLINGOPT", sDate, item.m_nMaxAmount);
            return;
        }
        std::string sNameEntry;
        if (!ScaleNameEntry(database, kAddNameSQL, item.m_nScaleId, sNameEntry, error))
            return;
        ApiPreparedStatement values;
        BindOption(values, item);
        if (!g_sAuditManager.AuditedInsert(error, sUser, values, kAuditOptions,
                                           {{"scale_id", ":ID"},
                                            {"max_amount", ":Max"},
                                            {"base_price", ":Base"},
                                            {"extra_price", ":Extra"},
                                            {"extra_price_unit", ":UnitType"},
                                            {"from_date", ":From"}},
                                           {"max_amount", sNameEntry})) {
            bFailed = true;
            if (bRollBack)
                break;
        }
    }
    if (bFailed && bRollBack && !wanted.empty())
        RemoveScaleAfterFailedAdd(sUser, wanted.front().m_nScaleId);
}

void DeleteOptions(ApiDatabase& database, const std::string& sUser, const ApiItems<BillingOptionsList>& wanted,
                   CApiError& error)
{
    for (const BillingOptionsList& item : wanted) {
        std::string sNameEntry;
        if (!ScaleNameEntry(database, kNameSQL, item.m_nScaleId, sNameEntry, error))
            continue;
        ApiPreparedStatement condition;
        condition.m_sSQL = " scale_id = :ID  AND max_amount=:Max  AND from_date = :From";
        condition.SetLong(":ID", item.m_nScaleId);
        condition.SetLong(":Max", item.m_nMaxAmount);
        condition.SetTime(":From", static_cast<long>(item.m_nFromDate));
        if (!g_sAuditManager.AuditedDelete(error, sUser, condition, kAuditOptions,
                                           {sNameEntry, "from_date", "max_amount"}))
            return;
    }
}

void ChangeOptions(ApiDatabase& database, const std::string& sUser, const ApiItems<BillingOptionsList>& wanted,
                   CApiError& error)
{
    for (const BillingOptionsList& item : wanted) {
        std::string sNameEntry;
        if (!ScaleNameEntry(database, kNameSQL, item.m_nScaleId, sNameEntry, error))
            continue;
        ApiPreparedStatement condition;
        condition.m_sSQL = "scale_id = :ID AND max_amount = :OldMax  AND from_date = :From";
        condition.SetLong(":ID", item.m_nScaleId);
        condition.SetLong(":OldMax", item.m_nOldMaxAmount);
        condition.SetTime(":From", static_cast<long>(item.m_nFromDate));
        condition.SetDouble(":Price", item.m_dBasePrice);
        condition.SetDouble(":Extra", item.m_dExtraPrice);
        condition.SetLong(":UnitType", item.m_nExtraPriceUnit);
        condition.SetLong(":Max", item.m_nMaxAmount);
        if (!g_sAuditManager.AuditedUpdate(error, sUser, condition, kAuditOptions,
                                           {{"base_price", ":Price"},
                                            {"extra_price", ":Extra"},
                                            {"extra_price_unit", ":UnitType"},
                                            {"max_amount", ":Max"}},
                                           {"scale_id", "from_date", "max_amount", "base_price", "extra_price",
                                            "extra_price_unit", sNameEntry}))
            return;
    }
}

void ListOptions(ApiDatabase& database, const BillingOptionsReq& header, ApiItems<BillingOptionsList>& items,
                 CApiError& error)
{
    ApiPreparedStatement query;
    query.SetLong(":ID", header.m_nScaleId);
    if (header.m_nFromDate != 0) {
        query.m_sSQL = "SELECT max_amount, base_price, extra_price, scale_id ,0, " +
                       TimeColumn(database, "from_date") + ", extra_price_unit " +
                       " FROM billing_options  WHERE scale_id = :ID AND from_date=:From";
        query.SetTime(":From", static_cast<long>(header.m_nFromDate));
    } else {
        query.m_sSQL = "SELECT 0,0,0,0,0," + TimeColumn(database, "from_date") + ", 0 " +
                       " FROM billing_options WHERE scale_id = :ID  GROUP BY scale_id, from_date  ORDER BY from_date";
    }
    std::unique_ptr<ApiResultSet> rows = billingsetup::Query(database, query, error);
    while (rows && rows->Next() == 0) {
        BillingOptionsList item;
        item.m_nMaxAmount = sysdb::ColumnLong(*rows, 0);
        item.m_dBasePrice = sysdb::ColumnDouble(*rows, 1);
        item.m_dExtraPrice = sysdb::ColumnDouble(*rows, 2);
        item.m_nScaleId = sysdb::ColumnLong(*rows, 3);
        item.m_nOldMaxAmount = sysdb::ColumnLong(*rows, 4);
        item.m_nFromDate = sysdb::ColumnLong(*rows, 5);
        item.m_nExtraPriceUnit = sysdb::ColumnLong(*rows, 6);
        items.push_back(item);
    }
}

bool IsServed(int nOperation)
{
    return nOperation == kAdd || nOperation == kDelete || nOperation == kChange || nOperation == kList;
}

}  // namespace operbillingscale

int OperOnBillingScale(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation)
{
    namespace scale = operbillingscale;
    CApiError& error = pResponse->m_Error;
    if (!scale::IsServed(nOperation)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const BillingScaleReq* pHeader = MessageHeader<BillingScaleReq>(pRequest);
    const ApiItems<BillingScaleList>* pWanted = MessageItems<BillingScaleList>(pRequest);
    ApiItems<BillingScaleList>* pItems = MessageItems<BillingScaleList>(pResponse);
    const bool bNeedsHeader = nOperation == scale::kDelete || nOperation == scale::kList;
    if (pItems == nullptr || (bNeedsHeader && pHeader == nullptr) || (!bNeedsHeader && pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    std::unique_lock<std::mutex> lock(billingsetup::ScaleChangesMutex(), std::defer_lock);
    if (nOperation != scale::kList)
        lock.lock();
    switch (nOperation) {
    case scale::kAdd:
        scale::AddScale(*pDatabase, sUser, *pWanted, *pItems, error);
        break;
    case scale::kDelete:
        scale::DeleteScale(*pDatabase, sUser, pHeader->m_nScaleId, error);
        break;
    case scale::kChange:
        for (const BillingScaleList& item : *pWanted)
            if (!scale::ChangeScale(*pDatabase, sUser, item, error))
                break;
        break;
    default:
        scale::ListScales(*pDatabase, *pHeader, *pItems, error);
        break;
    }
    return 0;
}

int OperOnBillingOptions(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher,
                         Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    namespace scale = operbillingscale;
    CApiError& error = pResponse->m_Error;
    if (!scale::IsServed(nOperation)) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    const BillingOptionsReq* pHeader = MessageHeader<BillingOptionsReq>(pRequest);
    const ApiItems<BillingOptionsList>* pWanted = MessageItems<BillingOptionsList>(pRequest);
    ApiItems<BillingOptionsList>* pItems = MessageItems<BillingOptionsList>(pResponse);
    if (pItems == nullptr || pHeader == nullptr || (nOperation != scale::kList && pWanted == nullptr)) {
        operframe::SetMissingParameter(error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    const std::string sUser = operframe::OperatorUser(pDispatcher);
    std::unique_lock<std::mutex> lock(billingsetup::ScaleChangesMutex(), std::defer_lock);
    if (nOperation != scale::kList)
        lock.lock();
    switch (nOperation) {
    case scale::kAdd:
        scale::AddOptions(*pDatabase, sUser, *pHeader, *pWanted, error);
        break;
    case scale::kDelete:
        scale::DeleteOptions(*pDatabase, sUser, *pWanted, error);
        break;
    case scale::kChange:
        scale::ChangeOptions(*pDatabase, sUser, *pWanted, error);
        break;
    default:
        scale::ListOptions(*pDatabase, *pHeader, *pItems, error);
        break;
    }
    return 0;
}
