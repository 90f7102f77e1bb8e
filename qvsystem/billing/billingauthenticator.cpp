// Registration and login of the billing service over billing_server.
#include "qvsystem/billing/billingauthenticator.h"

#include <arpa/inet.h>
#include <string.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/billing/billingcookie.h"
#include "qvsystem/billing/billingregistration.h"
#include "qvsystem/director/director.h"

// The object has no data members, so calls running at once on different transport threads share
// only the billing_server table. Login is the usual way in and turns into Register while the
// status bit is clear; Deregister clears that bit and opens the window that Register needs.
// ReadRow and CheckCookie do the common work, and a change to the row is followed by
// DropCustomerList.
CBillingAuthenticator g_BillingAuthenticator;

bool BillingAddressMatches(const char* pszAddress, uint32_t nPeerAddress)
{
    struct in_addr address {};
    if (pszAddress == nullptr || inet_pton(AF_INET, pszAddress, &address) != 1)
        return false;
    return ntohl(address.s_addr) == nPeerAddress;
}

namespace billingauth {
namespace {

constexpr int kRefused = 0x301;

// The first row of billing_server as the checks need it.
struct BillingRow {
    std::string sIp;
    int64_t nStatus = 0;
    bool bCookieNull = true;
    int64_t nCookieLength = 0;
    // Filled only when the stored value has exactly this size; otherwise it stays zero.
    unsigned char cookie[kSealedBillingCookieBytes] = {};
    int64_t tRegisterUntil = 0;
    // explicit_bzero is used because a plain memset just before destruction may be optimised away.
    // Being in the destructor, it covers each early return of the callers.
    ~BillingRow() { explicit_bzero(cookie, sizeof(cookie)); }
};

// Reads the first row; false with the database error when the query gives
// no rows at all; bFound false when the table is empty.
bool ReadRow(ApiDatabase& database, BillingRow& row, bool& bFound, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT ip, status, cookie, octet_length(cookie), register_until FROM billing_server";
    std::unique_ptr<ApiResultSet> rows(query.ExecuteQuery(&database));
    if (!rows) {
        sysdb::SetDatabaseError(error, database);
        return false;
    }
    // Next() returns 0 when it has moved to a row, so an empty table gives bFound false with a
    // true result, and the caller decides what that means.
    bFound = rows->Next() == 0;
    if (!bFound)
        return true;
    row.sIp = sysdb::ColumnText(*rows, 0);
    row.nStatus = sysdb::ColumnLong(*rows, 1);
    row.bCookieNull = rows->isNULL(2);
    row.nCookieLength = sysdb::ColumnLong(*rows, 3);
    // A value of another length is not copied, as the buffer has exactly this size; nCookieLength
    // still keeps the real length for CheckCookie.
    if (!row.bCookieNull && row.nCookieLength == static_cast<int64_t>(kSealedBillingCookieBytes))
        rows->getBinary(2, reinterpret_cast<char*>(row.cookie), sizeof(row.cookie));
    row.tRegisterUntil = sysdb::ColumnLong(*rows, 4);
    return true;
}

// The cookie check against the row; "QVERR_BILLING_COOKIE_KEY_MISSING" or
// "QVERR_BILLING_LOGIN_COOKIE_FAILED" on failure.
bool CheckCookie(const BillingRow& row, const char* pCookie, int nCookieLength, CApiError& error)
{
    const size_t nLength = nCookieLength > 0 ? static_cast<size_t>(nCookieLength) : 0;
    // Decided before the key is fetched, so a row with a NULL cookie can be checked on an
    // installation without a key.
    if (row.bCookieNull) {
        if (nLength == 0)
            return true;
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_COOKIE_FAILED");
        return false;
    }
    const CBillingCookieKeyCopy key;
    if (!key.Holds()) {
        SetKeyError(error, kRefused, "QVERR_BILLING_COOKIE_KEY_MISSING");
        return false;
    }
    const size_t nStored = row.nCookieLength > 0 ? static_cast<size_t>(row.nCookieLength) : 0;
    if (!BillingCookieMatches(key.Bytes(), row.cookie, nStored, pCookie, nLength)) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_COOKIE_FAILED");
        return false;
    }
    return true;
}

void DropCustomerList()
{
    GetQvDirector().InvalidateInternalCustomerList();
}

int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace
}  // namespace billingauth

