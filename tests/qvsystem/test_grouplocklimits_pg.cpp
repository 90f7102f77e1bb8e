// The group lock is held for no longer than its limits, over loopback on
// the test PostgreSQL server: a member that takes this server's group lock
// and freezes loses it, and its connection, after the hold limit, so that
// another member can register; this server's own calls to a member that
// stops answering (the version, the sequences, the login, the member-list
// exchange under the local group lock, the operator's registration push,
// the replication requests) end after the call limit with the local lock
// released; the program's stop ends such a call at once.  The limits are
// the tests' short ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/apimanager.h"
#include "common/freezinggroupmember.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "group/groupconnection.h"
#include "group/grouplinkcalls.h"
#include "group/grouplockhold.h"
#include "group/setnativesizes.h"
#include "group/groupmessages.h"
#include "ombrixapi/records/grploginrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "qvsystem/operator/group/opergroupregister.h"
#include "serverlistenertest.h"
#include "util/configids.h"

namespace grouplocklimits {

constexpr int kVersionId = CFreezingGroupMember::kVersionId;
constexpr int kSequenceId = CFreezingGroupMember::kSequenceId;
constexpr int kLoginId = CFreezingGroupMember::kLoginId;
constexpr int kRegisterId = CFreezingGroupMember::kRegisterId;
constexpr int kSetNativeSizeId = CFreezingGroupMember::kSetNativeSizeId;
using CFreezingMember = CFreezingGroupMember;

class GroupLockLimits : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qvsys_group", "qvsys_group_bandwidth", "qv_audit"})
            ShadowTable(pszTable);
        // Member 1 is the other end of the links; the address gate of the
        // listener wants the linking address under another member (2).
        Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.1')");
        m_Settings.SetLong(configid::kGroupReplication, 1);
        m_Settings.SetLong(configid::kServerGroupCode, 815);
        m_Settings.SetLong(configid::kReplicationServerId, 1);
        m_Settings.SetLong(configid::kServerGroupLoginId, 100);
        m_Settings.SetLong(configid::kGroupRefusesPlain, 0);
        m_Settings.SetLong(configid::kAllowUnencrypted, 1);
    }
    void TearDown() override
    {
        GroupConnectionPool().Clear();
        SetGroupCallTimeoutMs(0);
        SetGroupLockHoldLimit(std::chrono::seconds(120));
        CPgTestFixture::TearDown();
    }

    // Whether the group lock of this process is free now.
    static bool GroupLockFree()
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(-5, -5, -5, 2, 20, "127.0.0.9", pLock, error, -1, false);
    }
    static bool Is(const CApiError& error, const char* pszKey)
    {
        CApiError expected;
        SetKeyError(expected, 0x301, pszKey, "", 0);
        return error.m_nNumber == expected.m_nNumber && error.m_nType == 0x301;
    }

    // GetConnection on a thread of its own, so that a call that never ends
    // fails the case instead of holding it: the member is stopped then,
    // which ends the call.
    struct SLinkResult {
        bool bLinked = false;
        CApiError error;
    };
    std::future<SLinkResult> LinkAsync()
    {
        return std::async(std::launch::async, [] {
            SLinkResult result;
            std::shared_ptr<CGroupConnection> handle;
            result.bLinked = GroupConnectionPool().GetConnection(1, handle, result.error, false);
            return result;
        });
    }
    static bool EndsWithin(std::future<SLinkResult>& link, CFreezingMember& member, std::chrono::seconds limit)
    {
        if (link.wait_for(limit) == std::future_status::ready)
            return true;
        member.Stop();
        link.wait();
        return false;
    }

    // Registers with the group lock (operation 4) over a link of its own.
    static CApiError TakeLock(Api_Manager& link, int64_t nMode)
    {
        GrpRegister_Request_Msg request;
        request.m_Header.m_nGrpID = nMode;
        GrpRegister_Response_Msg response;
        link.CallOperation(&request, &response, 4, 0);
        return response.m_Error;
    }
    static std::shared_ptr<Api_Manager> OpenLink()
    {
        std::shared_ptr<Api_Manager> link;
        std::shared_ptr<GroupConnectionApiServerManager> server;
        GroupPeerVersion version{};
        CApiError error;
        EXPECT_TRUE(ConnectToGroupMember({"127.0.0.1"}, link, server, version, error)) << error.m_sText;
        return link;
    }

    COverrideSettings m_Settings;
};

