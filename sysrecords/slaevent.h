// Service-level events: short records of things an operator must see (a
// backup that ended with errors, a quota stop, a lost cluster node, ...),
// written as rows of table sla_event by the subsystems where they happen.
// The operators' SLA event report lists them.
//
// What recording needs of the program above this layer (the cluster's node
// names, the operators' consoles) comes through ISLAEventServices, which the
// program installs at start-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/waitsetting.h"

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

// Records one event of type nType with the current time.  Never waits for
// the database: the call is queued (at most 1,024 events wait; a further
// one is dropped, its line in the system log "SLA EVENT DROPPED: ...") and
// one writer thread writes the rows in the order of the calls, each with the
// time of its call:
// - names: with a client id other than 0 the company name, account number
//   and client number of the client (its customer joined by account
//   number); else with an account id other than 0 the customer's company
//   name and account number, and " " as client number; empty when neither
//   id is given or no row matches.
// - cluster name: empty for a node number of 0 or less; else that node's
//   name (GetClusterNodeName), or the text of "STATUS_UNKNOWN" when the
//   node list is shorter or no services are installed.
// - texts are cut at a character boundary to the report's sizes: company
//   and cluster name 152 bytes, account number 32, client number 38.
// - for type 101, one update sets qvbox.backup_status from 0 to 1; when it
//   changed the client's row the operators are told
//   (NotifyClientStatusChanged); when it cannot run the call ends there.
// - rows older than 185 days (15,984,000 s) are deleted.
// While no pooled connection of the system database can be had at once the
// writer keeps the events and tries again every s_SLAEventRetry; an event
// whose look-up or insert fails three times is dropped (system log).  The
// caller learns nothing of either.  Any thread, any lock held.
void AddSLAEvent(int nType, long nNode, uint64_t nAccountId, int64_t nBoxId);

// The writer's pause while the database is away or refuses a row: 5 s.
inline CWaitSetting s_SLAEventRetry{std::chrono::seconds(5)};

// Waits until every event queued so far has been written or dropped, at most
// the given time; true when it was.  Tests.
bool FlushSLAEvents(std::chrono::milliseconds timeout);
// Forgets the events still queued (those of an earlier test, whose database
// is gone) and ends the writer's pause.  Tests.
void DiscardSLAEvents();
// Events dropped since the start of the process.  Tests.
size_t DroppedSLAEvents();
// Replaces the queue's limit and returns the one before.  Tests.
size_t SetSLAEventQueueLimit(size_t nLimit);
