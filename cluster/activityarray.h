// On the director, the proxies of the activities that the other nodes
// reported (cluster/remoteactivity.h), each bound to the node link it was
// reported over.  The array registers them in the director's activity
// manager; when a link closes (the array is a resource of every node
// link), every proxy of that link leaves the manager.
//
// Locks: the array's mutex comes before the activity manager's registry
// mutex (registering and removing run under it).  A proxy's last reference
// is never let go under the array's mutex on a link's close.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "api/connectionresource.h"

class Api_Manager;
class CActivityManager;
class CApiError;
class CGenericActivity;

class CActivityArray : public CApiConnectionResource {
public:
    // The manager the proxies are registered in; not owned, outlives the
    // array.
    explicit CActivityArray(CActivityManager& manager);
    ~CActivityArray() override;

    // Registers the activity under the id (CActivityManager::RegisterActivity)
    // and keeps it bound to the connection, in place of an entry with the
    // same id.  False with the manager's error (nothing kept) when the
    // manager refuses it.
    bool AddActivity(const std::shared_ptr<Api_Manager>& pConnection, const std::shared_ptr<CGenericActivity>& pActivity,
                     int64_t nActivityId, CApiError& error);
    // Removes the entry of the activity's id from the manager and the array;
    // an id without entry changes nothing.
    void RemoveActivity(const std::shared_ptr<CGenericActivity>& pActivity);
    // The kept activity of that id, or null.
    std::shared_ptr<CGenericActivity> FindActivity(int64_t nActivityId);
    // Drops every entry without telling the manager (after the manager's
    // registry was emptied).
    void Clear();
    size_t Count();

    // Every activity reported over the closed link leaves the manager and
    // the array; the others stay.  Called by the transport's threads.
    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;

private:
    struct SEntry {
        std::shared_ptr<CGenericActivity> m_pActivity;
        int64_t m_nConnectionId = 0;
    };
    CActivityManager& m_Manager;
    std::mutex m_Mutex;
    std::map<int64_t, SEntry> m_Entries;
};
