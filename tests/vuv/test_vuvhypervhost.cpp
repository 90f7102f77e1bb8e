// The Hyper-V host of the test standby-VM server (common/vuvserver/) over
// the real link: files written by VUVHyperVDisk and put there by the test,
// listed, described and removed by VUVHyperVInfo; the build and power-on
// jobs of VUVHyperVMachine with their progress items, end polls and disk
// lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace vuvhypervhost_test {
namespace {

class VuvHyperVHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Server.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        CApiError error;
        ASSERT_TRUE(m_Link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
    }
    void TearDown() override
    {
        m_Link.Close();
        SetVuvServerPublicKey({}, {});
        SetVUVVersionTextSource(nullptr);
    }
    // Writes a file through open, one data message and close.
    void Write(const std::string& sPath, const std::string& sData)
    {
        VUVHyperVDisk_Request_Msg open;
        open.m_Header.m_sDiskPath = sPath;
        VUVHyperVDisk_Response_Msg opened;
        ASSERT_TRUE(m_Link.SendRequest(open, opened, kVUVHyperVDiskOpOpen));
        auto pData = std::make_unique<VUVHyperVDisk_Request_Msg>();
        pData->m_Header.m_lDiskHandle = opened.m_Header.m_lDiskHandle;
        VUVHyperVDiskList& block = pData->m_Items.emplace_back();
        memcpy(block.m_bufData, sData.data(), sData.size());
        block.m_nDataLen = static_cast<int32_t>(sData.size());
        block.m_lBlockNo = 1;
        block.m_nLastBlock = 1;
        m_Link.PostRequest(std::move(pData), kVUVHyperVDiskOpData);
        VUVHyperVDisk_Request_Msg close;
        close.m_Header.m_lDiskHandle = opened.m_Header.m_lDiskHandle;
        VUVHyperVDisk_Response_Msg closed;
        ASSERT_TRUE(m_Link.SendRequest(close, closed, kVUVHyperVDiskOpClose));
    }
    // "kind name value" per entry of a VUVHyperVInfo answer.
    std::vector<std::string> Ask(int32_t nOperation, const std::string& sPath)
    {
        VUVHyperVInfo_Request_Msg request;
        request.m_Header.m_sPath = sPath;
        VUVHyperVInfo_Response_Msg response;
        EXPECT_TRUE(m_Link.SendRequest(request, response, nOperation)) << response.m_Error.m_sText;
        std::vector<std::string> entries;
        for (const VUVHyperVInfoList& item : response.m_Items)
            entries.push_back(std::to_string(item.m_lKind) + " " + item.m_sName + " " +
                              std::to_string(static_cast<int64_t>(item.m_dValue)));
        return entries;
    }

    CTestVuvServer m_Server;
    VUVConnection m_Link;
};

}  // namespace

TEST_F(VuvHyperVHost, FilesAreListedDescribedAndRemovedByFolder)
{
    Write("D:\\VMs\\web\\disk0.vhdx", std::string(1000, 'a'));
    Write("D:\\VMs\\web\\Snapshots\\s1.avhdx", std::string(10, 'b'));
    m_Server.SetHyperVHostFile("D:\\VMs\\web\\config.xml", 77, 1700000001, 1700000002);
    m_Server.SetHyperVHostFile("D:\\VMs\\webserver\\other.vhdx", 5, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_Server.HyperVFile("D:\\VMs\\web\\disk0.vhdx").size() == 1000; }));

    EXPECT_EQ(Ask(2, "D:\\VMs\\web"),
              (std::vector<std::string>{"17 Snapshots 0", "19 config.xml 77", "19 disk0.vhdx 1000"}));
    EXPECT_EQ(Ask(5, "D:\\VMs\\web\\config.xml"),
              (std::vector<std::string>{"5 size 77", "6 created 1700000001", "7 modified 1700000002"}));
    EXPECT_EQ(Ask(5, "D:\\VMs\\web\\disk0.vhdx"),
              (std::vector<std::string>{"5 size 1000", "6 created 0", "7 modified 0"}));
    // A folder or file the host holds nothing of: the fixed answers.
    EXPECT_EQ(Ask(2, "E:\\Empty").size(), CTestVuvServer::HyperVFolder().size());
    EXPECT_EQ(Ask(5, "E:\\none.vhdx").front(), "5 size 4294967296");

    // Removal takes the folder and what lies below it, not a folder whose
    // name merely starts alike.
    Ask(1, "D:\\VMs\\web");
    EXPECT_EQ(m_Server.HyperVRemovedFolders(), std::vector<std::string>{"D:\\VMs\\web"});
    EXPECT_EQ(Ask(5, "D:\\VMs\\web\\config.xml").front(), "5 size 4294967296");
    EXPECT_EQ(Ask(2, "D:\\VMs"), (std::vector<std::string>{"17 webserver 0"}));
    EXPECT_EQ(m_Server.HyperVWrittenPaths(),
              (std::vector<std::string>{"D:\\VMs\\web\\disk0.vhdx", "D:\\VMs\\web\\Snapshots\\s1.avhdx"}));
    EXPECT_EQ(m_Server.HyperVMostConcurrent(), 1u);

    // Without keeping data a transfer is only counted: the file has its
    // size, no bytes.
    m_Server.SetKeepFileData(false);
    const uint64_t nBefore = m_Server.FileDataBytes();
    Write("D:\\VMs\\big.vhdx", std::string(5000, 'z'));
    ASSERT_TRUE(WaitUntil([&] { return m_Server.FileDataBytes() == nBefore + 5000; }));
    EXPECT_TRUE(m_Server.HyperVFile("D:\\VMs\\big.vhdx").empty());
    EXPECT_EQ(Ask(5, "D:\\VMs\\big.vhdx").front(), "5 size 5000");
}

