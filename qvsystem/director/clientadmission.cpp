// The customer cache, canConnect, the short login and the registration
// window.  The login handshake itself is in clientlogin.cpp.
#include "qvsystem/director/clientadmission.h"

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/logger.h"
#include "qvsystem/director/admissionerror.h"
#include "qvsystem/director/admissionservices.h"
#include "qvsystem/director/director.h"

namespace {

const char kSelectCacheSQL[] =
    "SELECT c.account_num, c.status, (c.enc_cookie IS NULL)::integer, c.enc_cookie, b.qvbox_snum, b.status, b.flags, "
    "(b.enc_cookie IS NULL)::integer, b.enc_cookie, b.service_start_date, b.service_end_date, b.box_id, b.multiple, "
    "b.upgrade_priority, c.account_id FROM customer c, qvbox b WHERE c.account_num = b.account_num "
    "ORDER BY c.account_id, b.box_id";
const char kCountBillingSQL[] = "SELECT count(*) FROM billing_server WHERE status = 1";
const char kSelectRenamedAccountsSQL[] = "SELECT old_account_num, new_account_num FROM history_customer_num";
const char kSelectRenamedClientsSQL[] = "SELECT old_box_num, new_box_num FROM history_box_num";
const char kSelectMigrationSQL[] =
    "SELECT new_account_num, new_qvbox_snum, new_system_ip FROM qvbox WHERE qvbox_snum = :Box_Snum";
const char kSelectBandwidthSQL[] =
    "SELECT b.limit_tosystem, b.schedid_tosystem FROM bandwidth b "
    "WHERE (b.box_id = 0 OR b.box_id IN (SELECT box_id FROM qvbox WHERE qvbox_snum = :boxnum)) "
    "AND (b.cust_id = 0 OR b.cust_id IN (SELECT account_id FROM customer WHERE account_num = :accnum)) "
    "ORDER BY b.box_id DESC, b.cust_id DESC";
const char kSelectScheduleSQL[] =
    "SELECT week_minute, bw_limit FROM bandwidth_schedule_details WHERE bw_sched_id = :SchedID "
    "ORDER BY week_minute";

// The operator refresh kinds of a client's change.
constexpr int32_t kRefreshClientState = 7;

EncCookie ReadCookie(ApiResultSet& rows, int nColumn)
{
    EncCookie cookie{};
    char buffer[sizeof(cookie)] = {};
    // The driver fills the buffer (zeros past a shorter value).
    rows.getBinary(nColumn, buffer, sizeof(buffer));
    std::copy(buffer, buffer + sizeof(buffer), cookie.begin());
    return cookie;
}

bool ReadMap(const char* pszSQL, std::map<std::string, std::string>& values, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    std::map<std::string, std::string> read;
    while (rows->Next() == 0)
        read[sysdb::ColumnText(*rows, 0)] = sysdb::ColumnText(*rows, 1);
    values = std::move(read);
    return true;
}

} // namespace

void CClientAdmission::LogError(const CApiError& error, const char* pszWhere)
{
    if (IClientAdmissionServices* pServices = m_pServices.load()) {
        pServices->LogError(error, pszWhere);
        return;
    }
    g_PlatformLogger.LogMessage((std::string(pszWhere) + ": " + error.m_sText).c_str(), 0, 2);
}

void CClientAdmission::Invalidate()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bLoaded = false;
}

bool CClientAdmission::IsLoaded()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bLoaded;
}

bool CClientAdmission::LoadCustomerCache(CApiError& error)
{
    if (m_bLoaded)
        return true;
    m_Customers.Clear();
    ApiPreparedStatement query;
    query.m_sSQL = kSelectCacheSQL;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;

    int64_t nBillingServers = 0;
    {
        ApiPreparedStatement count;
        count.m_sSQL = kCountBillingSQL;
        CApiError billingError;
        std::unique_ptr<ApiResultSet> counted = sysdb::Query(count, billingError);
        if (!counted)
            LogError(billingError, "customer cache: billing service");
        else if (counted->Next() == 0)
            nBillingServers = sysdb::ColumnLong(*counted, 0);
    }

    while (rows->Next() == 0) {
        const std::string sAccountNumber = sysdb::ColumnText(*rows, 0);
        CCustomerHolder* pCustomer = m_Customers.Find(sAccountNumber.substr(0, CCustomerHolder::kAccountNumberLength));
        if (pCustomer == nullptr) {
            CCustomerHolder customer;
            const EncCookie cookie = ReadCookie(*rows, 3);
            customer.Init(sAccountNumber, static_cast<int32_t>(sysdb::ColumnLong(*rows, 1)),
                          sysdb::ColumnLong(*rows, 2) == 0 ? &cookie : nullptr, sysdb::ColumnLong(*rows, 14));
            pCustomer = &m_Customers.Add(customer);
        }
        CClientEntry client;
        client.sClientNumber = sysdb::ColumnText(*rows, 4);
        client.nStatus = static_cast<int32_t>(sysdb::ColumnLong(*rows, 5));
        client.nFlags = static_cast<int32_t>(sysdb::ColumnLong(*rows, 6));
        client.bHasCookie = sysdb::ColumnLong(*rows, 7) == 0;
        if (client.bHasCookie)
            client.cookie = ReadCookie(*rows, 8);
        client.tServiceStart = sysdb::ColumnLong(*rows, 9);
        client.tServiceEnd = nBillingServers > 0 ? sysdb::ColumnLong(*rows, 10) : 0;
        client.nClientId = sysdb::ColumnLong(*rows, 11);
        client.nMultiple = static_cast<int32_t>(sysdb::ColumnLong(*rows, 12));
        client.nUpgradePriority = static_cast<int32_t>(sysdb::ColumnLong(*rows, 13));
        pCustomer->AddClient(client);
    }
    rows.reset();

    if (!ReadMap(kSelectRenamedAccountsSQL, m_RenamedAccounts, error) ||
        !ReadMap(kSelectRenamedClientsSQL, m_RenamedClients, error))
        return false;
    m_bLoaded = true;
    return true;
}