// The checks run in a fixed order, row, address, status, window, key, and the first that fails
// names the error. Nothing is written before the UPDATE, and Commit is reached only when that
// UPDATE changed a row.
bool CBillingAuthenticator::Register(uint32_t nPeerAddress, const char* pCookie, int nCookieLength, CApiError& error)
{
    using namespace billingauth;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    // Declared after user, so it is destroyed first, while the connection it refers to is still
    // held.
    sysdb::CTransaction transaction(*pDatabase);
    if (!transaction.Begin(error))
        return false;
    BillingRow row;
    bool bFound = false;
    if (!ReadRow(*pDatabase, row, bFound, error))
        return false;
    if (!bFound) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_SERVER_NOT_FOUND");
        return false;
    }
    if (!BillingAddressMatches(row.sIp.c_str(), nPeerAddress)) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_INVALID_IP_ADDRESS");
        return false;
    }
    // Only bit 0 means registered: status 3 is refused here, status 2 is not. The UPDATE tests the
    // same bit and then stores the whole value 1.
    if ((row.nStatus & 1) != 0) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_ALREADY_REGISTERED");
        return false;
    }
    // Read once, so this test and the UPDATE's register_until > :now judge the same moment. A
    // window ending exactly now is closed in both.
    const int64_t tNow = Now();
    if (row.tRegisterUntil <= tNow) {
        // No window open: as if this server had not been set up for it.
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_SERVER_NOT_FOUND");
        return false;
    }
    std::vector<unsigned char> sealed;
    {
        const CBillingCookieKeyCopy key;
        if (!key.Holds()) {
            SetKeyError(error, kRefused, "QVERR_BILLING_COOKIE_KEY_MISSING");
            return false;
        }
        // A negative count is treated as an empty cookie; cast directly it would become a huge
        // size_t.
        const size_t nLength = nCookieLength > 0 ? static_cast<size_t>(nCookieLength) : 0;
        if (!SealBillingCookie(key.Bytes(), pCookie, nLength, sealed)) {
            SetKeyError(error, kRefused, "QVERR_BILLING_COOKIE_UNSEALED");
            return false;
        }
    }
    // Only a row without a registration changes: of two registrations that
    // both read status 0, the second waits for the first and then finds
    // the row registered.
    ApiPreparedStatement update;
    // PostgreSQL binds & tighter than =, so the condition reads (status & 1) = 0. RETURNING yields
    // a row per changed row, which is how the code below learns whether this call won.
    update.m_sSQL = "UPDATE billing_server SET status = :status, cookie = :cookie "
                    "WHERE status & 1 = 0 AND register_until > :now RETURNING status";
    update.SetLong(":status", 1);
    update.SetBinary(":cookie", sealed.data(), static_cast<int>(sealed.size()));
    update.SetLong(":now", tNow);
    explicit_bzero(sealed.data(), sealed.size());
    std::unique_ptr<ApiResultSet> updated(update.ExecuteQuery(pDatabase));
    if (!updated) {
        sysdb::SetDatabaseError(error, *pDatabase);
        return false;
    }
    const bool bWon = updated->Next() == 0;
    updated.reset();
    // The statement itself succeeded but matched nothing: the row was changed after ReadRow saw
    // it, so this is reported as a registration by someone else and not as a database error.
    if (!bWon) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_ALREADY_REGISTERED");
        return false;
    }
    if (!transaction.Commit(error))
        return false;
    // Only after the commit; a list rebuilt earlier could still be read from the old row.
    DropCustomerList();
    return true;
}

// After a success the stored cookie is NULL, so a second call from the same address passes
// CheckCookie only with an empty cookie, and then just renews the window.
bool CBillingAuthenticator::Deregister(uint32_t nPeerAddress, const char* pCookie, int nCookieLength,
                                       CApiError& error)
{
    using namespace billingauth;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    BillingRow row;
    bool bFound = false;
    if (!ReadRow(*pDatabase, row, bFound, error))
        return false;
    if (!bFound)
        return true;
    if (!BillingAddressMatches(row.sIp.c_str(), nPeerAddress)) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_INVALID_IP_ADDRESS");
        return false;
    }
    if (!CheckCookie(row, pCookie, nCookieLength, error))
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE billing_server SET status = :status, cookie = null, register_until = :until";
    update.SetLong(":status", 0);
    // Without a new end time Register would find the old one, possibly long past, and refuse the
    // next registration.
    update.SetLong(":until", BillingRegistrationEnd(Now()));
    if (!sysdb::Execute(*pDatabase, update, error))
        return false;
    DropCustomerList();
    return true;
}

bool CBillingAuthenticator::Login(uint32_t nPeerAddress, const char* pCookie, int nCookieLength, CApiError& error)
{
    using namespace billingauth;
    BillingRow row;
    bool bFound = false;
    {
        // The inner block ends user before Register obtains a connection of its own, so a first
        // login does not hold two at once. The row outlives the block because the checks below
        // need it.
        DBManager::ProcessManagerUser user;
        ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
        if (pDatabase == nullptr)
            return false;
        if (!ReadRow(*pDatabase, row, bFound, error))
            return false;
    }
    if (!bFound) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_SERVER_NOT_FOUND");
        return false;
    }
    if (!BillingAddressMatches(row.sIp.c_str(), nPeerAddress)) {
        SetKeyError(error, kRefused, "QVERR_BILLING_LOGIN_INVALID_IP_ADDRESS");
        return false;
    }
    // Register reads the row again inside its transaction and does not rely on the copy read here.
    // If another registration lands in between, this login fails as already registered, even with
    // the same cookie.
    if ((row.nStatus & 1) == 0)
        return Register(nPeerAddress, pCookie, nCookieLength, error);
    return CheckCookie(row, pCookie, nCookieLength, error);
}
