// The invoice and billing-plan reports.
#include "qvsystem/operator/billing/operinvoicereports.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/billingreportmessages.h"
#include "qvsystem/billing/invoicelookups.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/billing/salegroupreport.h"
#include "qvsystem/operator/operframe.h"
#include "serv/clnt/recordtext.h"
#include "util/datetime.h"

namespace invoicereports {

// The pseudo backup set of the monthly invoicing, and the lock's purpose.
constexpr int64_t kInvoicingSet = -4;
constexpr int32_t kInvoiceReportLockType = 29;

// Null stands for the system clock. The pointer is atomic because it can be replaced while a
// request reads it.
std::atomic<int64_t (*)()> g_pReportClock{nullptr};

int64_t ReportNow()
{
    // Loaded once into a local, so the null test and the call see the same pointer even when it is
    // replaced in between.
    int64_t (*pClock)() = g_pReportClock.load();
    return pClock != nullptr ? pClock() : static_cast<int64_t>(std::time(nullptr));
}

// The account field read as a number (0 when it holds none).
int64_t FieldNumber(const std::string& sText)
{
    // Reads the leading number only and reports no failure: "12ab" gives 12, an empty text 0, and
    // a number too large for the type its limit.
    return std::strtoll(sText.c_str(), nullptr, 10);
}

}  // namespace invoicereports

// Decides from the time of the last lock alone and changes nothing; the caller records a new lock
// through Locked().
bool CReportLockGate::IsDue(int64_t nNow) const
{
    int64_t nLast = m_nLast.load();
    // A stored 0 means that no lock has been recorded yet. A clock that went back also counts as
    // due, since otherwise the negative difference would look like a very recent lock.
    if (nLast == 0 || nNow - nLast > kQuietSeconds || nNow < nLast)
        return true;
    int64_t nLastDay = nLast;
    int64_t nToday = nNow;
    // Within the quiet time a new day still makes the lock due: 23:59:50 and 00:00:05 are 15
    // seconds apart but have different day starts.
    return GetStartOfDay(nLastDay) != GetStartOfDay(nToday);
}

CReportLockGate& ReportInvoiceLockGate()
{
    // One gate for the whole process, created on the first call; the language guarantees that
    // simultaneous first calls create it once.
    static CReportLockGate gate;
    return gate;
}

void SetReportInvoiceClock(int64_t (*pClock)())
{
    using namespace invoicereports;
    // Passing null brings the system clock back.
    g_pReportClock.store(pClock);
}

bool ListInvoiceLines(ApiDatabase& database, int64_t nInvoice, ApiItems<ReportInvoiceList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // A negative quantity is shown as 0 with the sign of the price turned, while the amount stays
    // as stored: quantity -2 at price 5 is listed as quantity 0 and price -5. The order by aid
    // gives the lines a fixed sequence.
    query.m_sSQL = "select case when QTY < 0 then 0 else QTY end      , SERVICE_NAME      , case when QTY < 0 then "
                   "-PRICE else PRICE end      , amount   from addch_inv  where INVOICE_NUM = :invoiceNum ORDER BY aid";
    query.SetLong(":invoiceNum", nInvoice);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        ReportInvoiceList item;
        item.m_dQuantity = sysdb::ColumnDouble(*rows, 0);
        CopyRecordText(item.m_szServiceName, sysdb::ColumnText(*rows, 1));
        item.m_dPrice = sysdb::ColumnDouble(*rows, 2);
        item.m_dAmount = sysdb::ColumnDouble(*rows, 3);
        items.push_back(item);
    }
    return true;
}

