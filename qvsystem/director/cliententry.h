// One client of the director's customer cache: its admission fields as
// loaded with the cache, and two facts loaded only when a login first needs
// them: the address ranges it may connect from (qvbox_address) and the
// hardware descriptions its nodes registered with (qvbox_cluster).
//
// No lock of its own: entries are used under the customer cache's mutex
// (CClientAdmission), which also comes before the database's locks that the
// loads take.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qvsystem/director/ipauthenticator.h"

class CApiError;

using EncCookie = std::array<uint8_t, 16>;
using HardwareDescription = std::array<uint8_t, 32>;

// One row of qvbox_cluster.
struct NodeRegistration {
    int64_t nNodeId = -1;   // -1: the look-up found no registration
    bool bHasDescription = false;
    HardwareDescription description{};
};

class CClientEntry {
public:
    // Client status words.
    static constexpr int32_t kStatusRegistered = 1;
    static constexpr int32_t kStatusSuspended = 2;
    static constexpr int32_t kStatusDeactivated = 3;
    static constexpr int32_t kStatusRegistrationOpen = 4;
    // Flag bits.
    static constexpr int32_t kFlagRegisterPerNode = 1 << 1;
    static constexpr int32_t kFlagTemplate = 1 << 2;
    static constexpr int32_t kFlagLoginOption = 1 << 9;

    std::string sClientNumber;   // at most 25 characters
    int32_t nStatus = 0;
    bool bHasCookie = false;
    EncCookie cookie{};
    int64_t tServiceStart = 0;
    int64_t tServiceEnd = 0;     // 0: no service period
    int32_t nFlags = 0;
    int32_t nMultiple = 0;
    int64_t nClientId = 0;
    int32_t nUpgradePriority = 0;
    int64_t tRegistrationDeadline = 0;

    // Whether the address (host order) is in the client's ranges; loads them
    // on first use.  A client without ranges, or whose ranges could not be
    // read, is allowed no address until the cache is reloaded.  Rows that
    // are not IPv4 addresses are skipped: nSkippedRows (when given) gets
    // their count on the call that loads.
    bool IsAddressAllowed(uint32_t nAddress, int* pnSkippedRows = nullptr);

    // The registration of the node: its own row, else the client's row of
    // node 0 (returned with node id 0), else the empty registration (node
    // id -1).  Loads the rows on first use; a failed load returns the empty
    // registration with the database error (type 0x304) in error and is
    // tried again by the next call.
    NodeRegistration FindNodeRegistration(int64_t nNodeId, CApiError& error);

    // Sets reg_no to NULL in every qvbox_cluster row of the client (a failed
    // update is not reported) and forgets the loaded rows.
    void ClearRegistrations();
    // Stores the deadline (seconds since 1970); a positive one also clears
    // the registrations.
    void SetRegistrationDeadline(int64_t tDeadline);
    // Zeroes the cached cookie bytes and clears its present flag, so that
    // the next login stores the cookie it presents.
    void ZeroCookie();

private:
    // Under the cache mutex; on the system database's pooled connection.
    void LoadAddressRanges(int* pnSkippedRows);
    bool LoadNodeRegistrations(CApiError& error);

    CIPAuthenticator m_Addresses;
    bool m_bAddressesLoaded = false;
    std::vector<NodeRegistration> m_Registrations;
    bool m_bRegistrationsLoaded = false;
};