bool CClientAdmission::CheckRenamedNumbers(const std::string& sAccountNumber, const std::string& sClientNumber,
                                           CApiError& error)
{
    const auto account = m_RenamedAccounts.find(sAccountNumber);
    const auto client = m_RenamedClients.find(sClientNumber);
    if (account == m_RenamedAccounts.end() && client == m_RenamedClients.end())
        return true;
    const std::string& sNewAccount = account != m_RenamedAccounts.end() ? account->second : sAccountNumber;
    const std::string& sNewClient = client != m_RenamedClients.end() ? client->second : sClientNumber;
    SetAdmissionRefusal(error, "RODOZIRIZ_CLIENT_RENAME_INF",
                        {sAccountNumber.c_str(), sNewAccount.c_str(), sClientNumber.c_str(), sNewClient.c_str()});
    return false;
}

bool CClientAdmission::CheckMigration(const CClientEntry& client, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kSelectMigrationSQL;
    query.SetString(":Box_Snum", client.sClientNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    std::string sValues[3];
    if (rows->Next() == 0)
        for (int n = 0; n < 3; ++n)
            sValues[n] = sysdb::ColumnText(*rows, n);
    if (!sValues[0].empty() && !sValues[1].empty() && !sValues[2].empty())
        SetAdmissionRefusal(error, "RODOZIRIZ_MIGRATION_FINISHED_INF",
                            {sValues[0].c_str(), sValues[1].c_str(), sValues[2].c_str()});
    else
        SetAdmissionRefusal(error, "RODOZIRIZ_MIGRATION_RUNNING_ERR");
    return false;
}

bool CClientAdmission::canConnect(const std::string& sClientNumber, const std::string& sAccountNumber,
                                  uint32_t nAddress, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!LoadCustomerCache(error) || !CheckRenamedNumbers(sAccountNumber, sClientNumber, error))
        return false;
    CCustomerHolder* pCustomer = m_Customers.Find(sAccountNumber);
    if (pCustomer == nullptr) {
        SetAdmissionRefusal(error, "RODOZIRIZ_CONFIGURATION_ERR", {sAccountNumber.c_str()});
        return false;
    }
    if ((pCustomer->GetStatus() & CCustomerHolder::kStatusLocked) != 0) {
        SetAdmissionRefusal(error, "QVERR_CUSTOMER_LOCKED");
        return false;
    }
    CClientEntry* pClient = pCustomer->FindClient(sClientNumber);
    if (pClient == nullptr) {
        SetAdmissionRefusal(error, "RODOZIRIZ_CONFIGURATION_ERR", {sClientNumber.c_str()});
        return false;
    }
    if (pClient->nStatus == CClientEntry::kStatusSuspended) {
        SetAdmissionRefusal(error, "QVERR_BOX_SUSPENDED");
        return false;
    }
    if (pClient->nStatus == CClientEntry::kStatusDeactivated) {
        if ((pCustomer->GetStatus() & CCustomerHolder::kStatusMigrated) == 0) {
            SetAdmissionRefusal(error, "QVERR_BOX_DEACTIVATED");
            return false;
        }
        return CheckMigration(*pClient, error);
    }
    const int64_t tNow = time(nullptr);
    if (pClient->nStatus == CClientEntry::kStatusRegistrationOpen && pClient->tRegistrationDeadline < tNow) {
        SetAdmissionRefusal(error, "RODOZIRIZ_REG_NOT_PERMITED_ERR");
        return false;
    }
    int nSkippedRows = 0;
    const bool bAllowed = pClient->IsAddressAllowed(nAddress, &nSkippedRows);
    if (nSkippedRows > 0) {
        CApiError skipped;
        skipped.SetError(-1, ("address rows of client " + sClientNumber + " that are not IPv4 addresses were skipped: " +
                              std::to_string(nSkippedRows)).c_str(),
                         0x201);
        LogError(skipped, "client address ranges");
    }
    if (!bAllowed) {
        const std::string sAddress = CIPAuthenticator::FormatAddress(nAddress);
        SetAdmissionRefusal(error, "RODOZIRIZ_CONFIGURATION_ERR", {sAddress.c_str()});
        return false;
    }
    if (pClient->tServiceEnd != 0 && (tNow < pClient->tServiceStart || tNow > pClient->tServiceEnd)) {
        SetAdmissionRefusal(error, "RODOZIRIZ_SERVICE_PERIOD_ERR");
        error.AddErrorText(sClientNumber.c_str());
        return false;
    }
    return true;
}