// Answers with invoice numbers only, written as text into the service name field; the item's
// quantity, price and amount are not set.
bool ListInvoiceNumbersOfPeriod(ApiDatabase& database, const ReportInvoiceReq& request,
                                ApiItems<ReportInvoiceList>& items, CApiError& error)
{
    ApiPreparedStatement query;
    // COALESCE makes a null client number count as empty, so invoices of an account as a whole are
    // left out in both forms. BETWEEN includes both end dates.
    query.m_sSQL = "select H.INVOICE_NUM   from head_inv H, addch_inv A  where H.INVOICE_NUM = A.INVOICE_NUM  "
                   "and COALESCE(H.B_QVBOX_SNUM, '') <> '' and H.TO_DATE BETWEEN :FromDate and :ToDate ";
    query.SetLong(":FromDate", request.m_nFromDate);
    query.SetLong(":ToDate", request.m_nToDate);
    const std::string sClient = RecordFieldText(request.m_szBoxSnum);
    const std::string sAccount = RecordFieldText(request.m_szAccountNum);
    // The client number wins when both are set, the reverse of the order in OperOnInvoiceManage.
    if (!sClient.empty()) {
        query.m_sSQL += " and H.B_QVBOX_SNUM = :QVBoxNumber ";
        query.SetString(":QVBoxNumber", sClient);
    } else if (!sAccount.empty()) {
        query.m_sSQL += " and H.B_ACCOUNT_NUM = :AccountNum";
        query.SetString(":AccountNum", sAccount);
    }
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    while (rows->Next() == 0) {
        ReportInvoiceList item;
        std::snprintf(item.m_szServiceName, sizeof(item.m_szServiceName), "%lld",
                      static_cast<long long>(sysdb::ColumnLong(*rows, 0)));
        items.push_back(item);
    }
    return true;
}

