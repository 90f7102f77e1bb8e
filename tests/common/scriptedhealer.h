// A scripted healing member: on a logged-in group link of the pool (to a
// member, this process's own listener included) it asks for a healing send
// (GrpReplication 3), names files (GrpCheckFile), holds and lets go the
// chunks (FileQueue) and ends (GrpComplete), as a damaged server's checker
// would.  What the sender asks back on the link is answered from what the
// test set: CheckFileAtPeer (GrpCheckFile operation 1: the flags and backup
// time of the generations it "holds"), GrpCheckLib (no library file) and
// GrpHealingFileCheck (the candidate list, or, silenced, never an answer
// while the link stays up).  Every GrpFileData is recorded
// with its operation.  The healer installs the link data receiver of the
// process (SetGroupDataReceiver) for its lifetime and puts the one before
// back.
//
//   CScriptedHealer healer;
//   ASSERT_TRUE(healer.Connect(1, error));
//   EXPECT_EQ(healer.Start(header).m_nNumber, 0);
//   healer.Ask({1, 4, 10, 1});
//   ASSERT_TRUE(healer.WaitForEnd({1, 4, 10, 1}));
//   healer.Complete();
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grphealingrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "process/apiservermanager.h"

class CScriptedHealer {
public:
    // Application, directory, file and generation inside the set.
    using FileKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;
    // One GrpFileData as it arrived.
    struct Chunk {
        FileKey key;
        int nOperation = 0;
        int64_t nKind = 0;
        int64_t nSeqId = 0;
        std::string sData;
        std::chrono::steady_clock::time_point tArrived;
    };
    // The activity id the healer's link carries (the data receiver's key).
    static constexpr int64_t kActivityId = 916200;

    CScriptedHealer()
    {
        m_Previous = SetGroupDataReceiver([this](int64_t nActivityId, const Api_Manager*, Abstract_Api_Structure* pRequest,
                                                 Abstract_Api_Structure* pResponse, int nOperation) {
            if (nActivityId != kActivityId)
                return -1;
            return OnMessage(pRequest, pResponse, nOperation);
        });
    }
    ~CScriptedHealer()
    {
        m_pHandle.reset();
        SetGroupDataReceiver(m_Previous);
    }
    CScriptedHealer(const CScriptedHealer&) = delete;
    CScriptedHealer& operator=(const CScriptedHealer&) = delete;

    // A link of the pool to the member (not shared with another user).
    bool Connect(int64_t nMemberId, CApiError& error)
    {
        if (!GroupConnectionPool().GetConnection(nMemberId, m_pHandle, error, false) || !m_pHandle)
            return false;
        m_pHandle->SetActivityId(kActivityId);
        return true;
    }
    Api_Manager& Link() { return *m_pHandle->Link(); }
    bool IsConnected() { return m_pHandle && m_pHandle->IsConnected(); }
    void Close()
    {
        if (m_pHandle)
            m_pHandle->Link()->Close(true);
    }

    // GrpReplication 3; the answer's error.
    CApiError Start(const GrpReplicationReq& header)
    {
        GrpReplication_Request_Msg request;
        request.m_Header = header;
        GrpReplication_Response_Msg response;
        Link().CallOperation(&request, &response, kGrpReplicationHealing, 0);
        return response.m_Error;
    }
    // GrpCheckFile operation 1, as the checker names a file.
    GrpCheckFile_Response_Msg Ask(const FileKey& key)
    {
        GrpCheckFile_Request_Msg request;
        std::tie(request.m_Header.m_nAppId, request.m_Header.m_nDirId, request.m_Header.m_nFileId,
                 request.m_Header.m_nGenId) = key;
        GrpCheckFile_Response_Msg response;
        Link().CallOperation(&request, &response, 1, 0);
        return response;
    }
    // FileQueue with the value (0 hold, 1 go on), posted.
    void FileQueue(int64_t nValue)
    {
        auto* pRequest = new FileQueue_Request_Msg();
        pRequest->m_Header.m_nFileQueue = nValue;
        Link().PostRequest(pRequest, 0, 0);
    }
    // FileQueue sent as a call waiting at most nWaitMs: true when an answer
    // came (it must not).
    bool FileQueueAnswered(int64_t nValue, int64_t nWaitMs)
    {
        FileQueue_Request_Msg request;
        request.m_Header.m_nFileQueue = nValue;
        FileQueue_Response_Msg response;
        return Link().CallOperationWithin(&request, &response, 0, 0, nWaitMs);
    }
    GrpComplete_Response_Msg Complete()
    {
        GrpComplete_Request_Msg request;
        GrpComplete_Response_Msg response;
        response.m_Header.m_nErrorCount = -7;
        Link().CallOperation(&request, &response, 0, 0);
        return response;
    }

