/*
 * Mirrors a customer's or client's database row into a small key/value file in its storage folder,
 * and reads such files back. A save runs ReadRow to fill a RecordFileValues, then SaveValues,
 * which loads the old file, sets the keys that differ and writes only after a change; a load runs
 * LoadValues and ReadValues. Both kinds share this code and differ in the SQL text and the key
 * table passed in. The rest works out the end of a restore term and stamps it on new restore_log
 * rows.
 */
#include "sysrecords/recordfiles.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "ombrixapi/sysdbaccess.h"
#include "util/config/configfile.h"
#include "util/files/storedconfigfile.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kRefusedValueType = 0x301;

// The key names of one kind of record file, in the order of RecordFileValues.
struct RecordFileKeys {
    const char* pszFileName;
    const char* pszNumber;
    const char* pszName;
};
// The tables hold only what differs between the two kinds; the contact, e-mail and cookie keys
// below are common to both.
constexpr RecordFileKeys kCustomerKeys = {"_cust.ini", "Account Num", "Customer Name"};
constexpr RecordFileKeys kClientKeys = {"_client.ini", "Client Num", "Description"};
constexpr const char* kContactKey = "Contact";
constexpr const char* kEmailKey = "E-Mail";
constexpr const char* kCookieKey = "Enc Cookie";

// Both queries must return number, name, contact, e-mail and cookie in this order, because ReadRow
// takes the columns by position. The outer join keeps a row that has no location; its e-mail is
// then NULL.
const char kSelectCustomerSQL[] =
    "SELECT c.account_num, c.company_name, c.contact, l.email_addr, c.enc_cookie FROM customer c "
    "LEFT OUTER JOIN location l ON l.id = c.location_id WHERE c.account_id = :Id";
const char kSelectClientSQL[] =
    "SELECT q.qvbox_snum, q.description, q.contact, l.email_addr, q.enc_cookie FROM qvbox q "
    "LEFT OUTER JOIN location l ON l.id = q.location_id WHERE q.box_id = :Id";

