// The Hyper-V machine's requests to the standby-VM server over the real
// link to the test server on loopback: the listing of the machine's
// temporary directory and the removal of its older time-stamped folders
// only, and the disk list the change check compares.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervdiskrows.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "common/vuvserver/testvuvserver.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/vuvinventorymessages.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace hypervhost_test {

// Checks what the Hyper-V code sends to the standby-VM server and what it makes of the answers.
// Both tests script the server's answer for a message number and operation, call the code under
// test through the connected link, then read the recorded requests back from the server. The
// server must be started before the link connects, since the port comes from it. The machine
// filled in by the fixture supplies the host address, login and folder that the requests must
// carry.
class HyperVHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The time zone decides the folder name made from a time: 1700000000 is 20231114-221320
        // only in UTC. tzset() makes the C library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(m_Server.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        CApiError error;
        ASSERT_TRUE(m_Link.Connect("127.0.0.1", m_Server.Port(), error)) << error.m_sText;
        // The display name in the parentheses names the folder, so the requests below expect
        // D:\Standby\Web01 and not the full machine name.
        m_Machine.m_sName = "hv01 (Web01)";
        m_Machine.m_sFolder = "D:\\Standby";
        m_Machine.m_sHostAddress = "hv01";
        m_Machine.m_sHostUser = "Administrator";
        m_Machine.SetHostPassword("host-secret");
    }
    void TearDown() override
    {
        m_Link.Close();
        // The key and the version text source are set through free functions and outlive the
        // fixture object, so they are reset here for the tests that follow.
        SetVuvServerPublicKey({}, {});
        SetVUVVersionTextSource(nullptr);
    }

    CTestVuvServer m_Server;
    VUVConnection m_Link;
    CHyperVVirtualMachine m_Machine;
};

TEST_F(HyperVHostTest, OnlyOlderTimeStampedTemporaryFoldersAreRemoved)
{
    // Operation 2 is the listing. Of the seven names two qualify: 20231113-080000 and
    // 20220101-000000. 20231114-221320 is the run's own stamp, 20231115-000000 is newer, and the
    // other three are not time stamps.
    m_Server.SetAnswerOf<VUVHyperVInfo_Response_Msg>(5566, 2, [](VUVHyperVInfo_Response_Msg& answer) {
        answer.m_Items.clear();
        for (const char* pszName : {"20231113-080000", "20231114-221320", "20231115-000000", "backup",
                                    "2023111a-080000", "..", "20220101-000000"}) {
            VUVHyperVInfoList item;
            item.m_lKind = 17;
            item.m_sName = pszName;
            answer.m_Items.push_back(item);
        }
        answer.m_Error = CApiError();
    });
    // Operation 1 is the removal of one folder. The error is cleared so that both removals succeed
    // and are counted.
    m_Server.SetAnswerOf<VUVHyperVInfo_Response_Msg>(5566, 1, [](VUVHyperVInfo_Response_Msg& answer) {
        answer.m_Error = CApiError();
    });
    CHyperVBackupSet set(5, 12, 3, &g_sPathManager);
    CHyperVMachineFiles files(set, m_Machine, 1700000000);  // 20231114-221320 UTC
    EXPECT_EQ(files.RemoveOldTempFolders(m_Link), 2u);

    const std::vector<CTestVuvServer::Request> requests = m_Server.RequestsOf(5566);
    // One listing and two removals, in the order of the listing. A request for a kept folder would
    // raise this count even if the returned number were right.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].nOperation, 2);
    EXPECT_EQ(requests[0].sPath, "D:\\Standby\\Web01\\temp");
    EXPECT_EQ(requests[0].sAddr, "hv01");
    EXPECT_EQ(requests[0].sUsername, "Administrator");
    EXPECT_EQ(requests[0].sPassword, "host-secret");
    EXPECT_EQ(requests[0].nArgument, 0);
    EXPECT_EQ(requests[1].nOperation, 1);
    // The listing gives bare names; the removal must send the name joined to the temporary folder
    // that was listed.
    EXPECT_EQ(requests[1].sPath, "D:\\Standby\\Web01\\temp\\20231113-080000");
    EXPECT_EQ(requests[2].nOperation, 1);
    EXPECT_EQ(requests[2].sPath, "D:\\Standby\\Web01\\temp\\20220101-000000");
    EXPECT_EQ(requests[2].sPassword, "host-secret");
}

TEST_F(HyperVHostTest, TheDiskListOfTheChangeCheck)
{
    m_Server.SetAnswerOf<VUVHyperVMachine_Response_Msg>(5580, kVUVHyperVMachineOpDiskState,
                                                        [](VUVHyperVMachine_Response_Msg& answer) {
                                                            answer.m_Items.clear();
                                                            VUVHyperVMachineList item;
                                                            item.m_lFileId = 4;
                                                            // The row's name is taken from m_sPath. This
                                                            // differing text would show up in sName below if the
                                                            // disk name were used instead.
                                                            item.m_sDiskName = "ignored";
                                                            item.m_sPath = "D:\\Standby\\Web01\\Web01.vhdx";
                                                            item.m_lLastGeneration = 300;
                                                            item.m_sChangeId = "CID-a";
                                                            item.m_lKey = 9;
                                                            answer.m_Items.push_back(item);
                                                        });
    std::vector<HyperVRemoteDisk> disks;
    CApiError error;
    ASSERT_TRUE(FetchHyperVRemoteDisks(m_Link, m_Machine, "D:\\Standby\\Web01", disks, error)) << error.m_sText;
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].nFileId, 4);
    EXPECT_EQ(disks[0].sName, "D:\\Standby\\Web01\\Web01.vhdx");
    EXPECT_EQ(HyperVDiskBaseName(disks[0].sName), "Web01.vhdx");
    EXPECT_EQ(disks[0].nGeneration, 300);
    EXPECT_EQ(disks[0].sChangeId, "CID-a");
    EXPECT_EQ(disks[0].nDiskKey, 9);
    const std::vector<CTestVuvServer::Request> requests = m_Server.RequestsOf(5580);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].nOperation, kVUVHyperVMachineOpDiskState);
    EXPECT_EQ(requests[0].sAddr, "hv01");
    EXPECT_EQ(requests[0].sUsername, "Administrator");
    EXPECT_EQ(requests[0].sPassword, "host-secret");
    const auto* pRequest = dynamic_cast<const VUVHyperVMachine_Request_Msg*>(requests[0].pMessage.get());
    ASSERT_NE(pRequest, nullptr);
    // The directory travels in the header of the request and the item list stays empty: the caller
    // asks by machine folder, and the disks come back only in the answer.
    EXPECT_EQ(pRequest->m_Header.m_sMachineDir, "D:\\Standby\\Web01");
    EXPECT_TRUE(pRequest->m_Items.empty());

    // An answer with an error: false, its error.
    m_Server.SetAnswerOf<VUVHyperVMachine_Response_Msg>(
        5580, kVUVHyperVMachineOpDiskState,
        [](VUVHyperVMachine_Response_Msg& answer) { answer.m_Error.SetError(33, "no such machine", 0x301); });
    // The vector still holds the row of the first call. A failed fetch must empty it, or the
    // caller could compare against disks of an earlier answer.
    EXPECT_FALSE(FetchHyperVRemoteDisks(m_Link, m_Machine, "D:\\Standby\\Web01", disks, error));
    EXPECT_EQ(error.m_nNumber, 33);
    EXPECT_TRUE(disks.empty());
}

}  // namespace hypervhost_test