    // The generations the healer holds, for CheckFileAtPeer: flags and
    // backup time.
    void Hold(const FileKey& key, int64_t nFlags, int64_t nBackupTime)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held[key] = {nFlags, nBackupTime};
    }
    // The answer to GrpHealingFileCheck.
    void SetCandidates(std::vector<GrpHealingFileCheckList> items)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Candidates = std::move(items);
    }
    // Requests of the id are taken and never answered (0: none).
    void Silence(int nMessageId)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nSilenced = nMessageId;
    }
    int64_t HealingFileChecks()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nHealingChecks;
    }
    int64_t PeerChecks()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nPeerChecks;
    }
    int64_t LibraryChecks()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nLibraryChecks;
    }

    std::vector<Chunk> Chunks()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Chunks;
    }
    std::vector<Chunk> ChunksOf(const FileKey& key)
    {
        std::vector<Chunk> out;
        for (Chunk& chunk : Chunks())
            if (chunk.key == key)
                out.push_back(std::move(chunk));
        return out;
    }
    size_t ChunkCount()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Chunks.size();
    }
    // Waits (at most nWaitMs) until the file's last or abort chunk came.
    bool WaitForEnd(const FileKey& key, int64_t nWaitMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Arrived.wait_for(lock, std::chrono::milliseconds(nWaitMs), [&] {
            for (const Chunk& chunk : m_Chunks)
                if (chunk.key == key && chunk.nOperation != kGrpFileDataBlock)
                    return true;
            return false;
        });
    }
    bool WaitForChunks(size_t nCount, int64_t nWaitMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Arrived.wait_for(lock, std::chrono::milliseconds(nWaitMs),
                                  [&] { return m_Chunks.size() >= nCount; });
    }
    // The file's bytes as its chunks carried them.
    std::string Bytes(const FileKey& key)
    {
        std::string s;
        for (const Chunk& chunk : ChunksOf(key))
            s += chunk.sData;
        return s;
    }

private:
    int OnMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const bool bSilenced = pRequest->m_nMessageId == m_nSilenced;
        switch (pRequest->m_nMessageId) {
        case GrpFileData_Request_Msg::MESSAGE_ID: {
            const GrpFileDataReq& data = static_cast<GrpFileData_Request_Msg*>(pRequest)->m_Header;
            Chunk chunk;
            chunk.key = FileKey(data.m_nAppId, data.m_nDirId, data.m_nFileId, data.m_nGenId);
            chunk.nOperation = nOperation;
            chunk.nKind = data.m_nFileType;
            chunk.nSeqId = data.m_nSeqId;
            if (data.m_nDataLength > 0 && data.m_nDataLength <= kGrpFileDataMax)
                chunk.sData.assign(data.m_Data, static_cast<size_t>(data.m_nDataLength));
            chunk.tArrived = std::chrono::steady_clock::now();
            m_Chunks.push_back(std::move(chunk));
            m_Arrived.notify_all();
            return Api_Server_Manager::kResultNoSend;
        }
        case GrpCheckFile_Request_Msg::MESSAGE_ID: {
            ++m_nPeerChecks;
            const GrpCheckFileReq& ask = static_cast<GrpCheckFile_Request_Msg*>(pRequest)->m_Header;
            GrpCheckFileResp& answer = static_cast<GrpCheckFile_Response_Msg*>(pResponse)->m_Header;
            answer = GrpCheckFileResp();
            auto it = m_Held.find(FileKey(ask.m_nAppId, ask.m_nDirId, ask.m_nFileId, ask.m_nGenId));
            if (it != m_Held.end()) {
                answer.m_nFileFlags = it->second.first;
                answer.m_nFileTime = it->second.second;
            }
            return 0;
        }
        case GrpCheckLib_Request_Msg::MESSAGE_ID:
            ++m_nLibraryChecks;
            static_cast<GrpCheckLib_Response_Msg*>(pResponse)->m_Header = GrpCheckLibResp();
            return 0;
        case GrpHealingFileCheck_Request_Msg::MESSAGE_ID: {
            ++m_nHealingChecks;
            if (bSilenced)
                return Api_Server_Manager::kResultNoSend;
            auto* pAnswer = static_cast<GrpHealingFileCheck_Response_Msg*>(pResponse);
            pAnswer->m_Items.clear();
            for (const GrpHealingFileCheckList& item : m_Candidates)
                pAnswer->m_Items.push_back(item);
            return 0;
        }
        default:
            return -1;
        }
    }

    GroupDataReceiver m_Previous;
    std::shared_ptr<CGroupConnection> m_pHandle;
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<Chunk> m_Chunks;
    std::map<FileKey, std::pair<int64_t, int64_t>> m_Held;
    std::vector<GrpHealingFileCheckList> m_Candidates;
    int64_t m_nPeerChecks = 0;
    int64_t m_nLibraryChecks = 0;
    int64_t m_nHealingChecks = 0;
    int m_nSilenced = 0;
};