TEST_F(GroupLockLimits, AFrozenHolderLosesTheGroupLockAndItsConnectionAfterTheHoldLimit)
{
    CRunningListener<CQvSysGroupServer> listener(TestRsaKey().m_PrivateKeyDer, [] { return int64_t{9}; },
                                                 g_GroupCreator);
    ASSERT_TRUE(listener.Start());
    m_Settings.SetLong(configid::kGroupPort, listener.Port());

    // Within the limit the holder keeps the lock: another member is refused.
    std::shared_ptr<Api_Manager> holder = OpenLink();
    std::shared_ptr<Api_Manager> other = OpenLink();
    ASSERT_TRUE(holder && other);
    ASSERT_EQ(TakeLock(*holder, 2).m_nNumber, 0);
    EXPECT_NE(TakeLock(*other, 2).m_nNumber, 0);
    EXPECT_FALSE(GroupLockFree());

    // A holder that neither releases nor closes: once the hold limit has
    // passed its connection is closed and the lock is free.
    SetGroupLockHoldLimit(std::chrono::milliseconds(300));
    std::shared_ptr<Api_Manager> frozen = OpenLink();
    ASSERT_TRUE(frozen);
    holder->Close(true);  // the first holder's end releases its lock at once
    ASSERT_TRUE(ListenerWaitUntil([&] { return GroupLockFree(); }));
    ASSERT_EQ(TakeLock(*frozen, 2).m_nNumber, 0);
    EXPECT_TRUE(WaitUntil([&] { return !frozen->IsConnected(); }));
    EXPECT_TRUE(GroupLockFree());
    // The other member registers now, and keeps the lock while it is quick.
    SetGroupLockHoldLimit(std::chrono::seconds(120));
    EXPECT_EQ(TakeLock(*other, 2).m_nNumber, 0);
    EXPECT_FALSE(GroupLockFree());
    EXPECT_TRUE(other->IsConnected());
}

TEST_F(GroupLockLimits, CallsToAMemberThatStopsAnsweringEndAtTheLimitWithTheLocalLockFree)
{
    SetGroupCallTimeoutMs(300);
    for (int nFreezeAt : {kVersionId, kSequenceId, kLoginId, kRegisterId}) {
        SCOPED_TRACE(nFreezeAt);
        CFreezingMember member;
        member.FreezeAt(nFreezeAt);
        ASSERT_TRUE(member.Start());
        m_Settings.SetLong(configid::kGroupPort, member.Port());
        std::future<SLinkResult> link = LinkAsync();
        ASSERT_TRUE(EndsWithin(link, member, std::chrono::seconds(30)));
        const SLinkResult result = link.get();
        EXPECT_FALSE(result.bLinked);
        EXPECT_TRUE(Is(result.error, "QVERR_GROUP_CALL_TIMEOUT")) << result.error.m_sText;
        EXPECT_NE(result.error.m_sText.find("127.0.0.1"), std::string::npos) << result.error.m_sText;
        EXPECT_EQ(member.Frozen(), 1);
        EXPECT_TRUE(GroupLockFree());
    }
}

