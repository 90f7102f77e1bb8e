// On the director, the proxies of the activities that the other nodes
// reported (cluster/remoteactivity.h), each bound to the node link it was
// reported over.  The array registers them in the director's activity
// manager; when a link closes (the array is a resource of every node
// link), every proxy of that link leaves the manager.
//
// The array remembers the links it is a resource of until their close
// notice, and leaves those still listed when it is destroyed: a closed link
// that waits for its shut-down (in the clean-up pool, or on a stopping
// manager thread) then never calls into a freed array.
//
// Locks: the array's mutex comes before the activity manager's registry
// mutex (registering and removing run under it).  A proxy's last reference
// is never let go under the array's mutex on a link's close.  No link is
// called under the array's mutex: a link's resource mutex comes before it
// (the close notice runs under that one).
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
    // Leaves every link still listed (Api_Manager::RemoveConnectionResource,
    // which waits for a close notice of that link already running, never
    // for the rest of its shut-down), then drops the entries without
    // telling the manager.  Not to be called from a close notice of one of
    // those links, nor while AttachLink runs.
    ~CActivityArray() override;

    // Becomes a resource of the link and lists it (weakly) until its close
    // notice; a link that is down already is told at once (and not kept).
    // A null link changes nothing.
    void AttachLink(const std::shared_ptr<Api_Manager>& pConnection);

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
    // Guards the entries and links; see "Locks" above.
    std::mutex m_Mutex;
    std::map<int64_t, SEntry> m_Entries;
    // The links this array is a resource of, by connection id.
    std::map<int64_t, std::weak_ptr<Api_Manager>> m_Links;
};
