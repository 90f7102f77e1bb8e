// Test support: the sending member's side of a set's replication, scripted
// on a group link this process opened to a receiving listener.  The calls
// follow the order a sender keeps: GrpReplication 0 (ReplicationStart),
// GrpCheckDir of the set's root, an application and its directories
// (ReplicationCheckDir, answering what the receiver asks for), the files'
// GrpFileData blocks (ReplicationSendBlocks, posted without answers) and
// GrpComplete (ReplicationComplete).  Used by the receive tests and by the
// receive benchmark.
//
//   const CApiError started = ReplicationStart(*link, request);
//   ReplicationCheckDir(*link, 1, 4, 800, {{9, 5}}, error, "d");
//   ReplicationSendBlocks(post, {1, 4, 9, 5, 1}, ReplicationStoredFile(5000, 1), 0, -1);
//   ReplicationComplete(*link, error);   // the receiver's error count
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "common/storedheaderbytes.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"

// The data bytes of every block but a file's last.
constexpr int32_t kReplicationSendBlock = 32768;

// Where a transfer's blocks go inside the set, and the transfer's file kind.
struct ReplicationSendFile {
    int64_t nAppId = 1;
    int64_t nDirId = 4;
    int64_t nFileId = 0;
    int64_t nGenId = 0;
    int64_t nFileType = 1;
};

// GrpReplication 0 with the header; the receiver's answer.
inline CApiError ReplicationStart(Api_Manager& link, const GrpReplicationReq& header)
{
    GrpReplication_Request_Msg request;
    request.m_Header = header;
    GrpReplication_Response_Msg response;
    link.CallOperation(&request, &response, 0, 0);
    return response.m_Error;
}

// One GrpCheckDir of (nApp, nDir) listing the (file, generation) items; the
// items the receiver asks for.
inline std::vector<GrpCheckDirList> ReplicationCheckDir(Api_Manager& link, int64_t nApp, int64_t nDir, int64_t nTime,
                                                        const std::vector<std::pair<int64_t, int64_t>>& items,
                                                        CApiError& error, const std::string& sName)
{
    GrpCheckDir_Request_Msg request;
    request.m_Header.m_nAppId = nApp;
    request.m_Header.m_nDirId = nDir;
    request.m_Header.m_nDirTime = nTime;
    request.m_Header.m_nDirType = 7;
    request.m_Header.m_sDirName = sName;
    for (const auto& [nFile, nGen] : items) {
        GrpCheckDirList item;
        item.m_nFileId = nFile;
        item.m_nGenId = nGen;
        request.m_Items.push_back(item);
    }
    GrpCheckDir_Response_Msg response;
    link.CallOperation(&request, &response, 0, 0);
    error = response.m_Error;
    return std::vector<GrpCheckDirList>(response.m_Items.begin(), response.m_Items.end());
}

// Hands the blocks nFrom.. of a file to post(message, operation), which
// takes the message (Api_Manager::PostRequest, CGroupConnection::
// PostWhenReady): up to nTo (exclusive; -1: the whole file), the file's
// last block with operation 2.  The first block sent carries nFirstFlags;
// sPrefix goes in front of block 0's data.
template <class Post>
void ReplicationSendBlocks(Post&& post, const ReplicationSendFile& file, const std::string& sData, int64_t nFrom,
                           int64_t nTo, int64_t nFirstFlags = 0, const std::string& sPrefix = "")
{
    const int64_t nBlocks = static_cast<int64_t>((sData.size() + kReplicationSendBlock - 1) / kReplicationSendBlock);
    for (int64_t n = nFrom; n < (nTo < 0 ? nBlocks : nTo); ++n) {
        auto* pBlock = new GrpFileData_Request_Msg;
        GrpFileDataReq& block = pBlock->m_Header;
        block.m_nAppId = file.nAppId;
        block.m_nDirId = file.nDirId;
        block.m_nFileId = file.nFileId;
        block.m_nGenId = file.nGenId;
        block.m_nFileType = file.nFileType;
        block.m_nDataFlags = n == nFrom ? nFirstFlags : 0;
        block.m_nSeqId = n;
        const size_t nAt = static_cast<size_t>(n) * kReplicationSendBlock;
        const size_t nPrefix = n == 0 ? sPrefix.size() : 0;
        const size_t nPart = std::min(sData.size() - nAt, static_cast<size_t>(kReplicationSendBlock));
        if (nPrefix > 0)
            std::memcpy(block.m_Data, sPrefix.data(), nPrefix);
        std::memcpy(block.m_Data + nPrefix, sData.data() + nAt, nPart);
        block.m_nDataLength = static_cast<int32_t>(nPrefix + nPart);
        post(pBlock, n + 1 == nBlocks ? kGrpFileDataLast : kGrpFileDataBlock);
    }
}

// GrpComplete; the receiver's error count (error: the answer's error).
inline int64_t ReplicationComplete(Api_Manager& link, CApiError& error)
{
    GrpComplete_Request_Msg request;
    GrpComplete_Response_Msg response;
    response.m_Header.m_nErrorCount = -7;
    link.CallOperation(&request, &response, 0, 0);
    error = response.m_Error;
    return response.m_Header.m_nErrorCount;
}

// A stored file of nSize bytes (a version 23 header named "f.bin", then a
// pattern that nSeed shifts).
inline std::string ReplicationStoredFile(size_t nSize, int nSeed)
{
    std::string s = StoredHeaderBytes(23, 0, nSize, "f.bin");
    s.reserve(nSize);
    for (size_t i = s.size(); i < nSize; ++i)
        s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(nSeed)) % 251));
    return s;
}
