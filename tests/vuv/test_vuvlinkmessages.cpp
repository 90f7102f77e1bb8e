// The standby-VM messages over the real link (vuv/vuvlink.h) to the test
// standby-VM server on loopback (common/vuvserver/): each answered message
// with its default or scripted answer, the posted ones (file data, changed
// blocks, upgrade chunks, Hyper-V blocks) and the configuration chunks
// joined equal on the far side, MessageStatus, the classification the link
// applies before sending, and the ciphers the server may choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/encryptionbuffer.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/transportrecords.h"
#include "ombrixapi/vuv/vuvconfigmessages.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "ombrixapi/vuv/vuvmessageset.h"
#include "process/apiservermanager.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvlinkmessages {
namespace {

class VuvLinkMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Server.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
    }
    void TearDown() override
    {
        m_Link.Close();
        SetVuvServerPublicKey({}, {});
        SetVUVVersionTextSource(nullptr);
    }
    void Connect()
    {
        CApiError error;
        ASSERT_TRUE(m_Link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
    }

    CTestVuvServer m_Server;
    VUVConnection m_Link;
};

}  // namespace

TEST_F(VuvLinkMessages, AnsweredMessagesCarryTheServersDefaultAndScriptedAnswers)
{
    m_Server.SetVersion(-13, 2, 0, 1);
    m_Server.SetESXLogin(3, "login refused");
    m_Server.SetAnswerOf<VUVPower_Response_Msg>(5282, kVUVPowerOpDelete, [](VUVPower_Response_Msg& answer) {
        answer.m_Header.m_lStatus = 12;
        answer.m_Header.m_sMessage = "machine busy";
    });
    m_Server.SetAnswerOf<VUVMachine_Response_Msg>(5244, kVUVMachineOpOpen, [](VUVMachine_Response_Msg& answer) {
        answer.m_Items.emplace_back().m_sName = "RVDR_web_2026-12-31-2300M";
    });
    Connect();

    VUVVersion_Request_Msg version;
    version.m_Items.push_back({14, 1, 0, 2});
    version.m_Items.push_back({13, 2, 0, 0});
    VUVVersion_Response_Msg versionAnswer;
    ASSERT_TRUE(m_Link.SendRequest(version, versionAnswer, 0)) << versionAnswer.m_Error.m_sText;
    ASSERT_EQ(versionAnswer.m_Items.size(), 1u);
    EXPECT_EQ(versionAnswer.m_Items[0].m_nMajor, -13);
    EXPECT_EQ(versionAnswer.m_Items[0].m_nBuild, 1);

    VUVMachine_Request_Msg open;
    open.m_Header.m_sEsxAddress = "esx1";
    open.m_Header.m_sEsxUser = "root";
    CApiError error;
    ASSERT_TRUE(SetVUVEsxPassword(open.m_Header.m_szEsxPassword, std::string(32, 'q'), error));
    open.m_Header.SetClientKey(8, std::string(32, 'c'));
    open.m_Header.m_sMachineName = "RVDR_web";
    VUVMachine_Response_Msg openAnswer;
    ASSERT_TRUE(m_Link.SendRequest(open, openAnswer, kVUVMachineOpOpen)) << openAnswer.m_Error.m_sText;
    EXPECT_EQ(openAnswer.m_Header.m_lMachineId, CTestVuvServer::kMachineHandle);
    ASSERT_EQ(openAnswer.m_Items.size(), 1u);
    EXPECT_EQ(openAnswer.m_Items[0].m_sName, "RVDR_web_2026-12-31-2300M");

    // Create with two disks; Close answers their change ids.
    VUVMachine_Request_Msg create;
    create.m_Header.m_lMachineId = openAnswer.m_Header.m_lMachineId;
    create.m_Header.m_lDiskCount = 2;
    for (int64_t nKey : {2000, 2001}) {
        VUVMachineList& disk = create.m_Items.emplace_back();
        disk.m_sName = "datastore1";
        disk.m_lKey = nKey;
    }
    VUVMachine_Response_Msg createAnswer;
    ASSERT_TRUE(m_Link.SendRequest(create, createAnswer, kVUVMachineOpCreate));
    VUVMachine_Request_Msg close;
    close.m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
    VUVMachine_Response_Msg closeAnswer;
    ASSERT_TRUE(m_Link.SendRequest(close, closeAnswer, kVUVMachineOpClose));
    ASSERT_EQ(closeAnswer.m_Items.size(), 2u);
    EXPECT_EQ(closeAnswer.m_Items[1].m_sName, "change-2001");
    EXPECT_EQ(closeAnswer.m_Items[1].m_lKey, 2001);

    VUVDisk_Request_Msg progress;
    progress.m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
    progress.m_Header.m_sFileName = "config.txt";
    progress.m_Header.m_lDiskKey = kVUVConfigFileDiskKey;
    VUVDisk_Response_Msg progressAnswer;
    ASSERT_TRUE(m_Link.SendRequest(progress, progressAnswer, kVUVDiskOpOpenProgress));
    EXPECT_EQ(progressAnswer.m_Header.m_lState, 1);

    VDRESXInfo_Request_Msg listing;
    listing.m_Header.m_sEsxAddress = "esx1";
    listing.m_Header.m_lNumber = 1;
    VDRESXInfo_Response_Msg listingAnswer;
    ASSERT_TRUE(m_Link.SendRequest(listing, listingAnswer, 1));
    ASSERT_EQ(listingAnswer.m_Items.size(), CTestVuvServer::EsxInventory().size());
    EXPECT_EQ(listingAnswer.m_Items[0].m_sName, CTestVuvServer::EsxInventory()[0].sName);
    VDRESXInfo_Request_Msg login;
    VDRESXInfo_Response_Msg loginAnswer;
    ASSERT_TRUE(m_Link.SendRequest(login, loginAnswer, kVDRESXInfoOpLoginTest));
    EXPECT_EQ(loginAnswer.m_Header.m_lStatus, 3);
    EXPECT_EQ(loginAnswer.m_Header.m_sMessage, "login refused");
    EXPECT_TRUE(loginAnswer.m_Items.empty());

    VUVPower_Request_Msg power;
    power.m_Header.m_sMachineName = "RVDR_web";
    VUVPower_Response_Msg powerAnswer;
    ASSERT_TRUE(m_Link.SendRequest(power, powerAnswer, kVUVPowerOpDelete));
    EXPECT_EQ(powerAnswer.m_Header.m_lStatus, 12);
    EXPECT_EQ(powerAnswer.m_Header.m_sMessage, "machine busy");

    VUVHyperVMachine_Request_Msg powerOn;
    SetVUVHostPassword(powerOn.m_Header.m_szHostPassword, std::string(150, 'h'));
    VUVHyperVMachine_Response_Msg powerOnAnswer;
    ASSERT_TRUE(m_Link.SendRequest(powerOn, powerOnAnswer, kVUVHyperVMachineOpPowerOn));
    EXPECT_EQ(powerOnAnswer.m_Header.m_lJobId, CTestVuvServer::kHyperVJobId);
    VUVHyperVMachine_Request_Msg status;
    status.m_Header.m_lJobId = powerOnAnswer.m_Header.m_lJobId;
    status.m_Header.m_lOptions = 1;
    VUVHyperVMachine_Response_Msg statusAnswer;
    ASSERT_TRUE(m_Link.SendRequest(status, statusAnswer, kVUVHyperVMachineOpStatus));
    EXPECT_EQ(statusAnswer.m_Header.m_lJobState, 1);

    // What the server saw: the fields in their places, the ESX password
    // whole, the Hyper-V one cut to 128 bytes.
    const std::vector<CTestVuvServer::Request> machines = m_Server.RequestsOf(5244);
    ASSERT_EQ(machines.size(), 3u);
    EXPECT_EQ(machines[0].nOperation, kVUVMachineOpOpen);
    EXPECT_EQ(machines[0].sAddr, "esx1");
    EXPECT_EQ(machines[0].sPassword, std::string(32, 'q'));
    EXPECT_EQ(machines[0].sName, "RVDR_web");
    const auto* pOpen = dynamic_cast<const VUVMachine_Request_Msg*>(machines[0].pMessage.get());
    ASSERT_NE(pOpen, nullptr);
    EXPECT_EQ(pOpen->m_Header.m_nClientKeyType, 8);
    EXPECT_EQ(std::string(pOpen->m_Header.m_szClientKey, 32), std::string(32, 'c'));
    const std::vector<CTestVuvServer::Request> hyperV = m_Server.RequestsOf(5580);
    ASSERT_EQ(hyperV.size(), 2u);
    EXPECT_EQ(hyperV[0].sPassword, std::string(128, 'h'));
    EXPECT_EQ(hyperV[1].nArgument, 1);
}

