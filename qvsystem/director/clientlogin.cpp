// The login handshake of a backup client.
#include <ctime>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/director/admissionerror.h"
#include "qvsystem/director/admissionservices.h"
#include "qvsystem/director/clientadmission.h"
#include "qvsystem/director/clientcreation.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/logincheck.h"

namespace {

// What a login stores.
constexpr int32_t kStorePrivateCookie = 1 << 0;
constexpr int32_t kStoreAccountCookie = 1 << 1;
constexpr int32_t kStoreDescription = 1 << 2;

// The operator refresh kind of a new client.
constexpr int32_t kRefreshNewClient = 6;

const char kSelectMachineSQL[] =
    "SELECT b.qvbox_snum FROM qvbox b, qvbox_cluster c WHERE b.box_id = c.box_id AND c.reg_no = :HwCookie "
    "AND b.account_num = :AccountNum AND b.qvbox_snum <> :TemplateNum";
const char kStorePrivateCookieSQL[] = "UPDATE qvbox SET enc_cookie = :Cookie WHERE box_id = :BoxID";
const char kStoreDescriptionSQL[] =
    "UPDATE qvbox_cluster SET reg_no = :HwCookie WHERE box_id = :BoxID AND box_cluster_id = :BoxClusterID";
// A node without a row of its own gets one, so that what the login reports
// as stored is stored.
const char kInsertDescriptionSQL[] =
    "INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) SELECT :BoxID, :BoxClusterID, :HwCookie "
    "WHERE NOT EXISTS (SELECT 1 FROM qvbox_cluster WHERE box_id = :BoxID AND box_cluster_id = :BoxClusterID)";
const char kStoreAccountCookieSQL[] = "UPDATE customer SET enc_cookie = :Cookie WHERE account_num = :AccountNum";

// One transaction on a connection, rolled back unless committed.
class CLoginTransaction {
public:
    explicit CLoginTransaction(ApiDatabase& database) : m_Database(database) {}
    CLoginTransaction(const CLoginTransaction&) = delete;
    CLoginTransaction& operator=(const CLoginTransaction&) = delete;
    ~CLoginTransaction()
    {
        if (m_bOpen)
            m_Database.ExecuteSQL("ROLLBACK", 0);
    }
    bool Begin(CApiError& error) { return Run("BEGIN", error); }
    bool Commit(CApiError& error)
    {
        if (!Run("COMMIT", error))
            return false;
        m_bOpen = false;
        return true;
    }

private:
    bool Run(const char* pszSQL, CApiError& error)
    {
        m_bOpen = true;
        if (m_Database.ExecuteSQL(pszSQL, 0) == 0)
            return true;
        sysdb::SetDatabaseError(error, m_Database);
        return false;
    }

    ApiDatabase& m_Database;
    bool m_bOpen = false;
};

bool Run(ApiDatabase& database, const char* pszSQL, const SClientLogin& login, int64_t nClientId,
         const uint8_t* pCookie, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(":BoxID", nClientId);
    statement.SetLong(":BoxClusterID", login.nNodeId);
    statement.SetString(":AccountNum", login.sAccountNumber);
    statement.SetBinary(":HwCookie", login.description.data(), static_cast<int>(login.description.size()));
    if (pCookie != nullptr)
        statement.SetBinary(":Cookie", pCookie, static_cast<int>(sizeof(EncCookie)));
    return sysdb::Execute(database, statement, error);
}

} // namespace

bool CClientAdmission::FindRegisteredMachine(const SClientLogin& login, std::string& sNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = kSelectMachineSQL;
    query.SetBinary(":HwCookie", login.description.data(), static_cast<int>(login.description.size()));
    query.SetString(":AccountNum", login.sAccountNumber);
    query.SetString(":TemplateNum", login.sClientNumber);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    sNumber = rows->Next() == 0 ? sysdb::ColumnText(*rows, 0) : std::string();
    return true;
}

