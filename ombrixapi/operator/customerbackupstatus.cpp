// The backup status list's grouping: customers, their clients and the
// clients' active sets from the one ordered query of the status handler.
#include <cstring>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/sysdbaccess.h"

namespace customerbackupstatus {

// Row kinds of the list.
constexpr int64_t kSetRow = 1;
constexpr int64_t kClientRow = 2;
constexpr int64_t kCustomerRow = 3;

// Header flags.
constexpr int64_t kListSets = 0x10;
// Picks sets by age alone; the flags below it, except kCancelledSets, count only for sets that are
// not old.
constexpr int64_t kOldSets = 0x80;
constexpr int64_t kRecentWarnings = 0x100;
constexpr int64_t kRecentFailures = 0x200;
constexpr int64_t kCancelledSets = 0x400;
constexpr int64_t kRecentCompleted = 0x800;
constexpr int64_t kRecentMinus11 = 0x1000;

// N is deduced from the array, so the cut follows the field's declared width: a 63-byte field
// takes at most 62 bytes and the terminator. The cut counts bytes, not characters.
template <size_t N>
void CopyText(char (&field)[N], const std::string& sText)
{
    const size_t nLength = sText.size() < N - 1 ? sText.size() : N - 1;
    std::memcpy(field, sText.data(), nLength);
    field[nLength] = '\0';
}

// Whether a set row is listed under the header's set bits.
bool ListsSet(int64_t nFlags, bool bOld, int64_t nCompletion, int64_t nClientStop)
{
    const int64_t c = nCompletion;
    if ((nFlags & kOldSets) != 0 && bOld)
        return true;
    if ((nFlags & kCancelledSets) != 0 && c == -2)
        return true;
    // An old set gets in only through the two tests above: with flags 0x200 alone, an old set with
    // completion -1 is not listed.
    if (bOld)
        return false;
    // The groups overlap: completion 0 with a client stop of 1 is listed under kRecentFailures as
    // well as under kRecentCompleted.
    return ((nFlags & kRecentWarnings) != 0 && (c > 0 || c == -10 || c == -12)) ||
           ((nFlags & kRecentFailures) != 0 && (c == -1 || c == -3 || nClientStop > 0)) ||
           ((nFlags & kRecentCompleted) != 0 && c == 0) || ((nFlags & kRecentMinus11) != 0 && c == -11);
}

// A client's sets as they are read.
struct SClientAges {
    // Kept as an index because set rows are appended after the client's row before CloseClient
    // fills in its totals.
    size_t nRow = 0;      // the client's row in the answer
    bool bHasSets = false;
    bool bOld = false;    // a set before the threshold or never backed up
    bool bRecent = false;
    int64_t nOldest = 0;  // the oldest non-zero last backup time
    int64_t nNewest = 0;
    int64_t nCode = 0;
};
// A customer's clients as they close.
struct SCustomerAges {
    size_t nRow = 0;
    bool bRecent = false;     // a client with a recent set
    bool bNotRecent = false;  // a client without one
    int64_t nCode = 0;
};

// Writes the totals to the client's row and folds them into its customer, so it must run before
// CloseCustomer. With threshold 1000, sets last backed up at 400, 700 and 1500 give state 1 and
// time 400; 400 and 700 alone give state 2 and time 700.
void CloseClient(ApiItems<CustomerBackupStatusList>& items, const SClientAges& client, SCustomerAges& customer)
{
    CustomerBackupStatusList& row = items[client.nRow];
    row.m_nStatusBits = client.nCode;
    if (!client.bHasSets) {
        row.m_nSetsState = 3;
        row.m_nLastBackupTime = 0;
    } else if (!client.bOld) {
        row.m_nSetsState = 0;
        row.m_nLastBackupTime = 0;
    } else if (client.bRecent) {
        row.m_nSetsState = 1;
        row.m_nLastBackupTime = client.nOldest;
    } else {
        row.m_nSetsState = 2;
        row.m_nLastBackupTime = client.nNewest;
    }
    // One recent set is enough to count the client as recent, even when its own state is 1. A
    // client without sets counts as not recent.
    if (client.bRecent)
        customer.bRecent = true;
    else
        customer.bNotRecent = true;
    customer.nCode |= client.nCode;
}

// State 0 means that every client has at least one recent set, 1 that some have and some have not,
// 2 that none has. It does not say that all sets are recent.
void CloseCustomer(ApiItems<CustomerBackupStatusList>& items, const SCustomerAges& customer)
{
    CustomerBackupStatusList& row = items[customer.nRow];
    row.m_nStatusBits = customer.nCode;
    row.m_nSetsState = !customer.bNotRecent ? 0 : (customer.bRecent ? 1 : 2);
}

}  // namespace customerbackupstatus

