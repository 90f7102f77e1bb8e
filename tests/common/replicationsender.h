// Test support: a scripted sending member of a set's replication, on a
// logged-in group link (Api_Manager of GroupConnectionPool or of a bare
// link): the session's start (GrpReplication 0), directory checks, a
// file's GrpFileData blocks (any range, the first with chosen DataFlags),
// the resume questions and GrpComplete.  The file is application 1,
// directory 4 of the set, as CheckPathTo names it, unless SendBlocksVia is
// given another place.  Also the receiving side it talks to in this
// process: the group's rows, this process as a member of group 815 and its
// own group listener with the replication starter (as a gtest fixture:
// tests/qvsystem/replicationmemberfixture.h).  Used by the replication
// tests and benchmarks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "common/testrsakey.h"
#include "group/groupconnection.h"
#include "group/groupmessages.h"
#include "group/groupreplicationstart.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace replicationsender {

constexpr int32_t kBlock = 32768;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 4;

// The two members of the group on 127.0.0.1 (ids 1 and 2), then the rows of
// the accounts and the clients (the VALUES of customer and of qvbox).
template <class Database>
bool AddGroupAndClients(Database& db, const std::string& sCustomers, const std::string& sClients)
{
    return db.Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.1')") &&
           db.Exec("INSERT INTO customer (account_id, account_num, flag) VALUES " + sCustomers) &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES " + sClients);
}

// This process as member nServerId of group 815, logging in as nLoginId
// with the test key; plain links allowed unless bRefusesPlain.
inline void JoinGroup(COverrideSettings& settings, int64_t nServerId = 1, int64_t nLoginId = 100,
                      bool bRefusesPlain = false)
{
    settings.SetLong(configid::kGroupReplication, 1);
    settings.SetLong(configid::kServerGroupCode, 815);
    settings.SetLong(configid::kReplicationServerId, nServerId);
    settings.SetLong(configid::kServerGroupLoginId, nLoginId);
    settings.SetLong(configid::kGroupRefusesPlain, bRefusesPlain ? 1 : 0);
    settings.SetLong(configid::kAllowUnencrypted, 1);
    SetGroupLinkKey(TestRsaKey().m_Modulus, TestRsaKey().m_Exponent);
}

// This process's own group listener (a CRunningListener of the group
// server) with the test key, answering replication sessions through
// starter; the group port set to it.  Null when it does not start.
template <class Listener>
std::unique_ptr<Listener> StartReceiving(COverrideSettings& settings, IGroupReplicationStarter& starter)
{
    SetGroupReplicationStarter(&starter);
    auto pListener =
        std::make_unique<Listener>(TestRsaKey().m_PrivateKeyDer, [] { return int64_t{9}; }, g_GroupCreator);
    if (!pListener->Start())
        return nullptr;
    settings.SetLong(configid::kGroupPort, pListener->Port());
    return pListener;
}

// The pool's links closed, the listener and the activities ended, the
// starter removed.
template <class Listener>
void EndReceiving(std::unique_ptr<Listener>& pListener, CActivityManager& activities, const char* pszWhy)
{
    GroupConnectionPool().Clear();
    pListener.reset();
    activities.StopAllActivities(5, pszWhy);
    activities.WaitForActivities();
    SetGroupReplicationStarter(nullptr);
}

// A session's header: the account, the client and the set.
inline GrpReplicationReq SessionHeader(int64_t nAccId, const std::string& sAccountNum, int64_t nBoxId,
                                       const std::string& sBoxSnum, int64_t nReqId, const std::string& sSetName)
{
    GrpReplicationReq header;
    header.m_nAccId = nAccId;
    header.m_sAccountNum = sAccountNum;
    header.m_nBoxId = nBoxId;
    header.m_sBoxSnum = sBoxSnum;
    header.m_nReqId = nReqId;
    header.m_sSetName = sSetName;
    return header;
}

// GrpReplication 0 with the request; its answer's error.
inline CApiError StartSession(Api_Manager& link, const GrpReplicationReq& header)
{
    GrpReplication_Request_Msg request;
    request.m_Header = header;
    GrpReplication_Response_Msg response;
    link.CallOperation(&request, &response, 0, 0);
    return response.m_Error;
}