bool CClientAdmission::StoreLogin(ApiDatabase& database, const SClientLogin& login, CClientEntry& client,
                                  int32_t nUpdateBits, int64_t nNewClientId, int64_t nNewLocationId,
                                  std::string& sNewNumber, CApiError& error)
{
    CLoginTransaction transaction(database);
    if (!transaction.Begin(error))
        return false;
    if (nNewClientId != 0 &&
        (!NewClientNumber(database, sNewNumber, nNewClientId, error) ||
         !CreateClientFromTemplate(database, client.sClientNumber, nNewClientId, sNewNumber, nNewLocationId, error)))
        return false;
    const int64_t nClientId = nNewClientId != 0 ? nNewClientId : client.nClientId;
    if ((nUpdateBits & kStorePrivateCookie) != 0 &&
        !Run(database, kStorePrivateCookieSQL, login, nClientId, login.privateCookie.data(), error))
        return false;
    if ((nUpdateBits & kStoreDescription) != 0 &&
        (!Run(database, kStoreDescriptionSQL, login, nClientId, nullptr, error) ||
         !Run(database, kInsertDescriptionSQL, login, nClientId, nullptr, error)))
        return false;
    if ((nUpdateBits & kStoreAccountCookie) != 0 &&
        !Run(database, kStoreAccountCookieSQL, login, nClientId, login.accountCookie.data(), error))
        return false;
    return transaction.Commit(error);
}