TEST_F(GroupLockLimits, TheStopEndsACallWaitingUnderTheLocalLockAtOnce)
{
    SetGroupCallTimeoutMs(600000);
    CFreezingMember member;
    member.FreezeAt(kRegisterId);
    ASSERT_TRUE(member.Start());
    m_Settings.SetLong(configid::kGroupPort, member.Port());
    std::future<SLinkResult> link = LinkAsync();
    ASSERT_TRUE(WaitUntil([&] { return member.Frozen() == 1; }));
    EXPECT_FALSE(GroupLockFree());
    EndGroupLinkCalls(std::chrono::minutes(10));
    ASSERT_TRUE(EndsWithin(link, member, std::chrono::seconds(30)));
    const SLinkResult result = link.get();
    EXPECT_FALSE(result.bLinked);
    EXPECT_TRUE(Is(result.error, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP")) << result.error.m_sText;
    EXPECT_TRUE(GroupLockFree());
}

// The operator's registration (its lock request to the other member, then
// its push) and a replication exchange, each at a member that takes the
// request and never answers: the call ends at the limit, the operator's
// request with the time-out's error and the group lock free; with a long
// limit the program's stop ends the registration at once.
TEST_F(GroupLockLimits, TheOperatorsRegistrationAndTheReplicationCallsEndAtTheLimitOrTheStop)
{
    // This server is member 2; member 1 answers the link's opening with
    // the list version held here, so no list exchange comes first.
    m_Settings.SetLong(configid::kReplicationServerId, 2);
    m_Settings.SetLong(configid::kServerGroupLoginId, 200);
    m_Settings.SetLong(configid::kNativeSizeSetting, 1);
    const auto registration = [] {
        EmptyApiServerManager console(nullptr);
        console.SetLoginEx("operator", "", "127.0.0.1");
        GrpRegister_Request_Msg request;
        request.m_Header.m_nGrpID = 2;
        for (const auto& [nMember, pszAddress] : {std::pair<int64_t, const char*>{2, "127.0.0.9"}, {1, "127.0.0.1"}}) {
            GrpRegisterList item;
            item.m_nGrpID = nMember;
            item.m_sIPAddr = pszAddress;
            request.m_Items.push_back(item);
        }
        GrpRegister_Response_Msg response;
        OperOnGrpRegister(nullptr, &console, &request, &response, 0);
        return response.m_Error;
    };
    const auto nativeSizes = [] {
        ExchangeSetNativeSizes(7, 8, 0, 1, "SN-NATIVE");
        return CApiError();
    };
    struct Case {
        const char* pszWhat;
        int nFreezeAt;
        std::function<CApiError()> call;
        bool bStop;         // ended by the stop instead of the limit
        const char* pszKey;  // the error the call answers, if it answers one
    };
    const Case cases[] = {
        {"registration", kRegisterId, registration, false, "QVERR_GROUP_CALL_TIMEOUT"},
        {"native sizes", kSetNativeSizeId, nativeSizes, false, nullptr},
        {"registration at the stop", kRegisterId, registration, true, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SetGroupCallTimeoutMs(c.bStop ? 600000 : 300);
        CFreezingMember member;
        member.FreezeAt(c.nFreezeAt);
        ASSERT_TRUE(member.Start());
        m_Settings.SetLong(configid::kGroupPort, member.Port());
        std::future<CApiError> call = std::async(std::launch::async, c.call);
        if (c.bStop) {
            ASSERT_TRUE(WaitUntil([&] { return member.Frozen() == 1; }));
            EndGroupLinkCalls(std::chrono::minutes(10));
        }
        const bool bEnded = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!bEnded)
            member.Stop();
        const CApiError error = call.get();
        EXPECT_TRUE(bEnded);
        EXPECT_EQ(member.Frozen(), 1);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(Is(error, c.pszKey)) << error.m_sText;
        }
        EXPECT_TRUE(GroupLockFree());
        GroupConnectionPool().Clear();
    }
}

// A member that first waits for a backup-set lock (a replication start)
// answers later than the group call limit: the call made for such a
// request waits the director's lock wait on top of the limit and takes the
// answer; the plain call ends at the limit and closes the link.
TEST_F(GroupLockLimits, ACallAnsweredAfterTheMembersLockWaitOutlastsThePlainLimit)
{
    SetGroupCallTimeoutMs(300);
    CFreezingMember member;
    member.DelayAt(kRegisterId, std::chrono::milliseconds(900));
    ASSERT_TRUE(member.Start());
    m_Settings.SetLong(configid::kGroupPort, member.Port());
    for (const bool bAfterLock : {true, false}) {
        SCOPED_TRACE(bAfterLock ? "after its lock" : "plain");
        std::shared_ptr<Api_Manager> link = OpenLink();
        ASSERT_TRUE(link);
        GrpRegister_Request_Msg request;
        request.m_Header.m_nGrpID = 2;
        GrpRegister_Response_Msg response;
        (bAfterLock ? CallGroupMemberAfterLock : CallGroupMember)(*link, &request, &response, 4);
        EXPECT_EQ(Is(response.m_Error, "QVERR_GROUP_CALL_TIMEOUT"), !bAfterLock) << response.m_Error.m_sText;
        EXPECT_EQ(link->IsConnected(), bAfterLock);
        link->Close(true);
    }
}

}  // namespace grouplocklimits
