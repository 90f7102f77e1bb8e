// The notices of the storage quota checks: the names they carry, their
// texts, the notifier they go to, and the record of the last one in the
// quota row.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/director/quotacheck.h"
#include "qvsystem/director/quotanotifier.h"

namespace {

// Atomic because quota checks on several threads read it. It guards the pointer only, not the
// lifetime of the object behind it.
std::atomic<IQuotaNotifier*> g_pQuotaNotifier{nullptr};

// The column order is the order of the names array in SendClientQuotaWarning: company, account
// number, client number. Customer and client are joined through account_num, not the account id.
const char kClientNamesSQL[] =
    "SELECT c.company_name, c.account_num, b.qvbox_snum FROM customer c, qvbox b "
    "WHERE c.account_num = b.account_num AND b.box_id = :BoxID";
const char kCustomerNamesSQL[] = "SELECT company_name, account_num FROM customer WHERE account_id = :AccID";
// Both updates use :Level and :Now, so RecordLastWarning can bind them alike and needs only the
// key's placeholder name from its caller.
const char kClientLastWarningSQL[] =
    "UPDATE qvbox_quota SET last_warning_level = :Level, last_warning_time = :Now WHERE box_id = :BoxID";
const char kCustomerLastWarningSQL[] =
    "UPDATE customer_quota SET last_warning_level = :Level, last_warning_time = :Now WHERE account_id = :AccID";

// The key's text in the current language with the arguments as {0}, {1}, ...
template <typename... Args>
std::string Text(const char* pszKey, const Args&... args)
{
    // Each argument is wrapped on its own and keeps its place, so the order in the call decides
    // which number it has in the text.
    return CTranslatedLocalizedString(pszKey, CFormattableData(args)...).m_sText;
}

void ReportFailure(const CApiError& error, const char* pszOperation)
{
    // Without installed director services the failure is dropped silently.
    if (IDirectorServices* pServices = GetDirectorServices())
        pServices->ReportError(error, pszOperation);
}

// The first row's texts of the query (missing values empty); false with the
// failure written to the event log.
bool ReadNames(ApiPreparedStatement& query, std::string* pNames, int nNames, const char* pszOperation)
{
    // A local error, so a failed look-up of the names cannot overwrite the one the quota check
    // returns.
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        ReportFailure(error, pszOperation);
        return false;
    }
    // When no row is found the names stay as the caller made them, empty, and the result is still
    // true: the notice goes out with blank names. pNames must have room for nNames entries.
    if (rows->Next() == 0)
        for (int i = 0; i < nNames; ++i)
            pNames[i] = sysdb::ColumnText(*rows, i);
    return true;
}

// A value in hundredths as a decimal text with two places ("11.00").
std::string Hundredths(int64_t nHundredths)
{
    char sz[40];
    const bool bNegative = nHundredths < 0;
    // Negating as unsigned is defined even for the smallest int64_t, where a signed negation would
    // overflow.
    const uint64_t nAbs = bNegative ? 0 - static_cast<uint64_t>(nHundredths) : static_cast<uint64_t>(nHundredths);
    // The sign is printed apart because the whole part may be 0: -5 gives "-0.05". The padding
    // keeps two places, so 1105 gives "11.05" and not "11.5".
    snprintf(sz, sizeof sz, "%s%llu.%02llu", bNegative ? "-" : "", static_cast<unsigned long long>(nAbs / 100),
             static_cast<unsigned long long>(nAbs % 100));
    return sz;
}

// The values a notice shows after the names: quota, unit, size kind, the
// threshold as a size and in percent, the current size and its percent.
struct NoticeValues {
    // The texts are prepared once and used by both the stop and the warning wording. Quota,
    // threshold size and current size are all in the unit of sUnit.
    std::string sQuota;
    std::string sUnit;
    std::string sSizeKind;
    std::string sThresholdSize;
    std::string sThreshold;
    std::string sSize;
    std::string sPercent;
};