// Power answers by machine name and operation, recorded in the order they
// came; a folder given its machines lists them, any other folder the fixed
// inventory.
TEST_F(VuvLinkMessages, PowerAnswersAndFolderListingsFollowWhatTheServerWasGiven)
{
    m_Server.SetPowerAnswer("RVDR_db", kVUVPowerOpPowerOn, 3, "no such machine");
    m_Server.SetPowerAnswer("RVDR_web", kVUVPowerOpDelete, 5, "locked");
    m_Server.SetFolderMachines("vm/linux", {{10, "web01", 0}, {10, "db01", 0}});
    Connect();

    const struct {
        const char* pszName;
        int32_t nOperation;
        int64_t nStatus;
        const char* pszMessage;
    } kPower[] = {{"RVDR_web", kVUVPowerOpPowerOn, 0, ""},
                  {"RVDR_db", kVUVPowerOpPowerOn, 3, "no such machine"},
                  {"RVDR_app", kVUVPowerOpPowerOn, 0, ""},
                  {"RVDR_web", kVUVPowerOpDelete, 5, "locked"},
                  {"RVDR_db", kVUVPowerOpDelete, 0, ""}};
    for (const auto& c : kPower) {
        VUVPower_Request_Msg power;
        power.m_Header.m_sMachineName = c.pszName;
        VUVPower_Response_Msg answer;
        ASSERT_TRUE(m_Link.SendRequest(power, answer, c.nOperation));
        EXPECT_EQ(answer.m_Header.m_lStatus, c.nStatus) << c.pszName << " " << c.nOperation;
        EXPECT_EQ(answer.m_Header.m_sMessage, c.pszMessage);
    }
    EXPECT_EQ(m_Server.PowerRequests(kVUVPowerOpPowerOn),
              (std::vector<std::string>{"RVDR_web", "RVDR_db", "RVDR_app"}));
    EXPECT_EQ(m_Server.PowerRequests(kVUVPowerOpDelete), (std::vector<std::string>{"RVDR_web", "RVDR_db"}));

    const struct {
        const char* pszFolder;
        std::vector<std::string> names;
    } kFolders[] = {{"vm/linux", {"web01", "db01"}}, {"vm/other", {}}};
    for (const auto& c : kFolders) {
        VDRESXInfo_Request_Msg listing;
        listing.m_Header.m_sPath = c.pszFolder;
        VDRESXInfo_Response_Msg answer;
        ASSERT_TRUE(m_Link.SendRequest(listing, answer, 5));
        std::vector<std::string> names;
        for (const VDRESXInfoList& item : answer.m_Items)
            names.push_back(item.m_sName);
        std::vector<std::string> expected = c.names;
        if (expected.empty())
            for (const CTestVuvServer::Entry& entry : CTestVuvServer::EsxInventory())
                expected.push_back(entry.sName);
        EXPECT_EQ(names, expected) << c.pszFolder;
    }
}