TEST_F(VuvHyperVHost, BuildAndPowerOnJobsReportProgressAndEnd)
{
    m_Server.SetHyperVJobProgress({{4001, "Importing machine", 0}, {4002, "Disk slow", 0x200},
                                   {4003, "Checkpoint lost", 0x300}},
                                  3);
    VUVHyperVMachine_Request_Msg job;
    job.m_Header.m_sMachineDir = "D:\\Standby\\web";
    VUVHyperVMachineList& file = job.m_Items.emplace_back();
    file.m_lFileId = 12;
    file.m_sDiskName = "C:\\VMs\\web\\disk0.vhdx";
    file.m_sPath = "D:\\Standby\\web\\disk0.vhdx";
    VUVHyperVMachine_Response_Msg answer;
    ASSERT_TRUE(m_Link.SendRequest(job, answer, kVUVHyperVMachineOpPrepare));
    // Before the job ends the disk list echoes the request.
    VUVHyperVMachine_Request_Msg disks;
    disks.m_Header.m_sMachineDir = "D:\\Standby\\web";
    ASSERT_TRUE(m_Link.SendRequest(disks, answer, kVUVHyperVMachineOpDiskState));
    EXPECT_EQ(answer.m_Items.size(), 0u);
    ASSERT_TRUE(m_Link.SendRequest(job, answer, kVUVHyperVMachineOpRestore));
    const int64_t nJob = answer.m_Header.m_lJobId;
    EXPECT_EQ(nJob, CTestVuvServer::kHyperVJobId);
    job.m_Header.m_lJobId = nJob;
    std::vector<int64_t> states;
    size_t nItems = 0;
    for (int i = 0; i < 4; ++i) {
        VUVHyperVMachine_Response_Msg status;
        ASSERT_TRUE(m_Link.SendRequest(job, status, kVUVHyperVMachineOpStatus));
        states.push_back(status.m_Header.m_lJobState);
        if (i == 0) {
            ASSERT_EQ(status.m_Items.size(), 3u);
            EXPECT_EQ(status.m_Items[1].m_dMessageNumber, 4002);
            EXPECT_EQ(status.m_Items[1].m_sPath, "Disk slow");
            EXPECT_EQ(status.m_Items[2].m_lKey, 0x300);
        }
        nItems += status.m_Items.size();
    }
    EXPECT_EQ(states, (std::vector<int64_t>{0, 0, 1, 1}));
    EXPECT_EQ(nItems, 3u);
    // After the job: the files it was given as the machine's disks.
    VUVHyperVMachine_Response_Msg built;
    ASSERT_TRUE(m_Link.SendRequest(disks, built, kVUVHyperVMachineOpDiskState));
    ASSERT_EQ(built.m_Items.size(), 1u);
    EXPECT_EQ(built.m_Items[0].m_lFileId, 12);
    // Scripted disks win.
    VUVHyperVMachineList scripted;
    scripted.m_lFileId = 99;
    m_Server.SetHyperVMachineDisks("D:\\Standby\\web", {scripted});
    ASSERT_TRUE(m_Link.SendRequest(disks, built, kVUVHyperVMachineOpDiskState));
    ASSERT_EQ(built.m_Items.size(), 1u);
    EXPECT_EQ(built.m_Items[0].m_lFileId, 99);

    // Power-on: on from the second poll; never with -1.
    for (int nOnPoll : {2, -1}) {
        SCOPED_TRACE(nOnPoll);
        m_Server.SetHyperVPowerPolls(nOnPoll);
        VUVHyperVMachine_Request_Msg power;
        power.m_Header.m_sMachineKey = "web";
        VUVHyperVMachine_Response_Msg started;
        ASSERT_TRUE(m_Link.SendRequest(power, started, kVUVHyperVMachineOpPowerOn));
        EXPECT_NE(started.m_Header.m_lJobId, nJob);
        power.m_Header.m_lJobId = started.m_Header.m_lJobId;
        std::vector<int64_t> powered;
        for (int i = 0; i < 3; ++i) {
            VUVHyperVMachine_Response_Msg status;
            ASSERT_TRUE(m_Link.SendRequest(power, status, kVUVHyperVMachineOpStatus));
            powered.push_back(status.m_Header.m_lJobState);
        }
        const std::vector<int64_t> expected =
            nOnPoll == 2 ? std::vector<int64_t>{0, 1, 1} : std::vector<int64_t>{0, 0, 0};
        EXPECT_EQ(powered, expected);
    }
}

}  // namespace vuvhypervhost_test
