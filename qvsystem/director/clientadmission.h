// Client admission and login: whether a backup client may connect
// (canConnect), whether it is who it claims to be (tryLogin), the short
// login of clients without a node id (GetClientBandwidth), and the
// operator's registration window (BoxRegistration).  Answered from the
// customer cache, which is read from the system database once and dropped
// whenever something changes it (Invalidate).
//
// Cookies, hardware descriptions and login data never go into an error
// text or a log line; cookies and descriptions are compared in constant
// time.
//
// Locks: m_Mutex serialises every call and the cache load; it comes before
// the director's sequence mutex (new client ids are drawn under it) and the
// database's locks.  The director's operator refresh is called with it
// released.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qvsystem/director/customerlist.h"

class ApiDatabase;
class CApiError;
class CQvDirector;
class IClientAdmissionServices;

// What a client presents at login.
struct SClientLogin {
    std::string sClientNumber;
    int64_t nNodeId = 0;
    std::string sAccountNumber;
    EncCookie privateCookie{};
    EncCookie accountCookie{};
    HardwareDescription description{};
    std::string sLoginData;   // for the outside login check; may be empty
    bool bRegister = false;   // the client asks to register this node
};

// What an accepted login tells the client.
struct SClientLoginResult {
    // The number the client goes on under when it differs from the one it
    // gave (a machine known under another client of a template, or a new
    // client made from the template); empty otherwise.
    std::string sClientNumber;
    bool bRegistrationStored = false;
    bool bUpgrade = false;
    bool bOption = false;
};

class CClientAdmission {
public:
    explicit CClientAdmission(CQvDirector& director) : m_Director(director) {}
    CClientAdmission(const CClientAdmission&) = delete;
    CClientAdmission& operator=(const CClientAdmission&) = delete;

    // The services of the program (null: none).  Without them the outside
    // login check cannot be made, so every login is refused; errors go to
    // the system log.
    void AttachServices(IClientAdmissionServices* pServices) { m_pServices = pServices; }

    // Whether the client may connect from the address (IPv4, host order).
    // False with the refusal (type 769) or the database error.
    bool canConnect(const std::string& sClientNumber, const std::string& sAccountNumber, uint32_t nAddress,
                    CApiError& error);
    // The login handshake.  False with the refusal (type 769) or the
    // database error (type 0x304); a refusal changes nothing.  A first
    // contact stores the cookies and the node's description; a new machine
    // logging in with a template client's number gets a client of its own.
    // The stores and the new client are one transaction.
    bool tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error);
    // The login of a client without a node id: the client's send limit now
    // (bytes per second as the bandwidth tables give it, 0 none) and, for a
    // client of status 0, its multiple.
    bool GetClientBandwidth(const std::string& sClientNumber, const std::string& sAccountNumber, int64_t& nBandwidthLimit,
                  CApiError& error, int32_t& nMultiple);
    // Opens (for that many minutes) or closes the client's registration
    // window; option bit 2 only clears its registered descriptions, bit 0
    // forgets its cookie, bit 1 the cookies of all the customer's clients,
    // so that the next login stores the ones presented.
    void BoxRegistration(const std::string& sAccountNumber, const std::string& sClientNumber, bool bOpen,
                         int32_t nOptions, int32_t nMinutes);
    // The next call reads the cache again.
    void Invalidate();
    bool IsLoaded();

private:
    // Under m_Mutex.
    bool LoadCustomerCache(CApiError& error);
    bool CheckRenamedNumbers(const std::string& sAccountNumber, const std::string& sClientNumber,
                             CApiError& error);
    bool CheckMigration(const CClientEntry& client, CApiError& error);
    bool ReadBandwidthLimit(const std::string& sClientNumber, const std::string& sAccountNumber,
                            int64_t& nLimit, CApiError& error);
    // Looks for another client of the account whose node registered with
    // the description; its number or empty.
    bool FindRegisteredMachine(const SClientLogin& login, std::string& sNumber, CApiError& error);
    // The database work of a login: the new client (when nNewClientId is
    // not 0) and the stores of the update bits, in one transaction.
    bool StoreLogin(ApiDatabase& database, const SClientLogin& login, CClientEntry& client, int32_t nUpdateBits,
                    int64_t nNewClientId, int64_t nNewLocationId, std::string& sNewNumber, CApiError& error);
    void LogError(const CApiError& error, const char* pszWhere);

    CQvDirector& m_Director;
    std::atomic<IClientAdmissionServices*> m_pServices{nullptr};

    std::mutex m_Mutex;   // everything below
    CCustomerList m_Customers;
    std::map<std::string, std::string> m_RenamedAccounts;
    std::map<std::string, std::string> m_RenamedClients;
    bool m_bLoaded = false;
};