// The row's values (empty and a zero cookie without a row); false with the
// database error.
bool ReadRow(const char* pszSQL, int64_t nId, RecordFileValues& values, CApiError& error)
{
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(":Id", nId);
    std::unique_ptr<ApiResultSet> rows(statement.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    // The reset comes after the query has succeeded, so a failure leaves the caller's values as
    // they were, and a missing row leaves them empty.
    values = RecordFileValues();
    // Next() gives 0 when it has moved to a row.
    if (rows->Next() == 0) {
        values.sNumber = sysdb::ColumnText(*rows, 0);
        values.sName = sysdb::ColumnText(*rows, 1);
        values.sContact = sysdb::ColumnText(*rows, 2);
        values.sEmail = sysdb::ColumnText(*rows, 3);
        // A NULL cookie keeps the zeros of the reset; the length limits the copy to the 16 bytes
        // of the array.
        if (!rows->isNULL(4))
            rows->getBinary(4, reinterpret_cast<char*>(values.cookie), kEncCookieSize);
    }
    return true;
}

// The 16 cookie bytes of the file; zero when missing or short.
void ReadCookie(const CConfigFile& file, unsigned char* pCookie)
{
    std::memset(pCookie, 0, kEncCookieSize);
    // A short read may already have filled part of the buffer, so it is zeroed again: a 10-byte
    // value gives 16 zeros, not 10 bytes and 6 zeros.
    if (file.GetValueToBuffer(kCookieKey, pCookie, kEncCookieSize) != kEncCookieSize)
        std::memset(pCookie, 0, kEncCookieSize);
}

void ReadValues(const CConfigFile& file, const RecordFileKeys& keys, RecordFileValues& values)
{
    // GetValue gives null for a missing key, from which no std::string may be built; it becomes an
    // empty text here.
    auto text = [&file](const char* pszKey) {
        const char* pszValue = file.GetValue(pszKey);
        return std::string(pszValue != nullptr ? pszValue : "");
    };
    values.sNumber = text(keys.pszNumber);
    values.sName = text(keys.pszName);
    values.sContact = text(kContactKey);
    values.sEmail = text(kEmailKey);
    ReadCookie(file, values.cookie);
}

bool LoadValues(const std::string& sPath, const RecordFileKeys& keys, RecordFileValues& values, CApiError& error)
{
    CConfigFile file;
    // On a failed load the caller's values stay untouched, as they are reset only afterwards.
    if (!LoadStoredConfigFile(file, sPath.c_str(), error))
        return false;
    values = RecordFileValues();
    ReadValues(file, keys, values);
    return true;
}

// Sets a key that is missing or differs; false when the file refuses the
// value (the error then names the key).
bool UpdateKey(CConfigFile& file, const char* pszKey, const std::string& sValue, bool& bChanged, CApiError& error)
{
    // A missing key is not the same as an empty one: with an empty sValue and no key in the file,
    // the key is still added and counts as a change.
    const char* pszOld = file.GetValue(pszKey);
    if (pszOld != nullptr && sValue == pszOld)
        return true;
    if (!file.SetValue(std::string_view(pszKey), std::string_view(sValue))) {
        SetKeyError(error, kRefusedValueType, "QVERR_RECORD_FILE_VALUE_REFUSED", pszKey);
        return false;
    }
    // The flag is only ever raised here, so one variable collects the changes of several calls.
    bChanged = true;
    return true;
}

// Steps 2 to 5 of a refresh: load, compare, write when something changed.
bool SaveValues(const std::string& sPath, const RecordFileKeys& keys, const RecordFileValues& row, CApiError& error)
{
    CConfigFile file;
    // The load has its own error object, so that an unreadable old file, which is simply rebuilt,
    // does not show up as a failure of the save.
    CApiError loadError;
    if (!LoadStoredConfigFile(file, sPath.c_str(), loadError))
        file.Clear();

    bool bChanged = false;
    // The && chain stops at the first refused value. Up to then only the copy in memory has
    // changed, so returning here leaves the stored file alone.
    bool bOk = UpdateKey(file, keys.pszNumber, row.sNumber, bChanged, error) &&
               UpdateKey(file, keys.pszName, row.sName, bChanged, error) &&
               UpdateKey(file, kContactKey, row.sContact, bChanged, error) &&
               UpdateKey(file, kEmailKey, row.sEmail, bChanged, error);
    if (!bOk) {
        error.AddErrorText(sPath.c_str());
        LogApiError(error, "", 0, sPath.c_str());
        return false;
    }
    unsigned char cookie[kEncCookieSize];
    ReadCookie(file, cookie);
    // A missing cookie reads as zeros, so a row with a zero cookie adds no cookie key to a new
    // file; the four text keys are added even when empty.
    if (std::memcmp(cookie, row.cookie, kEncCookieSize) != 0) {
        file.SetHexValue(kCookieKey, row.cookie, kEncCookieSize);
        bChanged = true;
    }
    if (!bChanged)
        return true;
    if (!SaveStoredConfigFile(file, sPath.c_str(), error))
        return false;
    // Only the path that has written clears the error; the unchanged path above returns with the
    // error as the caller passed it.
    error = CApiError();
    return true;
}

// A box id of 0 stands for the customer's own folder. The file name is appended without a
// separator, so the folder path has to end with one.
std::string RecordFilePath(int64_t nAccountId, int64_t nBoxId, const char* pszFileName)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId, nBoxId);
    return sPath + pszFileName;
}

}  // namespace

bool RecordFileValues::HasCookie() const
{
    // One byte other than zero is enough. A stored cookie of 16 zero bytes cannot be told from a
    // missing one.
    return std::any_of(std::begin(cookie), std::end(cookie), [](unsigned char c) { return c != 0; });
}

std::string CustomerRecordFilePath(int64_t nAccountId)
{
    return RecordFilePath(nAccountId, 0, kCustomerKeys.pszFileName);
}