TEST_F(VuvLinkMessages, PostedFileDataAndChangedBlocksArriveWholeInTheOrderPosted)
{
    Connect();
    const Bytes file = Pattern(3 * kVUVFileDataMax + 100, 11);
    for (size_t nAt = 0; nAt < file.size(); nAt += kVUVFileDataMax) {
        auto pChunk = std::make_unique<VUVFile_Request_Msg>();
        pChunk->m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
        pChunk->m_Header.m_lDiskKey = 2000;
        const size_t n = std::min(kVUVFileDataMax, file.size() - nAt);
        memcpy(pChunk->m_Header.m_bufData, file.data() + nAt, n);
        pChunk->m_Header.m_nDataLen = static_cast<int32_t>(n);
        m_Link.PostRequest(std::move(pChunk), kVUVFileOpData);
    }
    // Changed blocks of indexes 105 to 107 of a disk whose first block is 100.
    for (int64_t nIndex = 105; nIndex <= 107; ++nIndex) {
        auto pBlock = std::make_unique<VUVFile_Request_Msg>();
        pBlock->m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
        pBlock->m_Header.m_lDiskKey = 2001;
        pBlock->m_Header.m_lBlockIndex = nIndex;
        const Bytes data = Pattern(static_cast<size_t>(nIndex), 3);
        CApiError error;
        ASSERT_TRUE(SetVUVChangedBlock(pBlock->m_Header, {2, 3, 0, static_cast<uint64_t>(nIndex - 100)}, data.data(),
                                       data.size(), error));
        m_Link.PostRequest(std::move(pBlock), kVUVFileOpChangedBlock);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_Server.FileDataChunks(CTestVuvServer::kMachineHandle, 2000) == 4 &&
                                       m_Server.ChangedBlocks().size() == 3; }));
    EXPECT_EQ(m_Server.FileData(CTestVuvServer::kMachineHandle, 2000), file);
    const std::vector<CTestVuvServer::ChangedBlock> blocks = m_Server.ChangedBlocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(blocks[i].bWellFormed);
        EXPECT_EQ(blocks[i].nBlockIndex, static_cast<int64_t>(105 + i));
        EXPECT_EQ(blocks[i].header.nKind, 2);
        EXPECT_EQ(blocks[i].header.nKeyType, 3);
        EXPECT_EQ(blocks[i].header.nOrdinal, 5 + i);
        EXPECT_EQ(blocks[i].data, Pattern(105 + i, 3));
    }
    // Status counts the bytes the server took for the disk.
    VUVDisk_Request_Msg question;
    question.m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
    question.m_Header.m_lDiskKey = 2000;
    VUVDisk_Response_Msg answer;
    ASSERT_TRUE(m_Link.SendRequest(question, answer, kVUVDiskOpStatus));
    EXPECT_EQ(answer.m_Header.m_dBytesDone, static_cast<double>(file.size()));
    // None of the posted requests was answered.
    EXPECT_EQ(m_Server.RequestCount(5242), 7u);
    EXPECT_EQ(m_Server.FileDataBytes(), file.size() + 3 * 14 + 105 + 106 + 107);

    // Counted only: the chunks and their bytes, no data.
    m_Server.SetKeepFileData(false);
    auto pChunk = std::make_unique<VUVFile_Request_Msg>();
    pChunk->m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
    pChunk->m_Header.m_lDiskKey = 2002;
    pChunk->m_Header.m_nDataLen = 1000;
    m_Link.PostRequest(std::move(pChunk), kVUVFileOpData);
    ASSERT_TRUE(WaitUntil([&] { return m_Server.FileDataChunks(CTestVuvServer::kMachineHandle, 2002) == 1; }));
    EXPECT_TRUE(m_Server.FileData(CTestVuvServer::kMachineHandle, 2002).empty());
    EXPECT_EQ(m_Server.FileDataBytes(), file.size() + 3 * 14 + 105 + 106 + 107 + 1000);
}

