/*
 * Keeps two tables, from activity type to maker and to start routine, and holds the asking side of
 * a remote start. One mutex guards both tables; the find functions return a copy, empty for an
 * unknown type, so callers run it without the lock. StartActivityOnNode does not consult the
 * tables: it sends the type and parameters over the node's link and returns the new id or an
 * error.
 */
#include "cluster/remotestart.h"

#include "api/apimanager.h"
#include "cluster/activitymanagement.h"
#include "cluster/clustermanager.h"
#include "cluster/noderoute.h"
#include "ombrixapi/records/activitymanagementrecords.h"
#include "qvlocale/keyerror.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex s_RemoteStartLock;   // a leaf
std::map<int, RemoteStartMaker> s_Makers;
std::map<int, RemoteStartRoutine> s_Routines;

} // namespace

void RegisterRemoteStart(int nActivityType, RemoteStartMaker maker)
{
    std::lock_guard<std::mutex> lock(s_RemoteStartLock);
    // Registering a type again replaces its maker. An empty one is erased instead of stored, so a
    // maker found in the table can be called.
    if (maker)
        s_Makers[nActivityType] = std::move(maker);
    else
        s_Makers.erase(nActivityType);
}

void RegisterRemoteStartRoutine(int nActivityType, RemoteStartRoutine routine)
{
    std::lock_guard<std::mutex> lock(s_RemoteStartLock);
    if (routine)
        s_Routines[nActivityType] = std::move(routine);
    else
        s_Routines.erase(nActivityType);
}

RemoteStartRoutine FindRemoteStartRoutine(int nActivityType)
{
    std::lock_guard<std::mutex> lock(s_RemoteStartLock);
    auto it = s_Routines.find(nActivityType);
    return it != s_Routines.end() ? it->second : RemoteStartRoutine();
}

RemoteStartMaker FindRemoteStart(int nActivityType)
{
    std::lock_guard<std::mutex> lock(s_RemoteStartLock);
    auto it = s_Makers.find(nActivityType);
    return it != s_Makers.end() ? it->second : RemoteStartMaker();
}

bool StartActivityOnNode(int64_t nNodeId, int nActivityType, const std::string& sParameters, int64_t& nActivityId,
                         CApiError& error)
{
    // Cleared first, so that each failure path returns with an id of 0.
    nActivityId = 0;
    const std::shared_ptr<Api_Manager> pLink = g_ClusterManager.GetNodeConnection(nNodeId);
    if (!pLink) {
        SetKeyError(error, 0x301, "QVERR_N1_LEAF_NOT_FOUND", nNodeId);
        error.AddErrorText("QVERR_N1_FAILED_START_REMOTE", true);
        return false;
    }
    ActivityManagement_Request_Msg request;
    // No activity exists yet, so for this operation the id field carries the type.
    request.m_Header.m_nActivityId = nActivityType;
    request.m_Header.m_sParam = sParameters;
    ActivityManagement_Response_Msg response;
    const int64_t nTimeoutMs = NodeRequestTimeoutMs();
    // A time-out means that no answer came within the limit; it does not prove that the node
    // started nothing.
    if (!pLink->CallOperationWithin(&request, &response, kActivityRemoteStart, 0, nTimeoutMs)) {
        SetKeyError(error, 0x301, "QVERR_N1_NODE_CALL_TIMEOUT", nNodeId, (nTimeoutMs + 999) / 1000);
        error.AddErrorText("QVERR_N1_FAILED_START_REMOTE", true);
        return false;
    }
    if (response.m_Error.m_nNumber != 0) {
        // The node's own error is kept as the cause, and the general text is added to it.
        error = response.m_Error;
        error.AddErrorText("QVERR_N1_FAILED_START_REMOTE", true);
        return false;
    }
    nActivityId = response.m_Header.m_nStateOrNewId;
    return true;
}