// One GrpCheckDir; the items the receiver asks for.
inline std::vector<GrpCheckDirList> CheckDir(Api_Manager& link, int64_t nApp, int64_t nDir, int64_t nTime,
                                             const std::vector<std::pair<int64_t, int64_t>>& items, CApiError& error,
                                             const char* pszName = nullptr)
{
    GrpCheckDir_Request_Msg request;
    request.m_Header.m_nAppId = nApp;
    request.m_Header.m_nDirId = nDir;
    request.m_Header.m_nDirTime = nTime;
    request.m_Header.m_nDirType = 7;
    if (pszName != nullptr)
        request.m_Header.m_sDirName = pszName;
    else
        request.m_Header.m_sDirName = nApp == 0 ? "Docs" : "d";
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

// The root, application 1 and directory 4 checked, the directory listing
// the files given; the items the receiver asks for in the directory.
inline std::vector<GrpCheckDirList> CheckPathTo(Api_Manager& link,
                                                const std::vector<std::pair<int64_t, int64_t>>& files,
                                                CApiError& error)
{
    CheckDir(link, 0, 0, 1000, {{kApp, 0}}, error);
    CheckDir(link, kApp, 0, 900, {{kDir, 0}}, error);
    return CheckDir(link, kApp, kDir, 800, files, error);
}

// Where a transfer's blocks go inside the set, and the transfer's file kind.
struct SendFile {
    int64_t nAppId = kApp;
    int64_t nDirId = kDir;
    int64_t nFileId = 0;
    int64_t nGenId = 0;
    int64_t nFileType = 1;
};

// Hands the blocks nFrom.. of a file to post(message, operation), which
// takes the message (Api_Manager::PostRequest, CGroupConnection::
// PostWhenReady): up to nTo (exclusive; -1: the whole file), the file's
// last block with operation 2.  The first block sent carries nFirstFlags;
// sPrefix goes in front of block 0's data.
template <class Post>
void SendBlocksVia(Post&& post, const SendFile& file, const std::string& sData, int64_t nFrom, int64_t nTo,
                   int64_t nFirstFlags = 0, const std::string& sPrefix = "")
{
    const int64_t nBlocks = static_cast<int64_t>((sData.size() + kBlock - 1) / kBlock);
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
        const size_t nAt = static_cast<size_t>(n) * kBlock;
        const size_t nPrefix = n == 0 ? sPrefix.size() : 0;
        const size_t nPart = std::min(sData.size() - nAt, static_cast<size_t>(kBlock));
        if (nPrefix > 0)
            std::memcpy(block.m_Data, sPrefix.data(), nPrefix);
        std::memcpy(block.m_Data + nPrefix, sData.data() + nAt, nPart);
        block.m_nDataLength = static_cast<int32_t>(nPrefix + nPart);
        post(pBlock, n + 1 == nBlocks ? kGrpFileDataLast : kGrpFileDataBlock);
    }
}

// Posts the blocks nFrom.. of file nFile, generation nGen of directory 4 on
// the link (SendBlocksVia with Api_Manager::PostRequest).
inline void SendBlocks(Api_Manager& link, int64_t nFile, int64_t nGen, const std::string& sData, int64_t nFrom,
                       int64_t nTo, int64_t nFirstFlags = 0, int64_t nType = 1, const std::string& sPrefix = "")
{
    SendFile file;
    file.nFileId = nFile;
    file.nGenId = nGen;
    file.nFileType = nType;
    SendBlocksVia([&link](GrpFileData_Request_Msg* pBlock, int nOperation) { link.PostRequest(pBlock, nOperation, 0); },
                  file, sData, nFrom, nTo, nFirstFlags, sPrefix);
}

// GrpComplete; the receiver's error count (-7 when it did not answer),
// error the answer's error.
inline int64_t Complete(Api_Manager& link, CApiError& error)
{
    GrpComplete_Request_Msg request;
    GrpComplete_Response_Msg response;
    response.m_Header.m_nErrorCount = -7;
    link.CallOperation(&request, &response, 0, 0);
    error = response.m_Error;
    return response.m_Header.m_nErrorCount;
}

// The same, the answer expected without an error.
inline int64_t Complete(Api_Manager& link)
{
    CApiError error;
    const int64_t nErrors = Complete(link, error);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    return nErrors;
}

// The files the receiver holds a resume row of.
inline std::vector<GrpResumeListList> ResumeList(Api_Manager& link, CApiError& error)
{
    GrpResumeList_Request_Msg request;
    GrpResumeList_Response_Msg response;
    link.CallOperation(&request, &response, 0, 0);
    error = response.m_Error;
    return std::vector<GrpResumeListList>(response.m_Items.begin(), response.m_Items.end());
}

// The resume state of one file of directory 4.
inline GrpResumeInfoResp ResumeInfo(Api_Manager& link, int64_t nFile, int64_t nGen, CApiError& error)
{
    GrpResumeInfo_Request_Msg request;
    request.m_Header.m_nAppId = kApp;
    request.m_Header.m_nDirId = kDir;
    request.m_Header.m_nFileId = nFile;
    request.m_Header.m_nGenId = nGen;
    GrpResumeInfo_Response_Msg response;
    response.m_Header.m_nResumable = -1;
    link.CallOperation(&request, &response, 0, 0);
    error = response.m_Error;
    return response.m_Header;
}

// A stored file of nSize bytes (a version 23 header named "f.bin", then
// bytes of the seed).
inline std::string StoredFile(size_t nSize, int nSeed)
{
    std::string s = StoredHeaderBytes(23, 0, nSize, "f.bin");
    for (size_t i = s.size(); i < nSize; ++i)
        s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(nSeed)) % 251));
    return s;
}

}  // namespace replicationsender