TEST_F(VuvLinkMessages, AnUpgradePackageIsPostedInChunksAndJoinedEqual)
{
    Connect();
    const Bytes package = Pattern(2 * kVUVUpgradeChunkMax + 1, 5);
    const std::vector<VUVUpgradeStep> steps = VUVUpgradeSteps(package.size());
    for (const VUVUpgradeStep& step : steps) {
        auto pRequest = std::make_unique<VUVUpgrade_Request_Msg>();
        pRequest->m_Header.m_nPackageKind = 2;
        if (step.nBytes > 0) {
            VUVUpgradeList& chunk = pRequest->m_Items.emplace_back();
            memcpy(chunk.m_bufData, package.data() + step.nOffset, step.nBytes);
            chunk.m_nDataLen = static_cast<int32_t>(step.nBytes);
        }
        m_Link.PostRequest(std::move(pRequest), step.nOperation);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_Server.Upgrade().bEnded; }));
    const CTestVuvServer::UpgradeTransfer transfer = m_Server.Upgrade();
    EXPECT_EQ(transfer.operations, (std::vector<int32_t>{1, 0, 2}));
    EXPECT_EQ(transfer.chunkBytes, (std::vector<size_t>{65536, 65536, 1}));
    EXPECT_EQ(transfer.nPackageKind, 2);
    EXPECT_EQ(transfer.package, package);
}