NoticeValues ValuesOf(const QuotaRow& row, const QuotaLevel& level)
{
    // Indexed by the row's method, so the order must match the one GetClientSizeByType uses: 0
    // protected, 1 stored, 2 native. Any other method leaves the kind empty.
    static const char* const kSizeKinds[] = {"RODOZIRIZ_REPORT_STORAGE_PROTECTEDSIZE",
                                             "RODOZIRIZ_REPORT_STORAGE_STOREDSIZE",
                                             "RODOZIRIZ_REPORT_STORAGE_NATIVESIZE"};
    NoticeValues values;
    values.sQuota = std::to_string(level.nQuota);
    // The same test as in EvaluateQuota, so the unit shown is the one the size was scaled to.
    values.sUnit = row.nUnit == 1 ? "MB" : "GB";
    if (row.nMethod >= 0 && row.nMethod <= 2)
        values.sSizeKind = Text(kSizeKinds[row.nMethod]);
    // Percent times whole units gives hundredths of a unit: a threshold of 110 on a quota of 10 GB
    // is 1100, shown as "11.00". nScaled below is in hundredths already.
    values.sThresholdSize = Hundredths(level.nThreshold * level.nQuota);
    values.sThreshold = std::to_string(level.nThreshold);
    values.sSize = Hundredths(level.nScaled);
    values.sPercent = std::to_string(level.nPercent);
    return values;
}

// Hands the notice on.
void Deliver(QuotaNotice& notice)
{
    // The pointer is loaded once, so the null test and the call use the same notifier even if
    // another is installed in between.
    if (IQuotaNotifier* pNotifier = GetQuotaNotifier())
        pNotifier->Notify(notice);
}

// Records the level of the notice just sent and its time in the quota row
// the update names; a failure goes to the event log.
void RecordLastWarning(const char* pszUpdateSQL, const char* pszKeyName, int64_t nKey, int32_t nLevel, int64_t nNow,
                       const char* pszOperation)
{
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase != nullptr) {
        ApiPreparedStatement update;
        update.m_sSQL = pszUpdateSQL;
        update.SetLong(":Level", nLevel);
        update.SetLong(":Now", nNow);
        update.SetLong(pszKeyName, nKey);
        // Only a successful update returns here; a missing connection and a failed statement both
        // fall through to the report below.
        if (sysdb::Execute(*pDatabase, update, error))
            return;
    }
    ReportFailure(error, pszOperation);
}

} // namespace

IQuotaNotifier* SetQuotaNotifier(IQuotaNotifier* pNotifier)
{
    // Swaps in one step, so the caller gets exactly the notifier it replaced and can put it back
    // later.
    return g_pQuotaNotifier.exchange(pNotifier);
}

IQuotaNotifier* GetQuotaNotifier()
{
    return g_pQuotaNotifier.load();
}

void CQuotaChecker::SendClientQuotaWarning(int64_t nAccountId, int64_t nClientId, const QuotaRow& row,
                                           const QuotaLevel& level)
{
    ApiPreparedStatement query;
    query.m_sSQL = kClientNamesSQL;
    query.SetLong(":BoxID", nClientId);
    std::string names[3];   // company, account number, client number
    // Looked up before anything is sent. On failure neither the notice nor the record is made, so
    // the quota row is unchanged and the next check finds the notice still due if the level is
    // unchanged.
    if (!ReadNames(query, names, 3, "SendClientQuotaWarning"))
        return;
    const NoticeValues v = ValuesOf(row, level);

    QuotaNotice notice;
    notice.nAccountId = nAccountId;
    notice.nClientId = nClientId;
    notice.nLevel = level.nLevel;
    // The client's and the customer's rows use different flag bits for this, 0x80 here and 0x4 for
    // a customer, so the matching set of bits has to be used.
    notice.bMailLocation = (row.nFlag & kClientQuotaBits.nMailLocation) != 0;
    if (level.nLevel == kQuotaStopLevel) {
        notice.sSubject = Text("QVERR_CLIENT_QUOTA_NOTIF_SUBJECT_STOP", names[2]);
        // The stop texts carry no level, so the company is {0} and the quota {3}. In the warning
        // body below the level comes first and moves them to {1} and {4}; the translated texts
        // depend on this order.
        notice.sBody = Text("QVERR_CLIENT_QUOTA_NOTIF_BODY_STOP", names[0], names[1], names[2], v.sQuota, v.sUnit,
                            v.sSizeKind, v.sThresholdSize, v.sThreshold, v.sSize, v.sPercent);
    } else {
        notice.sSubject = Text("QVERR_CLIENT_QUOTA_NOTIF_SUBJECT_WARNING", level.nLevel, names[2]);
        notice.sBody = Text("QVERR_CLIENT_QUOTA_NOTIF_BODY_WARNING", level.nLevel, names[0], names[1], names[2],
                            v.sQuota, v.sUnit, v.sSizeKind, v.sThresholdSize, v.sThreshold, v.sSize, v.sPercent);
    }
    Deliver(notice);
    // Recorded after the delivery and whether or not a notifier was there, since Deliver returns
    // no result. This is what keeps the next check from repeating the notice.
    SetClientLastWarning(nClientId, notice.nLevel);
}