bool CClientAdmission::tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error)
{
    result = SClientLoginResult();
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!LoadCustomerCache(error) || !CheckRenamedNumbers(login.sAccountNumber, login.sClientNumber, error))
        return false;
    CCustomerHolder* pCustomer = m_Customers.Find(login.sAccountNumber);
    if (pCustomer == nullptr) {
        SetAdmissionRefusal(error, "QVERR_HANDSHAKE_NO_CUSTOMER");
        return false;
    }
    CClientEntry* pClient = pCustomer->FindClient(login.sClientNumber);
    if (pClient == nullptr) {
        SetAdmissionRefusal(error, "QVERR_HANDSHAKE_NO_CLIENT");
        return false;
    }

    int32_t nUpdateBits = 0;
    const bool bZeroAccountCookie = IsAllZero(login.accountCookie.data(), login.accountCookie.size());
    if (const EncCookie* pStored = pCustomer->GetCookie()) {
        if (!EqualInConstantTime(pStored->data(), login.accountCookie.data(), pStored->size())) {
            SetAdmissionRefusal(error, "QVERR_HANDSHAKE_ACC_ENC");
            return false;
        }
    } else if (!bZeroAccountCookie) {
        nUpdateBits |= kStoreAccountCookie;
    }

    bool bNewClient = false;
    if ((pClient->nFlags & CClientEntry::kFlagTemplate) != 0) {
        std::string sKnownNumber;
        if (!FindRegisteredMachine(login, sKnownNumber, error))
            return false;
        if (!sKnownNumber.empty()) {
            pClient = pCustomer->FindClient(sKnownNumber);
            if (pClient == nullptr) {
                SetAdmissionRefusal(error, "QVERR_HANDSHAKE_NO_CLIENT");
                return false;
            }
            result.sClientNumber = sKnownNumber;
        } else if (pClient->nMultiple > 0) {
            bNewClient = true;
            nUpdateBits |= kStorePrivateCookie;
        } else if (pClient->nMultiple == 0) {
            SetAdmissionRefusal(error, "RODOZIRIZ_AUTO_REGISTRATION_ERR");
            return false;
        }
    }

    if (!bNewClient) {
        if (pClient->bHasCookie) {
            if (!EqualInConstantTime(pClient->cookie.data(), login.privateCookie.data(), pClient->cookie.size())) {
                SetAdmissionRefusal(error, "QVERR_HANDSHAKE_PRIV_ENC");
                return false;
            }
        } else {
            nUpdateBits |= kStorePrivateCookie;
        }
    }
    if ((bNewClient || pCustomer->ClientCount() >= 2) && bZeroAccountCookie) {
        SetAdmissionRefusal(error, "QVERR_HANDSHAKE_ACC_ENC_MANDATORY");
        return false;
    }
    if (IsAllZero(login.privateCookie.data(), login.privateCookie.size())) {
        SetAdmissionRefusal(error, "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY");
        return false;
    }

    CApiError lookupError;
    const NodeRegistration registration = pClient->FindNodeRegistration(login.nNodeId, lookupError);
    const bool bSameDescription =
        registration.bHasDescription && EqualInConstantTime(registration.description.data(),
                                                            login.description.data(), login.description.size());
    if ((pClient->nFlags & CClientEntry::kFlagRegisterPerNode) != 0) {
        if (pClient->nStatus == CClientEntry::kStatusRegistrationOpen) {
            if (!login.bRegister) {
                SetAdmissionRefusal(error, "RODOZIRIZ_QVCLIENT_UNREGISTERED_ERR");
                return false;
            }
        } else if (login.bRegister) {
            SetAdmissionRefusal(error, pClient->nStatus == CClientEntry::kStatusRegistered
                                           ? "RODOZIRIZ_QVCLIENT_ALREADY_REGISTERED_ERR"
                                           : "RODOZIRIZ_REG_NOT_PERMITED_ERR");
            return false;
        } else if (registration.nNodeId == -1) {
            if (lookupError.m_nNumber != 0)
                error = lookupError;
            else
                SetAdmissionRefusal(error, "RODOZIRIZ_INVALID_BOX_CLUSTER_ID_ERR");
            return false;
        } else if (registration.bHasDescription && !bSameDescription) {
            // The client learns only that it does not match: neither
            // description goes into the text.
            if (!MatchHardwareInfo(registration.description, login.description)) {
                SetAdmissionRefusal(error, "QVERR_HANDSHAKE_HW_INFO_MISMATCH");
                return false;
            }
            nUpdateBits |= kStoreDescription;
        } else if (!registration.bHasDescription) {
            nUpdateBits |= kStoreDescription;
        }
    } else if (!bSameDescription) {
        // Without per-node registration a row that can't be read counts as
        // none: the presented description is stored.
        nUpdateBits |= kStoreDescription;
    }
    result.bOption = (pClient->nFlags & CClientEntry::kFlagLoginOption) != 0;

    // The outside check comes before anything is stored, so that a login
    // it rejects changes nothing.
    IClientAdmissionServices* pServices = m_pServices.load();
    std::string sReply;
    CApiError checkError;
    if (pServices == nullptr) {
        checkError.SetError(-1, "no outside login check is attached", 0x301);
    } else if (pServices->CheckClientLogin(login.sClientNumber, login.sAccountNumber, login.sLoginData, sReply,
                                           checkError)) {
        if (!sReply.empty()) {
            SetAdmissionRefusal(error, "QVERR_SOAP_INTEGRATION_LOGIN_REJECTED", {sReply.c_str()});
            return false;
        }
    }
    if (checkError.m_nNumber != 0 || pServices == nullptr) {
        SetAdmissionRefusal(error, "QVERR_SOAP_INTEGRATION_ERROR", {checkError.m_sText.c_str()});
        return false;
    }

    int64_t nNewClientId = 0;
    std::string sNewNumber;
    if (nUpdateBits != 0) {
        int64_t nNewLocationId = 0;
        if (bNewClient) {
            // Drawn before the transaction: the sequences write through a
            // pooled connection, which the transaction may hold.
            nNewClientId = m_Director.getNextSysID(CQvDirector::kBoxIds);
            nNewLocationId = m_Director.getNextSysID(CQvDirector::kLocationIds);
            if (nNewClientId <= 0 || nNewLocationId <= 0) {
                SetAdmissionRefusal(error, "QVERR_MAXIMUM_QVCLIENT_ID_REACHED",
                                    {std::to_string(nNewClientId).c_str(),
                                     std::to_string(kLargestNumberedClientId).c_str()});
                return false;
            }
        }
        ApiDatabase* pDatabase = sysdb::Connection(error);
        if (pDatabase == nullptr ||
            !StoreLogin(*pDatabase, login, *pClient, nUpdateBits, nNewClientId, nNewLocationId, sNewNumber, error))
            return false;
        m_bLoaded = false;
        result.bRegistrationStored = (nUpdateBits & kStoreDescription) != 0;
        if (bNewClient)
            result.sClientNumber = sNewNumber;
    }
    const int32_t nUpgradePriority = pClient->nUpgradePriority;
    const int64_t nAccountId = pCustomer->GetAccountId();
    const int64_t nClientId = bNewClient ? nNewClientId : pClient->nClientId;
    lock.unlock();
    result.bUpgrade = m_Director.IsUpgradeAllowed(nUpgradePriority);

    if (bNewClient) {
        m_Director.ForceOperatorRefresh(kRefreshNewClient, static_cast<int32_t>(nAccountId),
                                        static_cast<int32_t>(nNewClientId), login.sAccountNumber.c_str(),
                                        sNewNumber.c_str());
        if (pServices != nullptr)
            pServices->ClientCreated(nAccountId, nNewClientId);
    }
    // The record files follow the stored cookies, a new client's in the
    // folders just made.
    if (pServices != nullptr) {
        if ((nUpdateBits & kStorePrivateCookie) != 0)
            pServices->RewriteClientInfoFile(nAccountId, nClientId);
        if ((nUpdateBits & kStoreAccountCookie) != 0)
            pServices->RewriteCustomerInfoFile(nAccountId);
    }
    return true;
}