TEST_F(VuvLinkMessages, HyperVBlocksAndTheConfigurationTextAreJoinedEqual)
{
    Connect();
    VUVHyperVDisk_Request_Msg open;
    open.m_Header.m_sDiskPath = "D:\\VMs\\web\\data\\disk0.vhdx";
    open.m_Header.m_nClientKeyType = 8;
    open.m_Header.m_sClientKey = std::string(32, 'k');
    VUVHyperVDisk_Response_Msg opened;
    ASSERT_TRUE(m_Link.SendRequest(open, opened, kVUVHyperVDiskOpOpen));
    const int64_t nHandle = opened.m_Header.m_lDiskHandle;
    EXPECT_EQ(nHandle, CTestVuvServer::kFirstHyperVDiskHandle);

    // 40 blocks: a request of 32 items, then one of 8 with the last block.
    const Bytes disk = Pattern(39 * 4096 + 100, 9);
    int64_t nBlock = 1;
    for (size_t nAt = 0; nAt < disk.size();) {
        auto pRequest = std::make_unique<VUVHyperVDisk_Request_Msg>();
        pRequest->m_Header.m_lDiskHandle = nHandle;
        while (pRequest->m_Items.size() < 32 && nAt < disk.size()) {
            VUVHyperVDiskList& block = pRequest->m_Items.emplace_back();
            const size_t n = std::min<size_t>(4096, disk.size() - nAt);
            memcpy(block.m_bufData, disk.data() + nAt, n);
            block.m_nDataLen = static_cast<int32_t>(n);
            block.m_lBlockNo = nBlock++;
            nAt += n;
            block.m_nLastBlock = nAt == disk.size() ? 1 : 0;
        }
        m_Link.PostRequest(std::move(pRequest), kVUVHyperVDiskOpData);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_Server.HyperVDiskData(nHandle).size() == disk.size(); }));
    EXPECT_EQ(m_Server.HyperVDiskData(nHandle), disk);
    VUVHyperVDisk_Request_Msg queue;
    queue.m_Header.m_lDiskHandle = nHandle;
    VUVHyperVDisk_Response_Msg queued;
    ASSERT_TRUE(m_Link.SendRequest(queue, queued, kVUVHyperVDiskOpQueue));
    EXPECT_EQ(queued.m_Header.m_lQueued, 0);
    EXPECT_EQ(queued.m_Header.m_dBytesDone, static_cast<double>(disk.size()));
    const std::vector<CTestVuvServer::Request> seen = m_Server.RequestsOf(5578);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].sPath, "D:\\VMs\\web\\data\\disk0.vhdx");
    EXPECT_EQ(seen[1].nOperation, kVUVHyperVDiskOpData);

    // A configuration of 2,500 bytes with multi-byte characters at the cuts.
    std::string sConfig;
    while (sConfig.size() < 2500)
        sConfig += "name = \"Büro-Server €\"\n";
    VUVMachineConfig_Request_Msg config;
    config.m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
    AppendVUVConfigChunks(config, sConfig);
    EXPECT_GE(config.m_Items.size(), 3u);
    VUVMachineConfig_Response_Msg configAnswer;
    ASSERT_TRUE(m_Link.SendRequest(config, configAnswer, 0)) << configAnswer.m_Error.m_sText;
    EXPECT_EQ(m_Server.MachineConfig(CTestVuvServer::kMachineHandle), sConfig);
}