void CQuotaChecker::SetClientLastWarning(int64_t nClientId, int32_t nLevel)
{
    // The time is read anew here rather than taken from the check, so the day until the next stop
    // notice counts from the recording. A failure is reported under the sender's name.
    RecordLastWarning(kClientLastWarningSQL, ":BoxID", nClientId, nLevel, m_Sizes.getCurrentTime(),
                      "SendClientQuotaWarning");
}

void CQuotaChecker::SendCustomerQuotaWarning(int64_t nAccountId, const QuotaRow& row, const QuotaLevel& level)
{
    ApiPreparedStatement query;
    query.m_sSQL = kCustomerNamesSQL;
    query.SetLong(":AccID", nAccountId);
    std::string names[2];   // company, account number
    // The same order as for a client: names first, then delivery, then the record, so a failed
    // look-up leaves the customer's row untouched.
    if (!ReadNames(query, names, 2, "SendCustomerQuotaWarning"))
        return;
    const NoticeValues v = ValuesOf(row, level);

    QuotaNotice notice;
    // nClientId keeps its default 0, which marks the notice as one for a customer's quota.
    notice.nAccountId = nAccountId;
    notice.nLevel = level.nLevel;
    notice.bMailLocation = (row.nFlag & kCustomerQuotaBits.nMailLocation) != 0;
    if (level.nLevel == kQuotaStopLevel) {
        notice.sSubject = Text("QVERR_CUSTOMER_QUOTA_NOTIF_SUBJECT_STOP", names[1]);
        // With no client number among the arguments the quota is {2} here and {3} in the warning
        // body, one place earlier than in the client texts.
        notice.sBody = Text("QVERR_CUSTOMER_QUOTA_NOTIF_BODY_STOP", names[0], names[1], v.sQuota, v.sUnit,
                            v.sSizeKind, v.sThresholdSize, v.sThreshold, v.sSize, v.sPercent);
    } else {
        notice.sSubject = Text("QVERR_CUSTOMER_QUOTA_NOTIF_SUBJECT_WARNING", level.nLevel, names[1]);
        notice.sBody = Text("QVERR_CUSTOMER_QUOTA_NOTIF_BODY_WARNING", level.nLevel, names[0], names[1], v.sQuota,
                            v.sUnit, v.sSizeKind, v.sThresholdSize, v.sThreshold, v.sSize, v.sPercent);
    }
    Deliver(notice);
    SetCustomerLastWarning(nAccountId, notice.nLevel);
}

void CQuotaChecker::SetCustomerLastWarning(int64_t nAccountId, int32_t nLevel)
{
    // The key is the account id, matching the WHERE clause of the customer update; the client's
    // record in qvbox_quota is not touched.
    RecordLastWarning(kCustomerLastWarningSQL, ":AccID", nAccountId, nLevel, m_Sizes.getCurrentTime(),
                      "SendCustomerQuotaWarning");
}