std::string ClientRecordFilePath(int64_t nAccountId, int64_t nBoxId)
{
    return RecordFilePath(nAccountId, nBoxId, kClientKeys.pszFileName);
}

bool SaveCustomerRecordFile(int64_t nAccountId, CApiError& error)
{
    RecordFileValues row;
    if (!ReadRow(kSelectCustomerSQL, nAccountId, row, error))
        return false;
    return SaveValues(CustomerRecordFilePath(nAccountId), kCustomerKeys, row, error);
}

// The row is found by nBoxId alone, while nAccountId only selects the folder; the caller must pass
// the account the client belongs to, or the file lands in another customer's folder.
bool SaveClientRecordFile(int64_t nAccountId, int64_t nBoxId, CApiError& error)
{
    RecordFileValues row;
    if (!ReadRow(kSelectClientSQL, nBoxId, row, error))
        return false;
    return SaveValues(ClientRecordFilePath(nAccountId, nBoxId), kClientKeys, row, error);
}

bool LoadCustomerRecordFile(int64_t nAccountId, RecordFileValues& values, CApiError& error)
{
    return LoadValues(CustomerRecordFilePath(nAccountId), kCustomerKeys, values, error);
}

bool LoadClientRecordFile(int64_t nAccountId, int64_t nBoxId, RecordFileValues& values, CApiError& error)
{
    return LoadValues(ClientRecordFilePath(nAccountId, nBoxId), kClientKeys, values, error);
}

int64_t RestoreTermEnd(int64_t tNow)
{
    const long nMonths = ConfigValueInRange(configid::kRestoreTermMonths,
                                            Settings().GetLong(configid::kRestoreTermMonths));
    // This also guards the division by nMonths below.
    if (nMonths <= 0)
        return 0;
    const time_t t = static_cast<time_t>(tNow);
    struct tm local = {};
    localtime_r(&t, &local);
    // tm_mon counts from 0. With 3-month terms, May (4) gives (4 / 3 + 1) * 3 - 1 = 5, June. Terms
    // restart each January, so a length that does not divide 12 is cut at December: with 5 months,
    // November (10) gives 14, limited to 11.
    const int nLastMonth = std::min(11, static_cast<int>((local.tm_mon / nMonths + 1) * nMonths - 1));
    // Midnight at the start of the month after the term, less one second;
    // mktime turns month 12 into January of the next year.
    struct tm next = {};
    next.tm_year = local.tm_year;
    next.tm_mon = nLastMonth + 1;
    next.tm_mday = 1;
    // -1 lets mktime find out whether daylight saving time holds on that date, which may differ
    // from the state at tNow.
    next.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&next)) - 1;
}

bool InsertRestoreLog(int64_t nRestoreType, int64_t nRestoreTime, int64_t nSessionId, bool bDrill, bool bSecond,
                      int64_t nReason, double dSize, int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (!pDatabase)
        return false;
    ApiPreparedStatement statement;
    statement.m_sSQL = "INSERT INTO restore_log (rst_type, rst_size, rst_time, session_id, box_id, req_id, flags, "
                       "reason, term_end) VALUES (:Type, :Size, :Time, :Session, :Box, :Req, :Flags, :Reason, :TermEnd)";
    statement.SetLong(":Type", nRestoreType);
    statement.SetDouble(":Size", dSize);
    statement.SetLong(":Time", nRestoreTime);
    statement.SetLong(":Session", nSessionId);
    statement.SetLong(":Box", nBoxId);
    statement.SetLong(":Req", nReqId);
    // Both marks together give 3.
    statement.SetLong(":Flags", (bDrill ? 1 : 0) + (bSecond ? 2 : 0));
    statement.SetLong(":Reason", nReason);
    // The term follows the clock and not nRestoreTime: with 3-month terms, a June restore logged
    // in July gets the end of September.
    statement.SetLong(":TermEnd", RestoreTermEnd(static_cast<int64_t>(time(nullptr))));
    return sysdb::Execute(*pDatabase, statement, error);
}