TEST_F(VuvLinkMessages, MessageStatusAnswersWhatTheServerKnowsAndIsCounted)
{
    m_Server.DenyMessage(5676);
    Connect();
    for (const auto& [nId, nKnown] : {std::pair{5244, 1}, std::pair{5676, 0}, std::pair{5250, 0}}) {
        SCOPED_TRACE(nId);
        MessageStatus_Request_Msg question;
        question.m_Header.m_nMessageId = nId;
        question.m_Header.m_nVersion = 1;
        MessageStatus_Response_Msg answer;
        ASSERT_TRUE(m_Link.SendRequest(question, answer, 0));
        EXPECT_EQ(answer.m_Header.m_nKnown, nKnown);
    }
    EXPECT_EQ(m_Server.RequestCount(5562), 3u);
}

TEST_F(VuvLinkMessages, ATripleOutsideTheSetIsRefusedBeforeAnythingIsSent)
{
    Connect();
    m_Server.ClearRequests();  // the version exchange
    // VUVMachine has no operation 8 and VUVFile no operation 2: the link is
    // not logged in, so the classifier answers "not authorised".
    VUVMachine_Request_Msg machine;
    VUVMachine_Response_Msg machineAnswer;
    EXPECT_FALSE(m_Link.SendRequest(machine, machineAnswer, 8));
    EXPECT_TRUE(HasKey(machineAnswer.m_Error, "QVERR_REQ_NOT_AUTH")) << machineAnswer.m_Error.m_sText;
    m_Link.PostRequest(std::make_unique<VUVFile_Request_Msg>(), 2);
    // A keep-alive behind them is the first request the server sees.
    KeepAlive_Request_Msg ping;
    KeepAlive_Response_Msg pong;
    ASSERT_TRUE(m_Link.SendRequest(ping, pong, 0));
    const std::vector<CTestVuvServer::Request> seen = m_Server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].nId, 10);

    // On a logged-in context the same triples are unknown operations.
    EmptyApiServerManager context(nullptr);
    EXPECT_EQ(g_VUVOperationManager.GetOperationFlags(&context, 5244, 10, 8), -2);
    context.SetLoginEx("vuv", "", "");
    EXPECT_EQ(g_VUVOperationManager.GetOperationFlags(&context, 5244, 10, 8), -1);
    EXPECT_EQ(g_VUVOperationManager.GetOperationFlags(&context, 5244, 10, 3), 15);
    EXPECT_EQ(g_VUVOperationManager.GetOperationFlags(nullptr, 5248, 1, 0), 10);
}

TEST_F(VuvLinkMessages, TheLinkAnswersTheServersKeepAliveAndMessageStatusOnly)
{
    Connect();
    // The server lists the connection once the handshake is through on its
    // side, which a first request of the link makes sure of.
    KeepAlive_Request_Msg first;
    KeepAlive_Response_Msg firstAnswer;
    ASSERT_TRUE(m_Link.SendRequest(first, firstAnswer, 0));
    ASSERT_TRUE(WaitUntil([&] { return m_Server.GetConnectionCount() == 1; }));
    KeepAlive_Request_Msg ping;
    KeepAlive_Response_Msg pong;
    EXPECT_TRUE(m_Server.CallLink(ping, pong, 0)) << pong.m_Error.m_sText;
    // The link has no server context: it knows no message to build.
    MessageStatus_Request_Msg question;
    question.m_Header.m_nMessageId = 5244;
    question.m_Header.m_nVersion = 10;
    MessageStatus_Response_Msg answer;
    EXPECT_TRUE(m_Server.CallLink(question, answer, 0)) << answer.m_Error.m_sText;
    EXPECT_EQ(answer.m_Header.m_nKnown, 0);
    // A message of the set that only this server sends is refused.
    VUVMachine_Request_Msg machine;
    VUVMachine_Response_Msg refused;
    EXPECT_FALSE(m_Server.CallLink(machine, refused, kVUVMachineOpOpen));
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_OPERATION_UNKNOWN")) << refused.m_Error.m_sText;
    // The link is still there.
    KeepAlive_Request_Msg again;
    KeepAlive_Response_Msg againAnswer;
    EXPECT_TRUE(m_Link.SendRequest(again, againAnswer, 0)) << againAnswer.m_Error.m_sText;
}

