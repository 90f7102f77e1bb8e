// The real server program as the other member of a server group: installed
// at its group listen address 127.0.0.2, its group settings in its
// qv_config (code 815, a group port nothing listened on before), and this
// test process as the member that links to it from 127.0.0.1 with the
// test key.
//
//   InstallMember();                   // then the usual skip check
//   ASSERT_TRUE(ConfigureMember(false, 2, 200));
//   ASSERT_TRUE(StartMember()) << ReadFile(ErrorFile());
//   LinkAsMember(false, 1, 100);       // after this process's database
//   ...
//   UnlinkMember();                    // in TearDown
#pragma once

#include <cstdint>
#include <string>

#include "common/loopback.h"
#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "common/serverrun.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "group/groupconnection.h"
#include "serverprogramfixture.h"
#include "util/configids.h"

class CGroupMemberProgramTest : public CServerProgramTest {
protected:
    static constexpr uint32_t kMemberAddress = 0x7F000002;  // 127.0.0.2, the program
    static constexpr uint32_t kLinkingAddress = 0x7F000001;  // 127.0.0.1, this process

    using CServerProgramTest::CServerProgramTest;

    void InstallMember() { Install("Group Listen Address : 127.0.0.2\n"); }

    // The program's group settings before it starts: replication on, the
    // group port, encrypted links only or not, the code, its server id
    // (-19) and its list version (-20).
    bool ConfigureMember(bool bEncrypted, int64_t nServerId, int64_t nListVersion)
    {
        m_nGroupPort = ClosedPort();
        return Db().Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14)") &&
               Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                         std::to_string(m_nGroupPort) + "'), (57, '" + (bEncrypted ? "1" : "0") +
                         "'), (14, '1'), (66, '815'), (-19, '" + std::to_string(nServerId) + "'), (-20, '" +
                         std::to_string(nListVersion) + "')");
    }
    // Starts the program; true once its group port answers.
    bool StartMember()
    {
        StartServer();
        return WaitUntil([&] { return ListensAt(kMemberAddress, m_nGroupPort); }, kServerRunDeadline);
    }
    // This process's group settings for linking to the program, and the
    // link's key and source address.
    void LinkAsMember(bool bRefusesPlain, int64_t nServerId, int64_t nLoginId)
    {
        replicationsender::JoinGroup(m_Settings, nServerId, nLoginId, bRefusesPlain);
        m_Settings.SetLong(configid::kGroupPort, m_nGroupPort);
        SetGroupLinkSource(kLinkingAddress);
    }
    // The links closed and the source address back to the default.
    void UnlinkMember()
    {
        GroupConnectionPool().Clear();
        SetGroupLinkSource(0);
    }

    int m_nGroupPort = 0;
    COverrideSettings m_Settings;
};