int64_t CustomerBackupStatus_Request_Msg::SetStatusCode(int64_t nLastBackup, int64_t nThreshold, int64_t nCompletion,
                                                        int64_t nClientStop)
{
    // The test for 0 matters when the threshold is 0 or less, where a set never backed up would
    // otherwise pass as recent.
    int64_t nCode = nLastBackup < nThreshold || nLastBackup == 0 ? 0x104 : 0;
    const int64_t c = nCompletion;
    const int64_t s = nClientStop;
    // The completion bits are added to the age bits: last backup 500, threshold 1000 and
    // completion -2 give 0x104 | 0x201 = 0x305. For completion 0 the client stop decides: 0 adds
    // nothing, 1 adds 0x202, any other value 0x204.
    if (c == 0)
        nCode |= s == 0 ? 0 : (s == 1 ? 0x202 : 0x204);
    else if (c == -1 || c == -3)
        nCode |= 0x204;
    else if (c == -2)
        nCode |= 0x201;
    else if (c == -10 || c == -12)
        nCode |= s == 1 ? 0x202 : 0x204;
    else if (c == -11)
        nCode |= s == 0 || s == 1 ? 0x202 : 0x204;
    return nCode;
}

// Groups the rows by comparing each with the one before it, so the query must keep a customer's
// clients together and a client's sets together; a client that turned up again later would get a
// second row. Totals are known only when a group ends, which is why the customer and client rows
// are added first and completed by the Close functions.
void CustomerBackupStatus_Request_Msg::FillStatusList(CustomerBackupStatus_Response_Msg& response,
                                                      ApiResultSet& rows,
                                                      const std::map<int64_t, std::string>& versions) const
{
    using namespace customerbackupstatus;
    ApiItems<CustomerBackupStatusList>& items = response.m_Items;
    const int64_t nThreshold = m_Header.m_nReferenceTime;
    const int64_t nFlags = m_Header.m_nFlags;
    bool bFirst = true;
    int64_t nPreviousBox = 0;
    int64_t nPreviousAccount = 0;
    SClientAges client;
    SCustomerAges customer;
    while (rows.Next() == 0) {
        const int64_t nBox = sysdb::ColumnLong(rows, 0);
        const int64_t nAccount = sysdb::ColumnLong(rows, 3);
        const std::string sAccountNum = sysdb::ColumnText(rows, 4);
        const std::string sCompany = sysdb::ColumnText(rows, 5);
        const std::string sSetName = sysdb::ColumnText(rows, 8);
        const int32_t nStatus = static_cast<int32_t>(sysdb::ColumnLong(rows, 2));
        const bool bNewClient = bFirst || nBox != nPreviousBox;
        // The finished client is closed before the customer is closed or reset below, since
        // CloseClient still adds to that customer's totals.
        if (bNewClient && !bFirst)
            CloseClient(items, client, customer);
        if (bFirst || nAccount != nPreviousAccount) {
            if (!bFirst)
                CloseCustomer(items, customer);
            customer = SCustomerAges();
            // The size before the append is the index of the row about to be added.
            customer.nRow = items.size();
            CustomerBackupStatusList& row = items.emplace_back();
            row.m_nRowKind = kCustomerRow;
            row.m_nAccountID = nAccount;
            CopyText(row.m_szAccountNum, sAccountNum);
            row.m_sCompanyName = sCompany;
        }
        const auto version = versions.find(nBox);
        const std::string sVersion = version == versions.end() ? std::string() : version->second;
        if (bNewClient) {
            client = SClientAges();
            client.nRow = items.size();
            CustomerBackupStatusList& row = items.emplace_back();
            row.m_nRowKind = kClientRow;
            row.m_nBoxId = nBox;
            CopyText(row.m_szBoxSerial, sysdb::ColumnText(rows, 1));
            row.m_sDescription = sysdb::ColumnText(rows, 9);
            CopyText(row.m_szVersion, sVersion);
            row.m_nBoxStatus = nStatus;
            row.m_nAccountID = nAccount;
            CopyText(row.m_szAccountNum, sAccountNum);
            row.m_sCompanyName = sCompany;
            if (sSetName.empty())
                row.m_nSetsState = 3;
        }
        // Updated before the skip below, so that a client without sets still counts as the
        // previous one and gets closed.
        bFirst = false;
        nPreviousBox = nBox;
        nPreviousAccount = nAccount;
        // An empty set name stands for a client without sets: bHasSets stays false and CloseClient
        // gives state 3.
        if (sSetName.empty())
            continue;
        const int64_t nLastBackup = sysdb::ColumnLong(rows, 6);
        const int64_t nCompletion = sysdb::ColumnLong(rows, 7);
        const int64_t nClientStop = sysdb::ColumnLong(rows, 14);
        const int64_t nCode = SetStatusCode(nLastBackup, nThreshold, nCompletion, nClientStop);
        const bool bOld = nLastBackup < nThreshold || nLastBackup == 0;
        // This decides only whether the set gets a row of its own; an unlisted set still counts in
        // the client's totals below.
        if ((nFlags & kListSets) != 0 && ListsSet(nFlags, bOld, nCompletion, nClientStop)) {
            CustomerBackupStatusList& row = items.emplace_back();
            row.m_nRowKind = kSetRow;
            row.m_nStatusBits = nCode;
            row.m_nBoxId = nBox;
            CopyText(row.m_szVersion, sVersion);
            row.m_nBoxStatus = nStatus;
            row.m_nAccountID = nAccount;
            CopyText(row.m_szAccountNum, sAccountNum);
            row.m_sCompanyName = sCompany;
            row.m_nLastBackupTime = nLastBackup;
            row.m_nLastBackupCompletion = static_cast<int32_t>(nCompletion);
            row.m_nLastBackupClientStop = static_cast<int32_t>(nClientStop);
            row.m_sSetName = sSetName;
            row.m_nSystemErrors = sysdb::ColumnLong(rows, 10);
            row.m_nSystemWarnings = sysdb::ColumnLong(rows, 11);
            row.m_nClientErrors = sysdb::ColumnLong(rows, 12);
            row.m_nClientWarnings = sysdb::ColumnLong(rows, 13);
        }
        client.bHasSets = true;
        // A set never backed up makes the client old but stays out of nOldest and nNewest, where 0
        // means that no time has been seen yet.
        if (nLastBackup == 0) {
            client.bOld = true;
        } else {
            if (client.nOldest == 0 || nLastBackup < client.nOldest)
                client.nOldest = nLastBackup;
            if (nLastBackup > client.nNewest)
                client.nNewest = nLastBackup;
            if (nLastBackup < nThreshold)
                client.bOld = true;
            else
                client.bRecent = true;
        }
        client.nCode |= nCode;
    }
    // No later row closes the last client and customer, so it is done here. Without any rows there
    // is nothing to close, and the row indexes would point at no item.
    if (!bFirst) {
        CloseClient(items, client, customer);
        CloseCustomer(items, customer);
    }
}