TEST_F(VuvLinkMessages, TheServerTakesTheCipherItIsToldToChoose)
{
    for (unsigned nFlags : {unsigned{CHANNEL_ALLOW_MARC4}, unsigned{CHANNEL_ALLOW_SALSA20}}) {
        SCOPED_TRACE(nFlags);
        m_Server.SetCipherFlags(nFlags);
        VUVConnection link;
        CApiError error;
        ASSERT_TRUE(link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
        KeepAlive_Request_Msg ping;
        KeepAlive_Response_Msg pong;
        EXPECT_TRUE(link.SendRequest(ping, pong, 0)) << pong.m_Error.m_sText;
        link.Close();
    }
}

// The link offers no plain channel unless the installation allows it: a
// server that would choose none is refused, and nothing it is sent gets
// an answer; with the switch set the same server is reached.
TEST_F(VuvLinkMessages, AServerChoosingThePlainChannelIsReachedOnlyWhereAllowed)
{
    m_Server.SetCipherFlags(CHANNEL_ALLOW_NONE);
    for (bool bAllowed : {false, true}) {
        SCOPED_TRACE(bAllowed);
        SetVuvPlainLinkAllowed(bAllowed);
        VUVConnection link;
        CApiError error;
        const bool bConnected = link.Connect("127.0.0.1", m_Server.Port(), error);
        KeepAlive_Request_Msg ping;
        KeepAlive_Response_Msg pong;
        EXPECT_EQ(bConnected && link.SendRequest(ping, pong, 0), bAllowed) << pong.m_Error.m_sText;
        link.Close();
    }
    SetVuvPlainLinkAllowed(false);
}

}  // namespace vuvlinkmessages

namespace vuvlinkmessages {

// The disk threads of one machine post through their machine's link at the
// same time: every thread's file data arrives whole and in its order.
TEST_F(VuvLinkMessages, PostsFromEightThreadsOnOneLinkArriveWholePerDisk)
{
    Connect();
    constexpr int kThreads = 8;
    constexpr size_t kChunks = 12;
    std::vector<Bytes> files;
    for (int t = 0; t < kThreads; ++t)
        files.push_back(Pattern(kChunks * 1000 + static_cast<size_t>(t) + 1, static_cast<unsigned>(t + 1)));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, &files] {
            const Bytes& file = files[static_cast<size_t>(t)];
            for (size_t nAt = 0; nAt < file.size(); nAt += 1000) {
                auto pChunk = std::make_unique<VUVFile_Request_Msg>();
                pChunk->m_Header.m_lMachineId = CTestVuvServer::kMachineHandle;
                pChunk->m_Header.m_lDiskKey = 3000 + t;
                const size_t n = std::min<size_t>(1000, file.size() - nAt);
                memcpy(pChunk->m_Header.m_bufData, file.data() + nAt, n);
                pChunk->m_Header.m_nDataLen = static_cast<int32_t>(n);
                m_Link.PostRequest(std::move(pChunk), kVUVFileOpData);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(WaitUntil([&] {
        for (int t = 0; t < kThreads; ++t)
            if (m_Server.FileDataChunks(CTestVuvServer::kMachineHandle, 3000 + t) != kChunks + 1)
                return false;
        return true;
    }));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(m_Server.FileData(CTestVuvServer::kMachineHandle, 3000 + t), files[static_cast<size_t>(t)]) << t;
}

}  // namespace vuvlinkmessages
