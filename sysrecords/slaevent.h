// Service-level events: short records of things an operator must see (a
// backup that ended with errors, a quota stop, a lost cluster node, ...),
// written as rows of table sla_event by the subsystems where they happen.
// The operators' SLA event report lists them.
//
// What recording needs of the program above this layer (the cluster's node
// names, the operators' consoles) comes through ISLAEventServices, which the
// program installs at start-up.
#pragma once

#include <cstdint>
#include <string>

// Event types the server records.
namespace slaevent {
constexpr int kBackupEndedWithErrors = 101;   // account id, client id
constexpr int kQuotaStop = 103;               // account id, and the client id for a client quota
constexpr int kLocalCapacityReached = 104;    // account id, client id
constexpr int kBadStoredDataDeleted = 112;    // no ids
constexpr int kLeafNodeLost = 113;            // node number
constexpr int kStartedAsDirector = 114;       // no ids
constexpr int kStandbyCountExceeded = 119;    // account id, client id
constexpr int kStandbyUpdated = 121;          // account id, client id
constexpr int kStandbyUpdateFailed = 124;     // account id, client id
}  // namespace slaevent

// What AddSLAEvent needs of the program.  Called on the recording thread,
// any thread of the server: implementations must be thread-safe.
class ISLAEventServices {
public:
    virtual ~ISLAEventServices() = default;
    // The name of the cluster node at 1-based position nNode of the
    // configured node list; false when the list is shorter.
    virtual bool GetClusterNodeName(long nNode, std::string& sName) = 0;
    // Tells the connected operators that the client's backup status has
    // changed (its first backup that ended with errors), so that their
    // views of the client are refreshed.
    virtual void NotifyClientStatusChanged(int64_t nBoxId, const std::string& sBoxNumber) = 0;
};

// Installs the services (null removes them) and returns the ones installed
// before.  The program installs them at start-up, before the threads that
// record events start; tests install their own and put the old ones back.
// Without services a node number above 0 is recorded as unknown and no
// operator is told anything.
ISLAEventServices* SetSLAEventServices(ISLAEventServices* pServices);

// Records one event of type nType with the current time:
// - names: with a client id other than 0 the company name, account number
//   and client number of the client (its customer joined by account
//   number); else with an account id other than 0 the customer's company
//   name and account number, and " " as client number; empty when neither
//   id is given or no row matches.  A look-up that cannot run records
//   nothing.
// - cluster name: empty for a node number of 0 or less; else that node's
//   name (GetClusterNodeName), or the text of "STATUS_UNKNOWN" when the
//   node list is shorter or no services are installed.
// - texts are cut at a character boundary to the report's sizes: company
//   and cluster name 152 bytes, account number 32, client number 38.
// - for type 101, a client whose qvbox.backup_status is 0 gets 1 and the
//   operators are told (NotifyClientStatusChanged); when the status cannot
//   be read or the client has no row the call ends there.
// - rows older than 185 days (15,984,000 s) are deleted.
// Failures are silent: no result, nothing logged.  Uses the pooled
// connection of the system database; the statements run without a
// transaction.  Any thread.
void AddSLAEvent(int nType, long nNode, uint64_t nAccountId, int64_t nBoxId);
