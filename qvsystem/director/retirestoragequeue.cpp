// The director's retire-storage queue.
#include "qvsystem/director/retirestoragequeue.h"

#include <algorithm>
#include <memory>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

namespace {

const char kInsert[] =
    "INSERT INTO retire_storage (loc_id, acc_id, box_id, req_id) VALUES (:LocID, :AccID, :BoxID, :ReqID)";
const char kDelete[] = "DELETE FROM retire_storage WHERE loc_id = :LocID";
const char kProgress[] =
    "UPDATE retire_storage SET acc_id = :AccID, box_id = :BoxID, req_id = :ReqID WHERE loc_id = :LocID";

} // namespace

void CRetireStorageQueue::EnsureLoaded()
{
    if (m_bLoaded)
        return;
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT loc_id, acc_id, box_id, req_id FROM retire_storage ORDER BY loc_id";
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;
    std::vector<RetireStorageRequest> stored;
    while (rows->Next() == 0) {
        RetireStorageRequest request;
        request.nLocationId = sysdb::ColumnLong(*rows, 0);
        request.nAccountId = sysdb::ColumnLong(*rows, 1);
        request.nBoxId = sysdb::ColumnLong(*rows, 2);
        request.nSetId = sysdb::ColumnLong(*rows, 3);
        stored.push_back(request);
    }
    // What this process queued before the first read comes after the rows.
    for (const RetireStorageRequest& request : m_Requests) {
        bool bStored = false;
        for (const RetireStorageRequest& row : stored)
            bStored = bStored || row.nLocationId == request.nLocationId;
        if (!bStored)
            stored.push_back(request);
    }
    m_Requests = std::move(stored);
    m_bLoaded = true;
}

void CRetireStorageQueue::Write(const char* pszSQL, const RetireStorageRequest& request)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    statement.SetLong(":LocID", request.nLocationId);
    statement.SetLong(":AccID", request.nAccountId);
    statement.SetLong(":BoxID", request.nBoxId);
    statement.SetLong(":ReqID", request.nSetId);
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(error);
    if (pDatabase != nullptr)
        sysdb::Execute(*pDatabase, statement, error);
}

RetireStorageRequest* CRetireStorageQueue::Find(int64_t nLocationId)
{
    for (RetireStorageRequest& request : m_Requests)
        if (request.nLocationId == nLocationId)
            return &request;
    return nullptr;
}

void CRetireStorageQueue::Add(int64_t nLocationId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    if (RetireStorageRequest* pRequest = Find(nLocationId)) {
        if (pRequest->eState == RetireStorageRequest::EState::Failed)
            pRequest->eState = RetireStorageRequest::EState::Pending;
        return;
    }
    RetireStorageRequest request;
    request.nLocationId = nLocationId;
    m_Requests.push_back(request);
    Write(kInsert, request);
}

void CRetireStorageQueue::Cancel(int64_t nLocationId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    m_Requests.erase(std::remove_if(m_Requests.begin(), m_Requests.end(),
                                    [&](const RetireStorageRequest& r) { return r.nLocationId == nLocationId; }),
                     m_Requests.end());
    RetireStorageRequest request;
    request.nLocationId = nLocationId;
    Write(kDelete, request);
}

bool CRetireStorageQueue::Next(RetireStorageRequest& out)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    for (RetireStorageRequest& request : m_Requests) {
        if (request.eState != RetireStorageRequest::EState::Pending)
            continue;
        request.eState = RetireStorageRequest::EState::Running;
        out = request;
        return true;
    }
    return false;
}

void CRetireStorageQueue::Status(const RetireStorageRequest& request, bool bOk)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    RetireStorageRequest* pRequest = Find(request.nLocationId);
    if (pRequest == nullptr)
        return;
    if (bOk) {
        const RetireStorageRequest done = *pRequest;
        m_Requests.erase(m_Requests.begin() + (pRequest - m_Requests.data()));
        Write(kDelete, done);
    } else
        pRequest->eState = RetireStorageRequest::EState::Failed;
}

void CRetireStorageQueue::Progress(const RetireStorageRequest& request, int64_t nDoneCount, int64_t nDoneBytes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    RetireStorageRequest* pRequest = Find(request.nLocationId);
    if (pRequest == nullptr)
        return;
    pRequest->nAccountId = request.nAccountId;
    pRequest->nBoxId = request.nBoxId;
    pRequest->nSetId = request.nSetId;
    pRequest->nDoneCount = nDoneCount;
    pRequest->nDoneBytes = nDoneBytes;
    Write(kProgress, *pRequest);
}

std::vector<RetireStorageRequest> CRetireStorageQueue::List()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    EnsureLoaded();
    return m_Requests;
}
