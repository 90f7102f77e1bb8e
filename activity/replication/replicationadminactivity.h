// The replication administration ("REPLICATION_ADMIN", type 150): one of
// five operations applied to a list of customers or clients in turn, in
// the background: share a customer (1), share a client (2), unshare a
// customer (3), unshare a client (4), check a shared client (5).  Operators
// start it with GrpAdmin operation 1; the group replication thread starts
// the check of every shared client once per administration pass under the
// user "Qv-System".
//
//   std::shared_ptr<ReplicationAdminActivity> pAdmin;
//   if (StartReplicationAdmin(manager, kAdminShareClient, sUser, error, &pAdmin)) {
//       for (const GrpAdminList& item : items) AddReplicationAdminItem(*pAdmin, item);
//       EndReplicationAdminItems(*pAdmin);
//   }
//
// The activity may work on the first items while more are added; it ends
// once the list is ended and worked off, or when stopped.  Each failing
// item is an error of the activity (with the user and the item's number)
// and the next item follows.
//
// Threads and locks: m_RunMutex is held by Run throughout (Interrupt waits
// on it); m_QueueMutex guards the queue, its count and the end flag, a leaf
// (producers and OnStop wake m_QueueReady under nothing else).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "ombrixapi/records/grpcustomerrecords.h"
#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;

// The operations of the activity.
constexpr int kAdminShareCustomer = 1;
constexpr int kAdminShareClient = 2;
constexpr int kAdminUnshareCustomer = 3;
constexpr int kAdminUnshareClient = 4;
constexpr int kAdminCheckClient = 5;

class ReplicationAdminActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 150;
    static constexpr const char* kActivityKey = "REPLICATION_ADMIN";

    // sDisplay: the operation's localised name (the activity's description).
    ReplicationAdminActivity(int nOperation, std::string sUser, std::string sDisplay);

    void Run() override;
    // Items added and not yet taken.
    int64_t GetQueuedItemCount() override;
    // Wakes Run.
    void OnStop() override;
    // Returns once Run has ended.
    void Interrupt() override;

    int Operation() const { return m_nOperation; }
    const std::string& User() const { return m_sUser; }

private:
    friend void AddReplicationAdminItem(ReplicationAdminActivity& activity, const GrpAdminList& item);
    friend void EndReplicationAdminItems(ReplicationAdminActivity& activity);

    // The next item; false once the list is ended and empty, or on a stop.
    bool NextItem(GrpAdminList& item);
    void Process(const GrpAdminList& item);

    const int m_nOperation;
    const std::string m_sUser;
    const std::string m_sDisplay;

    std::mutex m_RunMutex;

    std::mutex m_QueueMutex;
    std::condition_variable m_QueueReady;
    std::deque<GrpAdminList> m_Items;
    int64_t m_nWaiting = 0;
    bool m_bEnded = false;
};

// The localised name of an operation: the activity name of "CUSTOMER_SHARE",
// "QVCLIENT_SHARE", "CUSTOMER_UNSHARE", "QVCLIENT_UNSHARE" or
// "QVCLIENT_CHECK" for 1 to 5, else the text of "STATUS_UNKNOWN".
std::string ReplicationAdminDisplayText(int nOperation);

// Makes and starts the activity for the operation (an item of another
// operation is dropped when taken).  False with the manager's error when it
// refuses the start; *pOut, when given, receives the running activity.
bool StartReplicationAdmin(CActivityManager& manager, int nOperation, const std::string& sUser, CApiError& error,
                           std::shared_ptr<ReplicationAdminActivity>* pOut = nullptr);
// Appends a copy of the item to the activity's list and wakes it.
void AddReplicationAdminItem(ReplicationAdminActivity& activity, const GrpAdminList& item);
// Ends the list: the activity finishes once it has taken every item.
void EndReplicationAdminItems(ReplicationAdminActivity& activity);

// Whether the client is in order with the group (the director's client
// check); when it is not, the finding is an error of the activity and each
// backup set found in the client's folder is checked in ascending order,
// each failing set an error with its path.
void CheckSharedClient(ReplicationAdminActivity& activity, int64_t nAccountId, int64_t nClientId,
                       const std::string& sBoxSnum);