// Passes the invoicing lock when it is due, then picks one of five ways to find the invoice from
// which request fields are set. Client invoices are answered with their lines, account invoices
// with the client invoices they consolidate.
int OperOnReportInvoice(CApiServer* /*pListener*/, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation)
{
    using namespace invoicereports;
    auto* pAnswer = dynamic_cast<ReportInvoice_Response_Msg*>(pResponse);
    if (pAnswer == nullptr)
        return 0;
    const ReportInvoiceReq* pAsk = MessageHeader<ReportInvoiceReq>(pRequest);
    CApiError& error = pAnswer->m_Error;
    if (pAsk == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    CReportLockGate& gate = ReportInvoiceLockGate();
    const int64_t nNow = ReportNow();
    if (gate.IsDue(nNow)) {
        std::shared_ptr<CBackupSetLock> pLock;
        // A lock that cannot be had ends the request with its error before any query. The handle
        // lives only inside this block, so this function no longer holds it while the report is
        // read.
        if (!GetQvDirector().LockBackupSet(kInvoicingSet, kInvoicingSet, kInvoicingSet, kLockModeReadWrite,
                                           kInvoiceReportLockType, operframe::OperatorUser(pDispatcher), pLock,
                                           error, -1, false))
            return 0;
        // Recorded only after the lock was obtained, so after a failure the gate stays due and the
        // next request tries again.
        gate.Locked(nNow);
    }

    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(error);
    if (pDatabase == nullptr)
        return 0;
    ApiDatabase& database = *pDatabase;
    const ReportInvoiceReq& ask = *pAsk;
    ReportInvoiceResp& header = pAnswer->m_Header;
    auto& items = pAnswer->m_Items;
    const std::string sClient = RecordFieldText(ask.m_szBoxSnum);
    const std::string sAccount = RecordFieldText(ask.m_szAccountNum);

    // The order of the tests matters. A period request normally carries both dates, so testing the
    // end date first would send it to the lookup of a single day.
    if (ask.m_nFromDate != 0) {
        ListInvoiceNumbersOfPeriod(database, ask, items, error);
    } else if (ask.m_nToDate != 0) {
        // The end date only selects this branch; the day itself comes from the period date. The
        // lines are read after a successful lookup because it supplies the invoice number through
        // the header.
        if (billing::LookUpClientInvoiceOfDay(database, ask.m_nPeriodDate, sClient, header, error))
            ListInvoiceLines(database, header.m_nInvoiceNum, items, error);
    } else if (!sClient.empty()) {
        // With a client given, the account field carries an index instead of an account number; an
        // empty field gives 0.
        const int nIndex = static_cast<int>(FieldNumber(sAccount));
        if (billing::LookUpClientInvoiceOfMonth(database, ask.m_nPeriodDate, sClient, nIndex, header, error))
            ListInvoiceLines(database, header.m_nInvoiceNum, items, error);
    } else if (ask.m_nPeriodDate != 0) {
        // The client number is empty here, since the branch before takes every request that has
        // one.
        if (billing::LookUpAccountInvoiceOfMonth(database, ask.m_nPeriodDate, sClient, sAccount, header, error))
            billing::ListConsolidatedClientInvoices(database, header.m_nInvoiceNum, items, error);
    } else {
        // With no date and no client, the account field holds the invoice number itself: "1042"
        // asks for invoice 1042. Its stored client number then decides whether it is handled as a
        // client's or an account's invoice.
        const int64_t nInvoice = FieldNumber(sAccount);
        std::string sOwner;
        if (!billing::GetInvoiceClientNumber(database, nInvoice, sOwner)) {
            sysdb::SetDatabaseError(error, database);
            return 0;
        }
        if (!sOwner.empty()) {
            if (billing::LookUpClientInvoice(database, nInvoice, header, error))
                ListInvoiceLines(database, nInvoice, items, error);
        } else if (billing::LookUpAccountInvoice(database, nInvoice, header, error)) {
            billing::ListConsolidatedClientInvoices(database, header.m_nInvoiceNum, items, error);
        }
    }
    return 0;
}

// Selects by plan range in the database and by month in the loop, then adds one item per remaining
// invoice, sorted by customer name and client number.
int OperOnReportBillingPlan(CApiServer* /*pListener*/, Api_Server_Manager* /*pDispatcher*/,
                            Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    const ReportBillingPlanReq* pAsk = MessageHeader<ReportBillingPlanReq>(pRequest);
    auto* pItems = MessageItems<ReportBillingPlanList>(pResponse);
    if (pAsk == nullptr || pItems == nullptr || nOperation != 0) {
        operframe::SetInvalidOperation(pResponse->m_Error);
        return 0;
    }
    operframe::CBodyDatabase body;
    ApiDatabase* pDatabase = body.Get(pResponse->m_Error);
    if (pDatabase == nullptr)
        return 0;
    ApiPreparedStatement query;
    // The join drops invoices whose plan has no bill_plan row, and the IN test those without any
    // addch_inv line. IN keeps one row per invoice however many lines it has, which a join on that
    // table would not.
    query.m_sSQL =
        "SELECT i.to_date, i.bl_billing_plan, b.company_name,        b.addr1, b.addr2,        b.city, b.prov_state, "
        "b.postal_zip, i.bl_bank_account,        i.grand_total,        i.c_company_name, i.invoice_num, "
        "i.bl_bank_name,        i.b_qvbox_snum , i.currency , currency_pos FROM   head_inv i, bill_plan b WHERE  "
        "i.bl_billing_plan = b.plan_num AND        i.bl_billing_plan >= :Min AND i.bl_billing_plan <= :Max AND    "
        "i.invoice_num IN (SELECT invoice_num FROM addch_inv) ORDER  BY i.c_company_name, i.b_qvbox_snum ";
    // Both ends are included, so first and last plan 3 select plan 3 alone.
    query.SetLong(":Min", pAsk->m_nFirstPlan);
    query.SetLong(":Max", pAsk->m_nLastPlan);
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(pResponse->m_Error, *pDatabase);
        return 0;
    }
    while (rows->Next() == 0) {
        // The query has no date condition, so the month is checked here in local time. Any moment
        // of the month serves as the request's date: the 1st and the 31st of the same month select
        // the same invoices.
        if (!IsSameLocalMonth(sysdb::ColumnLong(*rows, 0), pAsk->m_nToDate))
            continue;
        ReportBillingPlanList item;
        item.m_nBillingPlan = static_cast<int32_t>(sysdb::ColumnLong(*rows, 1));
        CopyRecordText(item.m_szPlanCompanyName, sysdb::ColumnText(*rows, 2));
        CopyRecordText(item.m_szPlanAddress1, sysdb::ColumnText(*rows, 3));
        CopyRecordText(item.m_szPlanAddress2, sysdb::ColumnText(*rows, 4));
        CopyRecordText(item.m_szPlanCity, sysdb::ColumnText(*rows, 5));
        CopyRecordText(item.m_szPlanProvince, sysdb::ColumnText(*rows, 6));
        CopyRecordText(item.m_szPlanPostalCode, sysdb::ColumnText(*rows, 7));
        CopyRecordText(item.m_szBankAccount, sysdb::ColumnText(*rows, 8));
        item.m_dGrandTotal = sysdb::ColumnDouble(*rows, 9);
        CopyRecordText(item.m_szCustomerCompanyName, sysdb::ColumnText(*rows, 10));
        item.m_nInvoiceNum = sysdb::ColumnLong(*rows, 11);
        CopyRecordText(item.m_szBankName, sysdb::ColumnText(*rows, 12));
        CopyRecordText(item.m_szBoxSerial, sysdb::ColumnText(*rows, 13));
        item.m_sCurrency = sysdb::ColumnText(*rows, 14);
        item.m_nCurrencyPos = sysdb::ColumnLong(*rows, 15);
        pItems->push_back(item);
    }
    return 0;
}