bool CClientAdmission::ReadBandwidthLimit(const std::string& sClientNumber, const std::string& sAccountNumber,
                                          int64_t& nLimit, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kSelectBandwidthSQL;
    query.SetString(":boxnum", sClientNumber);
    query.SetString(":accnum", sAccountNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    int64_t nScheduleId = 0;
    if (rows->Next() == 0) {
        nLimit = sysdb::ColumnLong(*rows, 0);
        nScheduleId = sysdb::ColumnLong(*rows, 1);
    }
    rows.reset();
    if (nScheduleId <= 0)
        return true;
    std::vector<std::pair<int64_t, int64_t>> schedule;
    ApiPreparedStatement details;
    details.m_sSQL = kSelectScheduleSQL;
    details.SetLong(":SchedID", nScheduleId);
    // A schedule that cannot be read counts as one without entries; the
    // error stays for the caller to see.
    if (std::unique_ptr<ApiResultSet> entries = sysdb::Query(details, error))
        while (entries->Next() == 0)
            schedule.emplace_back(sysdb::ColumnLong(*entries, 0), sysdb::ColumnLong(*entries, 1));
    IClientAdmissionServices* pServices = m_pServices.load();
    nLimit = pServices != nullptr ? pServices->ScheduledLimit(schedule) : 0;
    return true;
}

bool CClientAdmission::GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber,
                                int64_t& nBandwidthLimit, CApiError& error, int32_t& nMultiple)
{
    nBandwidthLimit = 0;
    if (!ReadBandwidthLimit(sClientNumber, sAccountNumber, nBandwidthLimit, error))
        return false;
    int32_t nStatus = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!LoadCustomerCache(error))
            return false;
        CCustomerHolder* pCustomer = m_Customers.Find(sAccountNumber);
        if (pCustomer == nullptr) {
            SetAdmissionRefusal(error, "QVERR_HANDSHAKE_NO_CUSTOMER");
            return false;
        }
        CClientEntry* pClient = pCustomer->FindClient(sClientNumber);
        if (pClient == nullptr) {
            SetAdmissionRefusal(error, "QVERR_HANDSHAKE_NO_CLIENT");
            return false;
        }
        nStatus = pClient->nStatus;
        nMultiple = nStatus == 0 ? pClient->nMultiple : 0;
    }
    if (nStatus == 0 || nStatus == CClientEntry::kStatusRegistrationOpen)
        m_Director.ForceOperatorRefresh(kRefreshClientState, 0, 0, "", sClientNumber.c_str());
    return true;
}

void CClientAdmission::BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber,
                                       bool bOpen, int32_t nOptions, int32_t nMinutes)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        CApiError error;
        if (!LoadCustomerCache(error)) {
            LogError(error, "client registration");
            return;
        }
        CCustomerHolder* pCustomer = m_Customers.Find(sAccountNumber);
        CClientEntry* pClient = pCustomer != nullptr ? pCustomer->FindClient(sClientNumber) : nullptr;
        if (pClient == nullptr)
            return;
        if ((nOptions & 4) != 0) {
            pClient->ClearRegistrations();
        } else {
            pClient->nStatus = CClientEntry::kStatusRegistrationOpen;
            if (bOpen) {
                pClient->SetRegistrationDeadline(static_cast<int64_t>(time(nullptr)) + int64_t{nMinutes} * 60);
                if ((nOptions & 1) != 0)
                    pClient->ZeroCookie();
                if ((nOptions & 2) != 0)
                    for (size_t n = 0; CClientEntry* pOther = pCustomer->GetClient(n); ++n)
                        pOther->ZeroCookie();
            } else {
                pClient->SetRegistrationDeadline(0);
            }
        }
    }
    m_Director.ForceOperatorRefresh(kRefreshClientState, 0, 0, "", sClientNumber.c_str());
}
