// A leaf's remote director against a real director over a real loopback
// cluster link: the leaf's calls go out as director requests (606), the
// director node's request workers admit them and run them on a director of
// the test's own (a local director with a spy for the operations whose
// effects it cannot see), and the results come back.  Also the failure
// rows: no link, refusals off the director, a call held past its time, a
// stop during calls the director holds, and arguments that do not fit; and
// the lock handles' link rules.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "cluster/activityarray.h"
#include "cluster/clustermanager.h"
#include "cluster/clusterworkers.h"
#include "cluster/directorexecutor.h"
#include "cluster/directorlinksource.h"
#include "cluster/leafcheck.h"
#include "cluster/lockarray.h"
#include "cluster/nodedispatcher.h"
#include "cluster/nodemessages.h"
#include "common/listenertest.h"
#include "common/nodelinklistener.h"
#include "common/nulldirectorservices.h"
#include "ombrixapi/records/directorrequestrecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorcodes.h"
#include "qvsystem/director/remotedirector.h"
#include "system/chain/apiapplication.h"

namespace remotedirectortest {

// The event rows the remote director writes: "<number> <extra text>".
class CRecordingServices : public CNullDirectorServices {
public:
    // Calls come from several threads at once, as in the stop test's burst, so the lock covers
    // both vectors. A row and its text share one index; the text is kept apart so that rows can be
    // compared without it.
    void ReportError(const CApiError& error, const std::string& sOperation) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Rows.push_back(std::to_string(error.m_nNumber) + " " + sOperation);
        m_Texts.push_back(error.m_sText);
    }
    // The version the director's side compares with in CheckVersion. Leaf and director share one
    // process and one services object here, so both sides' calls land in this class.
    std::string OwnVersion() override { return "9.1.2.3"; }
    // The retirement scan runs on the director: the location asked, no
    // pieces.
    void ScanRetiredLocation(int64_t nLocationId, std::vector<RetireStorageRequest>&) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ScannedLocations.push_back(nLocationId);
    }
    std::vector<int64_t> ScannedLocations()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_ScannedLocations;
    }
    void UpdateLeafStatus(int64_t nNodeId, const LeafStatusReport& report) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nLeafNode = nNodeId;
        m_LeafReport = report;
    }
    std::vector<std::string> Rows()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Rows;
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Texts;
    }
    // Empties rows and texts together, which keeps their indexes in step. Scanned locations and
    // the leaf report stay.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Rows.clear();
        m_Texts.clear();
    }
    int64_t m_nLeafNode = 0;
    LeafStatusReport m_LeafReport;
    std::vector<int64_t> m_ScannedLocations;

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Rows;
    std::vector<std::string> m_Texts;
};

// The director behind the link: the local director, with the operations
// whose arguments a test must see recorded and their results made up.
class CSpyDirector : public CLocalQvDirector {
public:
    // Public because tests take it to read m_LastLogin. Record and Calls take it themselves and
    // std::mutex is not recursive, so neither may be called while it is held.
    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
    void Record(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.push_back(s);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Calls;
    }

    // Returns true and still fills the error, which lets the test see that the error crosses the
    // link whatever the result is.
    bool canConnect(const std::string& sClient, const std::string& sAccount, uint32_t nAddress,
                    CApiError& error) override
    {
        Record("canConnect " + sClient + " " + sAccount + " " + std::to_string(nAddress));
        SetKeyError(error, 0x301, "QVERR_INVALID_ARG");
        return true;
    }
    void GetZekBandwidthPercentage() override { Record("ZekBandwidth"); }
    void CalculateQvSysGroupBandwidth(int32_t nGroupId) override { Record("GroupBandwidth " + std::to_string(nGroupId)); }
    SClientLogin m_LastLogin;
    bool tryLogin(const SClientLogin& login, SClientLoginResult& result, CApiError& error) override
    {
        {
            // The request worker writes the login while the test thread reads it later, hence the
            // lock.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_LastLogin = login;
        }
        // Longer than the 64-byte field of the answer, so the leaf should see 63 characters.
        // Neighbouring flags differ, so a shift by one place would show.
        result.sClientNumber = std::string(80, 'N');
        result.bRegistrationStored = true;
        result.bUpgrade = false;
        result.bOption = true;
        error.Clear();
        return true;
    }
    // The limit goes in and out: the incoming value is recorded before 5000 overwrites it. The
    // call returns false with its outputs set, since a refusal must bring them back too. The
    // expected list knows it as "tryLogin2".
    bool GetClientBandwidth(const std::string& sClient, const std::string& sAccount, int64_t& nLimit, CApiError& error,
                  int32_t& nMultiple) override
    {
        Record("tryLogin2 " + sClient + " " + sAccount + " " + std::to_string(nLimit));
        nLimit = 5000;
        nMultiple = 3;
        SetKeyError(error, 0x301, "QVERR_INVALID_ARG");
        return false;
    }
    bool CheckSizeCookie(int64_t nClient, int64_t nSet, const std::string& sCookie, CApiError&) override
    {
        Record("CheckSizeCookie " + std::to_string(nClient) + " " + std::to_string(nSet) + " " + sCookie);
        return true;
    }
    // Not recorded, like tryLogin, CheckDeleteLock, NextSysAdm and the healing calls; the tests
    // check these by their results or by m_LastLogin, and the list of expected calls leaves them
    // out.
    bool GetSizeCookie(int64_t, int64_t, std::string& sCookie, CApiError&) override
    {
        sCookie = "fresh-cookie";
        return true;
    }
    // The user "nobody" gets the refusal and its error, any other user an address, so one method
    // serves both outcomes.
    bool Request2FAPasscode(int64_t nClient, const std::string& sUser, std::string& sAddress, CApiError& error,
                            bool bAdministrator, int32_t nUses) override
    {
        Record("Request2FA " + std::to_string(nClient) + " " + sUser + " " + std::to_string(bAdministrator) + " " +
               std::to_string(nUses));
        if (sUser == "nobody") {
            SetKeyError(error, 0x301, "QVERR_USER_EMAIL_ADDR_NOT_FOUND");
            return false;
        }
        sAddress = "admin@example.org";
        return true;
    }
    bool Validate2FAPasscode(int64_t nClient, const std::string& sUser, const std::string& sPasscode,
                             CApiError& error, bool bAdministrator, bool bCheckOnly) override
    {
        // The two flags are written without a space between them: "01" means not an administrator
        // and check only.
        Record("Validate2FA " + std::to_string(nClient) + " " + sUser + " " + sPasscode + " " +
               std::to_string(bAdministrator) + std::to_string(bCheckOnly));
        if (sPasscode == "123456")
            return true;
        SetKeyError(error, 0x301, "QVERR_2FA_PASSCODE_EXPIRED");
        return false;
    }
    int32_t CheckDeleteLock(int64_t nAccount, int64_t nClient) override
    {
        // Account 4 without a client gives the account lock, client 5 gives the client lock under
        // any account, and the rest gives 0. So (4, 0), (4, 5) and (3, 1) reach the three answers.
        return nAccount == 4 && nClient == 0 ? kDeleteLockAccount : (nClient == 5 ? kDeleteLockClient : 0);
    }
    void setRecoveryStatus(int64_t nClient, int64_t nSet, int32_t nState, bool bCounted) override
    {
        Record("setRecoveryStatus " + std::to_string(nClient) + " " + std::to_string(nSet) + " " +
               std::to_string(nState) + " " + std::to_string(bCounted));
    }
    // Records the kind it receives, which shows what of the caller's argument crossed the link.
    bool NextRecovery(int64_t& nAccount, int64_t& nClient, int64_t& nSet, std::string& sName, int32_t nKind) override
    {
        Record("NextRecovery " + std::to_string(nKind));
        nAccount = 1;
        nClient = 2;
        nSet = 3;
        sName = "set three";
        return true;
    }
    bool NextSysAdm(int64_t& nAccount, int64_t& nClient, int64_t& nSet, int64_t& nOptions, std::string& sText,
                    int32_t) override
    {
        nAccount = 7;
        nClient = 8;
        nSet = -1;
        nOptions = 0x40;
        sText = "C-8";
        return true;
    }
    bool updateSysAdmin(int32_t nMode, int64_t nOptions, int64_t nClient, int64_t nSet, bool bCounted) override
    {
        Record("updateSysAdmin " + std::to_string(nMode) + " " + std::to_string(nOptions) + " " +
               std::to_string(nClient) + " " + std::to_string(nSet) + " " + std::to_string(bCounted));
        return true;
    }
    // Puts its two arguments into the entry it returns, so the test can read from the result what
    // arrived here.
    bool NextHealing(HealingEntry& entry, uint64_t nFlags, int64_t nActivity) override
    {
        entry.box_id = static_cast<int64_t>(nFlags);
        entry.req_id = nActivity;
        entry.description = "next";
        entry.resumed = true;
        return true;
    }
    // Changes the entry but returns false, to show that the updated entry travels back whatever
    // the result is.
    bool UpdateHealing(HealingEntry& entry, int32_t nEvent, int64_t) override
    {
        entry.errors += nEvent;
        return false;
    }
};

constexpr int64_t kLeafNode = 2;

// Both ends of a cluster link in one process. A call on m_Remote takes its link from m_Source,
// crosses the loopback connection to m_Listener, and reaches Handle on a worker of m_Service,
// which admits it and runs it on m_Director. The answer goes back the same way.
class RemoteDirector : public ::testing::Test {
protected:
    // Handle is a plain function in the handler table and has no object, so it finds the running
    // fixture here. That allows one fixture at a time.
    static RemoteDirector* s_pCurrent;

    // Members are built in the order of their declaration. Settings() fills m_Handlers while
    // m_Service is being built, so m_Handlers must stay declared before m_Service.
    RemoteDirector()
        : m_Proxies(m_Application.Activities()),
          m_Service(m_DirectorCluster, m_Application, m_Proxies, Settings()),
          m_Listener(m_Service),
          m_Source([this] {
              // Reads the connection at the time it is called, so after a new Connect the remote
              // director gets the new link without being told.
              std::lock_guard<std::mutex> lock(m_LinkLock);
              return m_pLeafConnection;
          })
    {
    }

    CNodeService::SSettings Settings()
    {
        m_Handlers.Set(QvDirectorRequest_Request_Msg::MESSAGE_ID, &RemoteDirector::Handle);
        CNodeService::SSettings settings;
        settings.pHandlers = &m_Handlers;
        return settings;
    }

    // The director node's handler: admission by its cluster manager, then
    // the executor on the test's director; counts the codes and holds the
    // codes a test asks it to hold.
    static int Handle(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation)
    {
        (void)pListener;
        (void)nOperation;
        RemoteDirector& test = *s_pCurrent;
        auto& request = dynamic_cast<QvDirectorRequest_Request_Msg&>(*pRequest);
        auto& response = dynamic_cast<QvDirectorRequest_Response_Msg&>(*pResponse);
        const int64_t nCode = request.m_Header.m_nCode;
        {
            // Counts the call before it may be held, so WaitReceived sees calls that are still
            // waiting here. The wait gives up the lock, and other workers can come in meanwhile.
            // Received therefore counts arrivals, including calls refused further down.
            std::unique_lock<std::mutex> lock(test.m_HoldLock);
            ++test.m_Received[nCode];
            test.m_HoldChanged.notify_all();
            test.m_HoldChanged.wait(lock, [&] { return test.m_nHeldCode != nCode; });
        }
        auto* pNode = dynamic_cast<CNodeDispatcher*>(pDispatcher);
        // Copied under the lock and only after the hold, so a held call is judged by the state at
        // its release. Admission and execution run without the lock, which lets Hold and Release
        // work during a long call.
        DirectorNodeState state;
        {
            std::lock_guard<std::mutex> lock(test.m_HoldLock);
            state = test.m_NodeState;
        }
        // A refusal travels in the answer's error. The return value 0 still lets the answer be
        // sent, so the leaf sees the refusal and not a timeout.
        if (!AdmitDirectorRequest(state, response.m_Error))
            return 0;
        // The link goes along because locks belong to the link that took them and are freed when
        // it closes.
        return CQvDirectorRequestExecutor::Execute(pNode->Link(), request, response, test.m_Director,
                                                   LockArrayHandler());
    }

    // s_pCurrent and the services must be in place before the listener starts, because a request
    // uses both. The link source is set last, once a connection exists.
    void SetUp() override
    {
        s_pCurrent = this;
        m_pPreviousServices = GetDirectorServices();
        SetDirectorServices(&m_Services);
        m_DirectorCluster.SetClusterConfiguration(1, {"director", "leaf", "other"});
        // Joined and director is the state in which requests are admitted; tests change it to get
        // refusals.
        m_NodeState.bJoined = true;
        m_NodeState.bDirector = true;
        ASSERT_TRUE(m_Listener.Start());
        Connect();
        m_Remote.SetLinkSource(&m_Source);
    }
    // Held calls are let go first, since a worker waiting in Handle could not finish. The leaf's
    // side is dropped next, then the listener ends. Services and s_pCurrent go last, because a
    // request still running needs them.
    void TearDown() override
    {
        Release(0);
        m_Remote.SetLinkSource(nullptr);
        {
            std::lock_guard<std::mutex> lock(m_LinkLock);
            m_pLeafConnection.reset();
        }
        m_pLink.reset();
        m_Listener.Finish();
        SetDirectorServices(m_pPreviousServices);
        s_pCurrent = nullptr;
    }

    // Also used to come back after a closed link: the new client replaces the old one. The lock
    // covers just the change of the shared connection, not the connecting.
    void Connect()
    {
        m_pLink = std::make_unique<CListenerTestClient>(NodeMessages());
        CApiError error;
        ASSERT_TRUE(m_pLink->ConnectEncrypted(m_Listener.Port(), CHANNEL_ALLOW_SALSA20, error)) << error.m_sText;
        std::lock_guard<std::mutex> lock(m_LinkLock);
        m_pLeafConnection = m_pLink->Manager();
    }
    // Holds one code at a time; calls with that code wait in Handle after they have been counted.
    void Hold(int64_t nCode)
    {
        std::lock_guard<std::mutex> lock(m_HoldLock);
        m_nHeldCode = nCode;
    }
    // Lets go whatever is held; the argument is not looked at. -1000 is the mark for "nothing
    // held", so no test may use it as a code.
    void Release(int64_t)
    {
        {
            std::lock_guard<std::mutex> lock(m_HoldLock);
            m_nHeldCode = -1000;
        }
        m_HoldChanged.notify_all();
    }
    int Received(int64_t nCode)
    {
        std::lock_guard<std::mutex> lock(m_HoldLock);
        return m_Received[nCode];
    }
    // Woken by Handle on each arrival; gives up after ten seconds and returns false, so a call
    // that does not come fails the test and does not hang it.
    bool WaitReceived(int64_t nCode, int nCount)
    {
        std::unique_lock<std::mutex> lock(m_HoldLock);
        return m_HoldChanged.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return m_Received[nCode] >= nCount; });
    }

    CClusterManager m_DirectorCluster;
    CApiApplication m_Application;
    CActivityArray m_Proxies;
    CClusterRequestHandlers m_Handlers;
    CNodeService m_Service;
    CNodeLinkListener m_Listener;
    CRecordingServices m_Services;
    IDirectorServices* m_pPreviousServices = nullptr;
    CSpyDirector m_Director;

    // Guards m_pLeafConnection, which the link source reads on the calling threads while Connect
    // and TearDown replace it.
    std::mutex m_LinkLock;
    std::shared_ptr<Api_Manager> m_pLeafConnection;
    std::unique_ptr<CListenerTestClient> m_pLink;
    CClusterDirectorLinkSource m_Source;
    CRemoteDirector m_Remote;

    // Guards the held code, the node state and the counts, which the test thread shares with the
    // request workers.
    std::mutex m_HoldLock;
    std::condition_variable m_HoldChanged;
    int64_t m_nHeldCode = -1000;
    DirectorNodeState m_NodeState;
    std::map<int64_t, int> m_Received;
};

RemoteDirector* RemoteDirector::s_pCurrent = nullptr;

// Takes the number from the remote director's own helper, so the tests hold no fixed error number.
std::string NoConnectionNumber()
{
    CApiError error;
    CRemoteDirector::SetNoConnectionError(error);
    return std::to_string(error.m_nNumber);
}

TEST_F(RemoteDirector, StateOperationsRunOnTheDirector)
{
    // Sequences, flags and sizes live on the director.
    m_Remote.setSysID(CQvDirector::kActivityIds, 41);
    // The value is read straight from the director, which proves that the set call had its effect
    // there and not in the leaf. The next id is the stored one plus 1, so 41 gives 42, and 42 is
    // then the stored value.
    EXPECT_EQ(m_Director.getSysID(CQvDirector::kActivityIds), 41);
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kActivityIds), 42);
    EXPECT_EQ(m_Remote.getSysID(CQvDirector::kActivityIds), 42);
    m_Remote.setSystemActivitiesEnabled(false);
    EXPECT_FALSE(m_Director.getSystemActivitiesEnabled());
    EXPECT_FALSE(m_Remote.getSystemActivitiesEnabled());
    m_Remote.setSystemActivitiesState(false);
    EXPECT_FALSE(m_Remote.getSystemActivitiesState());
    EXPECT_TRUE(m_Remote.getSystemActivitiesEnabled() == m_Director.getSystemActivitiesEnabled());
    // No test starts the director's run, so the status stays at the value it is built with.
    EXPECT_EQ(m_Remote.getDirectorStatus(), CQvDirector::kStatusConstructed);
    EXPECT_FALSE(m_Remote.isStorageLocked());
    EXPECT_FALSE(m_Remote.isRecovery());
    EXPECT_NEAR(static_cast<double>(m_Remote.getCurrentTime()), static_cast<double>(time(nullptr)), 5);

    // 5 << 33 does not fit into 32 bits, so a size cut on its way would show. The protected size
    // goes from 300 to 200 with the subtraction below.
    m_Remote.AddBackupSize(7, 70, int64_t{5} << 33, 300, __FILE__, __LINE__);
    EXPECT_EQ(m_Director.GetSetQvSize(7, 70), int64_t{5} << 33);
    EXPECT_EQ(m_Remote.GetSetQvSize(7, 70), int64_t{5} << 33);
    EXPECT_EQ(m_Remote.GetSetProtSize(7, 70), 300);
    m_Remote.SubBackupSize(7, 70, 1, 100, __FILE__, __LINE__);
    EXPECT_EQ(m_Remote.GetSetProtSize(7, 70), 200);
    m_Remote.SetBackupSize(7, 70, int64_t{9} << 32);
    EXPECT_EQ(m_Remote.GetSetNativeSize(7, 70), int64_t{9} << 32) << "code 75 carries the native size";
    // Started at -1, so an output the call leaves untouched does not pass for a size of zero.
    int64_t nStored = -1, nProtected = -1, nNative = -1;
    m_Remote.GetBoxSize(7, nStored, nProtected, nNative);
    int64_t nStoredHere = 0, nProtectedHere = 0, nNativeHere = 0;
    m_Director.GetBoxSize(7, nStoredHere, nProtectedHere, nNativeHere);
    EXPECT_EQ(nStored, nStoredHere);
    EXPECT_EQ(nProtected, nProtectedHere);
    EXPECT_EQ(nNative, nNativeHere);
    EXPECT_EQ(m_Remote.GetStoredSize(), m_Director.GetStoredSize());
    m_Remote.setMaxStoredSize(int64_t{3} << 50);
    EXPECT_EQ(m_Director.getMaxStoredSize(), int64_t{3} << 50);

    // Queues and addresses.
    m_Remote.getExternalIpAddrs("192.0.2.7,198.51.100.1", kLeafNode);
    EXPECT_EQ(m_Director.GetExternalAddresses()[kLeafNode], "192.0.2.7,198.51.100.1");
    m_Remote.RetireStorageAdd(12);
    // Retiring a location makes the director scan it, and the scan arrives at the services with
    // the same id.
    EXPECT_EQ(m_Services.ScannedLocations(), std::vector<int64_t>{12});
    EXPECT_TRUE(m_Remote.NeedHealing(0) == m_Director.NeedHealing(0));

    // Checks the director answers with its own version.
    EXPECT_FALSE(m_Remote.CheckVersion("9.1.2.3"));
    EXPECT_TRUE(m_Remote.CheckVersion("9.1.2.4"));
    // Rows stand for failed exchanges, so a run in which each call got its answer leaves none.
    EXPECT_TRUE(m_Services.Rows().empty());
}

TEST_F(RemoteDirector, ArgumentsAndResultsOfTheRecordedOperationsRoundTrip)
{
    CApiError error;
    EXPECT_TRUE(m_Remote.canConnect("C-1", "A-1", 0xC0000207U, error));
    EXPECT_EQ(error.m_sText.empty(), false) << "the director's own error travels as a result";

    SClientLogin login;
    login.sClientNumber = "C-2";
    login.nNodeId = 3;
    login.sAccountNumber = "A-2";
    // Each block gets a byte value of its own, so swapped blocks would not compare equal on the
    // director.
    login.privateCookie.fill(0xAB);
    login.accountCookie.fill(0x01);
    login.description.fill(0x7F);
    login.sLoginData = std::string(3000, 'd');
    login.bRegister = true;
    SClientLoginResult result;
    EXPECT_TRUE(m_Remote.tryLogin(login, result, error));
    EXPECT_EQ(error.m_nNumber, 0);
    // The spy answers with 80 characters; the field holds 64 bytes with its terminator, which
    // leaves 63.
    EXPECT_EQ(result.sClientNumber, std::string(63, 'N'));
    EXPECT_TRUE(result.bRegistrationStored);
    EXPECT_FALSE(result.bUpgrade);
    EXPECT_TRUE(result.bOption);
    {
        std::lock_guard<std::mutex> lock(m_Director.m_Lock);
        const SClientLogin& seen = m_Director.m_LastLogin;
        EXPECT_EQ(seen.sClientNumber, "C-2");
        EXPECT_EQ(seen.nNodeId, 3);
        EXPECT_EQ(seen.sAccountNumber, "A-2");
        EXPECT_EQ(seen.privateCookie, login.privateCookie);
        EXPECT_EQ(seen.accountCookie, login.accountCookie);
        EXPECT_EQ(seen.description, login.description);
        EXPECT_EQ(seen.sLoginData, login.sLoginData);
        EXPECT_TRUE(seen.bRegister);
    }

    // Goes out as 100, which the spy records, and comes back as 5000. The outputs and the error
    // are checked although the result is false.
    int64_t nLimit = 100;
    int32_t nMultiple = 0;
    EXPECT_FALSE(m_Remote.GetClientBandwidth("C-3", "A-3", nLimit, error, nMultiple));
    EXPECT_EQ(nLimit, 5000);
    EXPECT_EQ(nMultiple, 3);
    EXPECT_NE(error.m_nNumber, 0);

    std::string sCookie = "old";
    EXPECT_TRUE(m_Remote.GetSizeCookie(4, 40, sCookie, error));
    EXPECT_EQ(sCookie, "fresh-cookie");
    EXPECT_TRUE(m_Remote.CheckSizeCookie(4, 40, "given", error));

    std::string sAddress;
    EXPECT_TRUE(m_Remote.Request2FAPasscode(6, "user", sAddress, error, true, 2));
    EXPECT_EQ(sAddress, "admin@example.org");
    EXPECT_FALSE(m_Remote.Request2FAPasscode(6, "nobody", sAddress, error, false, 1));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(m_Remote.Validate2FAPasscode(6, "user", "123456", error, false, true));
    CApiError expired;
    EXPECT_FALSE(m_Remote.Validate2FAPasscode(6, "user", "999999", expired, true, false));
    EXPECT_NE(expired.m_nNumber, 0);

    EXPECT_EQ(m_Remote.CheckDeleteLock(4, 0), CQvDirector::kDeleteLockAccount);
    EXPECT_EQ(m_Remote.CheckDeleteLock(4, 5), CQvDirector::kDeleteLockClient);
    EXPECT_EQ(m_Remote.CheckDeleteLock(3, 1), 0);
    m_Remote.GetZekBandwidthPercentage();
    m_Remote.CalculateQvSysGroupBandwidth(-7);

    // The mode flags do not cross the link: the director runs them false.
    m_Remote.setRecoveryStatus(11, 12, 5, true);
    int64_t nAccount = 0, nClient = 0, nSet = 0, nOptions = 0;
    std::string sName;
    EXPECT_TRUE(m_Remote.NextRecovery(nAccount, nClient, nSet, sName, 4));
    EXPECT_EQ(sName, "set three");
    EXPECT_EQ(nSet, 3);
    EXPECT_TRUE(m_Remote.updateSysAdmin(6, 0x40000, 13, 14, true));
    EXPECT_TRUE(m_Remote.NextSysAdm(nAccount, nClient, nSet, nOptions, sName, 1));
    EXPECT_EQ(nAccount, 7);
    EXPECT_EQ(nSet, -1);
    EXPECT_EQ(nOptions, 0x40);
    EXPECT_EQ(sName, "C-8");

    HealingEntry entry;
    EXPECT_TRUE(m_Remote.NextHealing(entry, 9, 99));
    // The spy put the flags and the activity into these two fields, so 9 and 99 prove that both
    // arguments arrived. What the director calls resumed is read by the leaf as resume_pending.
    EXPECT_EQ(entry.box_id, 9);
    EXPECT_EQ(entry.req_id, 99);
    EXPECT_EQ(entry.description, "next");
    EXPECT_TRUE(entry.resume_pending);
    EXPECT_FALSE(m_Remote.UpdateHealing(entry, 3, 99));
    EXPECT_EQ(entry.errors, 3) << "the entry as the director updated it";

    LeafStatusReport report;
    for (int i = 0; i < LeafStatusReport::kWords; ++i)
        report.aWords[i] = (i + 1) * 1000;
    // Word i holds (i + 1) * 1000, so word 12 is 13000 and a shift would show. Word 5 goes beyond
    // 32 bits to check the full width.
    report.aWords[5] = int64_t{1} << 45;
    m_Remote.updateLeafStatus(kLeafNode, report);
    EXPECT_EQ(m_Services.m_nLeafNode, kLeafNode);
    EXPECT_EQ(m_Services.m_LeafReport.aWords[5], int64_t{1} << 45);
    EXPECT_EQ(m_Services.m_LeafReport.aWords[12], 13000);
    // A report that names another node than the one whose link carries it
    // is dropped.
    g_ClusterManager.SetNodeConnection(3, m_Listener.Accepted());
    // Cleared first, so that a value left from the accepted report does not hide a dropped one.
    // The accepted connection is now listed as node 3 while the report names node 2.
    m_Services.m_nLeafNode = 0;
    m_Remote.updateLeafStatus(kLeafNode, report);
    // The cluster manager used here is global, so the entry is taken out again before the check.
    g_ClusterManager.SetNodeConnection(3, nullptr);
    EXPECT_EQ(m_Services.m_nLeafNode, 0);

    const std::vector<std::string> calls = m_Director.Calls();
    // The order is the order of the calls above, without those the spy does not record. 3221225991
    // is 0xC0000207 and 262144 is 0x40000, both in decimal.
    const std::vector<std::string> expected{
        "canConnect C-1 A-1 3221225991", "tryLogin2 C-3 A-3 100", "CheckSizeCookie 4 40 given",
        "Request2FA 6 user 1 2",         "Request2FA 6 nobody 0 1", "Validate2FA 6 user 123456 01",
        "Validate2FA 6 user 999999 10",  "ZekBandwidth", "GroupBandwidth -7", "setRecoveryStatus 11 12 5 0", "NextRecovery 0",
        "updateSysAdmin 6 262144 13 14 0"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(m_Services.Rows().empty());
}

// The handle remembers the link it was granted over. While that link is up, dropping the last
// holder sends an unlock; afterwards the director has freed the lock itself, and an unlock could
// hit a lock granted to someone else since.
TEST_F(RemoteDirector, ALockHandleReleasesOverItsOwnLinkAndNotAfterItWentDown)
{
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    ASSERT_TRUE(m_Remote.LockBackupSet(4, 7, 12, kLockModeReadWrite, 10, "BACKUP", pLock, error)) << error.m_sText;
    ASSERT_TRUE(pLock);
    EXPECT_GT(pLock->LockId(), 0);
    // Held on the director: a second request is refused, and keeps its
    // handle unchanged.
    std::shared_ptr<CBackupSetLock> pOther;
    EXPECT_FALSE(m_Remote.LockBackupSet(4, 7, 12, kLockModeReadWrite, 10, "BACKUP", pOther, error));
    EXPECT_FALSE(pOther);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(m_Services.Rows().empty()) << "a refusal of the director is no failed exchange";
    m_Remote.SetActivityOwnership(77, pLock);
    // Ownership of no lock sends nothing, so the count waited for comes from the call with a lock.
    m_Remote.SetActivityOwnership(78, nullptr);
    ASSERT_TRUE(WaitReceived(directorcode::kSetActivityOwnership, 1));
    EXPECT_EQ(m_Director.LockTable().Entries().at(0).nActivityId, 77);

    // Releasing the last holder unlocks on the director.
    pLock.reset();
    // The count is read without waiting: the unlock has reached the director by the time the reset
    // returns.
    EXPECT_EQ(Received(directorcode::kUnlockBackupSet), 1);
    ASSERT_TRUE(m_Remote.LockBackupSet(4, 7, 12, kLockModeReadWrite, 10, "BACKUP", pLock, error)) << error.m_sText;

    // The link goes down: the director frees every lock the leaf took over
    // it; the handles' release afterwards sends nothing, not even over a
    // new link.
    std::shared_ptr<CBackupSetLock> pSecond;
    ASSERT_TRUE(m_Remote.LockBackupSet(4, 7, 13, kLockModeReadWrite, 10, "BACKUP", pSecond, error)) << error.m_sText;
    ASSERT_EQ(m_Director.LockTable().Entries().size(), 2U);
    m_pLink->Close();
    // The director notices the closed link on its own threads, so the freeing of both locks has to
    // be waited for.
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Director.LockTable().Entries().empty(); }));
    Connect();
    // Takes the same set 4, 7, 12 that the stale pLock still names, now over the new link. If
    // pLock's release went out over that link, it would be one unlock too many.
    std::shared_ptr<CBackupSetLock> pAgain;
    ASSERT_TRUE(m_Remote.LockBackupSet(4, 7, 12, kLockModeReadWrite, 10, "BACKUP", pAgain, error)) << error.m_sText;
    pLock.reset();
    pSecond.reset();
    // Still the one unlock from before the link went down. The release of pAgain, whose link is
    // up, then makes it two.
    EXPECT_EQ(Received(directorcode::kUnlockBackupSet), 1);
    EXPECT_EQ(m_Director.LockTable().Entries().size(), 1U) << "the new holder keeps its lock";
    pAgain.reset();
    EXPECT_EQ(Received(directorcode::kUnlockBackupSet), 2);
}

TEST_F(RemoteDirector, WithoutALinkEachOperationGivesItsFailureResultAndItsRow)
{
    // Both the fixture's source and the process-wide one are taken away, so that neither can
    // supply a link.
    m_Remote.SetLinkSource(nullptr);
    SetDirectorLinkSource(nullptr);
    const std::string sNo = NoConnectionNumber();
    struct Case {
        const char* pszWhat;
        std::function<bool(CRemoteDirector&)> call;   // true: the failure result
        const char* pszRow;                            // null: no row
    };
    // The row's text is not the method's name throughout: setSysID writes "getNextSysID",
    // GetSetNativeSize "GetSetProtSize" and getSystemActivitiesEnabled "getSystemActivitiesState".
    // Some failure results take the cautious side, such as isRecovery with true and
    // CheckDeleteLock with the account lock.
    const Case cases[] = {
        {"getDirectorStatus", [](CRemoteDirector& d) { return d.getDirectorStatus() == -1; }, "getDirectorStatus"},
        {"isRecovery", [](CRemoteDirector& d) { return d.isRecovery(); }, "isRecovery"},
        {"getCurrentTime",
         [](CRemoteDirector& d) { return std::abs(d.getCurrentTime() - static_cast<int64_t>(time(nullptr))) < 5; },
         "getCurrentTime"},
        {"GetStoredSize", [](CRemoteDirector& d) { return d.GetStoredSize() == 0; }, "GetStoredSize"},
        {"CheckVersion: a failed exchange is no mismatch", [](CRemoteDirector& d) { return !d.CheckVersion("1.2.3.4"); },
         "CheckVersion"},
        {"getSystemActivitiesEnabled", [](CRemoteDirector& d) { return !d.getSystemActivitiesEnabled(); },
         "getSystemActivitiesState"},
        {"setSysID", [](CRemoteDirector& d) { d.setSysID(8, 3); return true; }, "getNextSysID"},
        {"getNextSysID", [](CRemoteDirector& d) { return d.getNextSysID(8) == 0; }, "getNextSysID"},
        {"getExternalIpAddrs", [](CRemoteDirector& d) { d.getExternalIpAddrs("x", 2); return true; },
         "getExternalIpAddrs()"},
        {"SetBackupSize native", [](CRemoteDirector& d) { d.SetBackupSize(1, 2, 3); return true; }, "SetBackupSize"},
        {"GetSetNativeSize", [](CRemoteDirector& d) { return d.GetSetNativeSize(1, 2) == 0; }, "GetSetProtSize"},
        {"GetSetQvSize", [](CRemoteDirector& d) { return d.GetSetQvSize(1, 2) == 0; }, "GetSetQvSize"},
        {"GetBoxSize",
         [](CRemoteDirector& d) {
             // Three different start values show that a failed call leaves the caller's outputs as
             // they were.
             int64_t a = 5, b = 6, c = 7;
             d.GetBoxSize(1, a, b, c);
             return a == 5 && b == 6 && c == 7;
         },
         "GetBoxSize"},
        {"UpdateHealing",
         [](CRemoteDirector& d) {
             // The entry must come back unchanged, so its error count stays 4 and the event number
             // is not added.
             HealingEntry e;
             e.errors = 4;
             return !d.UpdateHealing(e, 1, 1) && e.errors == 4;
         },
         "UpdateHealing"},
        {"UnlockBackupSet", [](CRemoteDirector& d) { d.UnlockBackupSet(17); return true; }, "UnlockBackupSet"},
        {"CheckDeleteLock fails closed",
         [](CRemoteDirector& d) { return d.CheckDeleteLock(1, 2) == CQvDirector::kDeleteLockAccount; },
         "CheckDeleteLock"},
        {"setMaxStoredSize", [](CRemoteDirector& d) { d.setMaxStoredSize(1); return true; }, nullptr},
        {"GetZekBandwidthPercentage", [](CRemoteDirector& d) { d.GetZekBandwidthPercentage(); return true; }, nullptr},
        {"CalculateQvSysGroupBandwidth", [](CRemoteDirector& d) { d.CalculateQvSysGroupBandwidth(7); return true; },
         nullptr},
        {"IsPersistentLocked",
         [](CRemoteDirector& d) {
             CApiError e;
             return !d.IsPersistentLockValid(1, 2, 3, 2, e) && e.m_nNumber != 0;
         },
         nullptr},
        {"InvalidateExtRootCache", [](CRemoteDirector& d) { d.InvalidateExtRootCache(1, 2, 3); return true; },
         nullptr},
        {"SetActivityOwnership of no lock", [](CRemoteDirector& d) { d.SetActivityOwnership(1, nullptr); return true; },
         nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the comparison below sees the rows of this one call.
        m_Services.Clear();
        EXPECT_TRUE(c.call(m_Remote)) << c.pszWhat;
        const std::vector<std::string> rows = m_Services.Rows();
        // Operations without a row must stay silent; the others must write exactly one, made of
        // the no-connection number and the text.
        if (c.pszRow == nullptr)
            EXPECT_TRUE(rows.empty()) << c.pszWhat;
        else
            EXPECT_EQ(rows, (std::vector<std::string>{sNo + " " + c.pszRow})) << c.pszWhat;
    }

    // The error-argument rows: copied, with the name for those that add it.
    struct ErrorCase {
        const char* pszName;
        std::function<void(CRemoteDirector&, CApiError&)> call;
        bool bNamed;
    };
    const ErrorCase errorCases[] = {
        {"reloadQvConfig", [](CRemoteDirector& d, CApiError& e) { d.reloadQvConfig("t", e); }, true},
        {"CheckSizeCookie", [](CRemoteDirector& d, CApiError& e) { d.CheckSizeCookie(1, 2, "c", e); }, true},
        {"GetSizeCookie", [](CRemoteDirector& d, CApiError& e) { std::string s; d.GetSizeCookie(1, 2, s, e); }, true},
        {"Request2FAPasscode", [](CRemoteDirector& d, CApiError& e) { std::string s; d.Request2FAPasscode(1, "u", s, e, false, 1); }, true},
        {"Validate2FAPasscode", [](CRemoteDirector& d, CApiError& e) { d.Validate2FAPasscode(1, "u", "p", e, false, false); }, true},
        {"canConnect", [](CRemoteDirector& d, CApiError& e) { d.canConnect("c", "a", 1, e); }, false},
        {"LockBackupSet",
         [](CRemoteDirector& d, CApiError& e) {
             std::shared_ptr<CBackupSetLock> p;
             d.LockBackupSet(1, 2, 3, kLockModeReadWrite, 1, "x", p, e);
         },
         false},
    };
    // The plain text is fetched once and used for both kinds: reloadQvConfig must give it with "
    // (reloadQvConfig)" appended, canConnect must give it bare.
    CApiError plain;
    CRemoteDirector::SetNoConnectionError(plain);
    for (const ErrorCase& c : errorCases) {
        CApiError error;
        c.call(m_Remote, error);
        EXPECT_EQ(std::to_string(error.m_nNumber), sNo) << c.pszName;
        EXPECT_EQ(error.m_sText, c.bNamed ? plain.m_sText + " (" + c.pszName + ")" : plain.m_sText) << c.pszName;
    }
}

// Here the link works and the director's node says no. The leaf treats that like a failed
// exchange: the operation's failure result and a row, but with the refusal's number.
TEST_F(RemoteDirector, RefusalsOffTheDirectorGiveTheFailureRow)
{
    struct Case {
        bool bJoined;
        bool bDirector;
        const char* pszKey;
    };
    // Joining is looked at before the role: a node that has not joined gives the first error, one
    // that has joined without being the director the second.
    const Case cases[] = {
        {false, false, "QVERR_N1_INVALID_REQUEST_NOT_JOIN"},
        {true, false, "QVERR_N1_INVALID_REQUEST_NOT_DIRECTOR"},
    };
    for (const Case& c : cases) {
        {
            // The request workers read the state, so it is changed under their lock.
            std::lock_guard<std::mutex> lock(m_HoldLock);
            m_NodeState.bJoined = c.bJoined;
            m_NodeState.bDirector = c.bDirector;
        }
        m_Services.Clear();
        CApiError expected;
        SetKeyError(expected, 0x301, c.pszKey);
        EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kAccountIds), 0) << c.pszKey;
        EXPECT_EQ(m_Remote.getDirectorStatus(), -1);
        EXPECT_EQ(m_Services.Rows(), (std::vector<std::string>{std::to_string(expected.m_nNumber) + " getNextSysID",
                                                                std::to_string(expected.m_nNumber) +
                                                                    " getDirectorStatus"}))
            << c.pszKey;
        // The id read straight from the director is still 0, so the request was turned away before
        // it reached the executor.
        EXPECT_EQ(m_Director.getSysID(CQvDirector::kAccountIds), 0) << "nothing ran";
    }
    // While it joins it answers.
    {
        std::lock_guard<std::mutex> lock(m_HoldLock);
        // The loop leaves the state at joined and not director; the joining flag alone makes the
        // node answer. The id is 1 because the refused calls took none.
        m_NodeState.bJoining = true;
    }
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kAccountIds), 1);
}

// A timeout ends the wait of the caller, not the work of the director. The call that returned 0
// still takes id 1 later, so a failure result does not prove that nothing happened.
TEST_F(RemoteDirector, ACallHeldPastItsTimeEndsInItsFailureRowAndTheLateAnswerIsDropped)
{
    m_Remote.SetCallTimeoutMs(300);
    Hold(directorcode::kgetNextSysID);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kActivityIds), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Allows 10 ms below the limit of 300 ms for the grain of the timers; the upper bound only has
    // to tell the limit from a call that hangs.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    CApiError timeout;
    SetKeyError(timeout, 0x301, "QVERR_N1_DIRECTOR_CALL_TIMEOUT", 0);
    EXPECT_EQ(m_Services.Rows(), (std::vector<std::string>{std::to_string(timeout.m_nNumber) + " getNextSysID"}));
    // The held call runs once let go; its answer finds no caller, and the
    // link goes on serving.
    Release(0);
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Director.getSysID(CQvDirector::kActivityIds) == 1; }));
    // 2 and not 1: the late answer with 1 was not handed to this call, and the late run had used
    // up that id.
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kActivityIds), 2);
    EXPECT_EQ(m_Remote.CallTimeoutMs(), 300);
    // Setting 0 brings back the default and does not mean "no wait".
    m_Remote.SetCallTimeoutMs(0);
    EXPECT_EQ(m_Remote.CallTimeoutMs(), 600000) << "the setting's default";
}

TEST_F(RemoteDirector, AStopEndsTheCallsInFlightAtOnceAndLaterOnesOnceTheDirectorIsQuiet)
{
    // Long enough that only the stop ends a held call within kAtOnce.
    m_Remote.SetCallTimeoutMs(30000);
    constexpr auto kAtOnce = std::chrono::seconds(10);   // generous under load
    constexpr auto kQuiet = std::chrono::seconds(1);
    // A second cluster manager that shares the leaf's connection, so that its EndDirectorCalls
    // acts on the link m_Remote uses.
    CClusterManager leaf;
    leaf.SetDirectorConnection(m_pLeafConnection);
    CApiError stopped;
    SetKeyError(stopped, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    const auto row = [&](const char* pszOperation) { return std::to_string(stopped.m_nNumber) + " " + pszOperation; };

    // A burst of calls the director holds, more than the link lets wait for
    // answers at once (the rest wait for room): the stop ends those in
    // flight at once (one that begins after it, once the director has been
    // quiet for the limit), each with its failure row.
    Hold(directorcode::kgetSysID);
    // Four more than the link lets wait for an answer, so some callers are still waiting for room
    // when the stop comes.
    const int nCallers = Api_Manager::m_nMaxReceiveQueueSize + 4;
    std::atomic<int> nEnded{0};
    std::vector<std::thread> callers;
    // Let go and joined however the test ends.
    const std::shared_ptr<void> join(nullptr, [&](void*) {
        Release(0);
        for (std::thread& caller : callers)
            caller.join();
    });
    for (int i = 0; i < nCallers; ++i)
        callers.emplace_back([&] {
            m_Remote.getSysID(CQvDirector::kActivityIds);
            ++nEnded;
        });
    // One call has to have arrived before the stop, or there would be none in flight for it to
    // end.
    ASSERT_TRUE(WaitReceived(directorcode::kgetSysID, 1));
    const auto tStop = std::chrono::steady_clock::now();
    leaf.EndDirectorCalls(kQuiet);
    ASSERT_TRUE(ListenerWaitUntil([&] { return nEnded.load() == nCallers; }, kAtOnce));
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, kAtOnce);
    // One row per caller and all alike, so no call was lost or reported twice, whether it was in
    // flight or still waiting for room.
    EXPECT_EQ(m_Services.Rows(), std::vector<std::string>(nCallers, row("getSysID")));
    EXPECT_EQ(m_Services.Texts().at(0), stopped.m_sText);

    // While the director answers, a later call goes through; the held
    // calls' answers found no caller.  (A caller of the burst that began
    // only after the stop waited the quiet limit out: the director counts
    // as silent, and a call ends at once unsent, until the first late
    // answer is in.)
    Release(0);
    int64_t nFirst = 0;
    // Calls that end unsent return 0 and take no id, so they can be repeated until one goes
    // through; the first that does gets 1.
    ASSERT_TRUE(ListenerWaitUntil([&] { return (nFirst = m_Remote.getNextSysID(CQvDirector::kActivityIds)) != 0; }));
    EXPECT_EQ(nFirst, 1);
    // The repeated calls above may have left rows of their own, which would spoil the check of the
    // next call.
    m_Services.Clear();
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kActivityIds), 2);
    EXPECT_TRUE(m_Services.Rows().empty());

    // A later call the director holds ends once it has waited the quiet
    // limit; the director counts as silent then, and the next call ends at
    // once without being sent.
    Hold(directorcode::kgetNextSysID);
    const auto tQuiet = std::chrono::steady_clock::now();
    // Ends after the quiet limit of one second and not after the call's limit of 30 seconds, which
    // shows that the stop still governs calls begun later.
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kActivityIds), 0);
    const auto waited = std::chrono::steady_clock::now() - tQuiet;
    EXPECT_GE(waited, kQuiet - std::chrono::milliseconds(10));
    EXPECT_LT(waited, kAtOnce);
    EXPECT_EQ(m_Remote.getNextSysID(CQvDirector::kActivityIds), 0);
    // Both calls give the same row, the one that waited and the one that was not sent; the ids
    // further down tell them apart.
    EXPECT_EQ(m_Services.Rows(), (std::vector<std::string>{row("getNextSysID"), row("getNextSysID")}));
    // The held call's late answer lifts the verdict: the next call that goes
    // out takes the next id (the one that ended at once took none).
    Release(0);
    // The ids 1 and 2 went to the calls above. The released call now takes 3, and the unsent one
    // took none, so the next call gets 4.
    ASSERT_TRUE(ListenerWaitUntil([&] { return m_Director.getSysID(CQvDirector::kActivityIds) == 3; }));
    int64_t nNext = 0;
    ASSERT_TRUE(ListenerWaitUntil([&] { return (nNext = m_Remote.getNextSysID(CQvDirector::kActivityIds)) != 0; }));
    EXPECT_EQ(nNext, 4);
    // Gives up its share of the connection, so that TearDown can let the link go.
    leaf.SetDirectorConnection(nullptr);
}

TEST_F(RemoteDirector, ArgumentsBeyondTheBufferAreRefusedBeforeAnythingIsSent)
{
    SClientLogin login;
    login.sClientNumber = "C";
    // The data alone is as long as the whole argument buffer, so with the values around it the
    // request cannot fit.
    login.sLoginData = std::string(kDirectorArgBufferSize, 'x');
    SClientLoginResult result;
    CApiError error;
    EXPECT_FALSE(m_Remote.tryLogin(login, result, error));
    CApiError expected;
    SetKeyError(expected, 0x301, "QVERR_INVALID_DATA_LEN");
    EXPECT_EQ(error.m_nNumber, expected.m_nNumber);
    // This operation has no error argument, so the row is the only sign of the refusal. Both
    // counts below stay 0 because the arguments are packed, and found too long, before the link is
    // used.
    m_Remote.ForceOperatorRefresh(1, 2, 3, std::string(40000, 'f').c_str(), nullptr);
    EXPECT_EQ(Received(directorcode::ktryLogin), 0);
    EXPECT_EQ(Received(directorcode::kForceOperatorRefresh), 0);
    EXPECT_EQ(m_Services.Rows(), (std::vector<std::string>{std::to_string(expected.m_nNumber) + " tryLogin",
                                                            std::to_string(expected.m_nNumber) +
                                                                " ForceOperatorRefresh"}));
    // Nothing of the login data goes into the rows' texts.
    for (const std::string& sText : m_Services.Texts())
        EXPECT_EQ(sText.find("xxxx"), std::string::npos);
}

TEST_F(RemoteDirector, ALeafChecksItsVersionAndClockAgainstTheDirectorAndWaitsForItsRun)
{
    std::vector<std::string> warnings;
    LeafCheckOptions options;
    options.sOwnVersion = "9.1.2.3";
    options.sHostName = "leafhost";
    int64_t nSkew = 0;
    // The skew is captured by reference, so a new value applies to the next check. Both ends read
    // the same machine's clock, which makes the skew the whole difference between them.
    options.now = [&nSkew] { return static_cast<int64_t>(time(nullptr)) + nSkew; };
    options.report = [&warnings](const CApiError& warning) { warnings.push_back(warning.m_sText); };
    std::string sError;

    // The same version, clocks 30 s apart: joined, nothing logged; 31 s (and
    // more): joined with the warning.
    nSkew = 30;
    // 30 seconds is the last difference without a warning. The check below uses -40, so a leaf
    // that is behind warns as well as one that is ahead.
    EXPECT_EQ(CheckLeafAgainstDirector(m_Remote, options, sError), ELeafCheck::kPassed);
    EXPECT_TRUE(warnings.empty());
    nSkew = -40;
    EXPECT_EQ(CheckLeafAgainstDirector(m_Remote, options, sError), ELeafCheck::kPassed);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("leafhost"), std::string::npos) << warnings[0];

    // A version the director's version table does not hold ends the leaf's
    // run with the join error.
    options.sOwnVersion = "9.1.3.3";
    EXPECT_EQ(CheckLeafAgainstDirector(m_Remote, options, sError), ELeafCheck::kVersionDiffers);
    // The join error names the leaf's own version. An incomplete version such as "9.1" counts as
    // different too.
    EXPECT_NE(sError.find("9.1.3.3"), std::string::npos) << sError;
    options.sOwnVersion = "9.1";
    EXPECT_EQ(CheckLeafAgainstDirector(m_Remote, options, sError), ELeafCheck::kVersionDiffers);

    // A director that cannot be asked is no match either, but the leaf
    // joins again rather than ending its run.
    m_pLink->Close();
    // Set back to the matching version, so the closed link is the one cause left. CheckVersion
    // gives false for a match and for a failed exchange alike, so the check has to tell them apart
    // by its own result.
    options.sOwnVersion = "9.1.2.3";
    EXPECT_EQ(CheckLeafAgainstDirector(m_Remote, options, sError), ELeafCheck::kExchangeFailed);
    EXPECT_FALSE(m_Services.Rows().empty());

    // The wait for the director's run: its status is "constructed" until
    // its run resets it.
    Connect();
    // The pause stands in for waiting: the second one resets the director's status, and the wait
    // must see that on its next look. Two pauses in all mean that it asked between them and
    // stopped at once when the status changed.
    int nPauses = 0;
    EXPECT_TRUE(WaitForDirectorRun(
        m_Remote, [] { return true; },
        [&] {
            if (++nPauses == 2)
                m_Director.ResetDirectorStatus();
        }));
    EXPECT_EQ(nPauses, 2);
    // The first callback says whether to go on waiting. When it says no, the wait ends with false
    // although the director is reachable.
    EXPECT_FALSE(WaitForDirectorRun(m_Remote, [] { return false; }, [] {}));
    m_pLink->Close();
    EXPECT_FALSE(WaitForDirectorRun(m_Remote, [] { return true; }, [] {})) << "an unreachable director";
}

// The leaf's unpacking against answers made up byte by byte: a link that
// records each request and answers with the packed values a case gives.
class CScriptedLink : public IDirectorLink, public IDirectorLinkSource {
public:
    // Packs the results of the next exchanges; left empty, the answer carries no values at all.
    std::function<void(DirectorArgCursor&)> answer;
    std::vector<int64_t> codes;
    std::vector<int64_t> firstArguments;
    bool bOpen = true;

    // Works in the caller's thread without a network. The first argument is read as an integer
    // whatever the code is, so firstArguments means something only for codes that begin with one,
    // such as the unlock with its lock id.
    void Exchange(DirectorExchange& exchange, int64_t) override
    {
        codes.push_back(exchange.nCode);
        DirectorArgCursor args;
        DirectorArgBegin(args, exchange.request.nLength);
        firstArguments.push_back(DirectorArgGetInt(args));
        DirectorArgCursor results;
        DirectorArgBegin(results, exchange.response.nLength);
        if (answer)
            answer(results);
        DirectorArgEnd(results);
    }
    bool IsOpen() const override { return bOpen; }
    std::shared_ptr<IDirectorLink> GetDirectorLink() override
    {
        // The aliasing constructor with an empty owner gives a pointer that owns nothing, so the
        // link on the test's stack is not deleted through it. The link must therefore outlive the
        // pointers it hands out.
        return std::shared_ptr<IDirectorLink>(std::shared_ptr<IDirectorLink>{}, this);
    }
};

TEST(RemoteDirectorAnswers, FlagsLockIdsAndErrorsAreReadAsTheyArrive)
{
    // Declared before the remote director and so destroyed after it, since the remote's pointers
    // do not keep the link alive.
    CScriptedLink link;
    CRemoteDirector remote;
    remote.SetLinkSource(&link);

    // tryLogin's three flags count only as exactly 1; its result flag as
    // anything but 0.
    link.answer = [](DirectorArgCursor& r) {
        // The order is that of a tryLogin answer: the error, the client number, three flags and
        // the result. Of the flags 2, 1 and -1 only the middle one reads as true, while the result
        // 2 counts as true because it is not 0.
        CApiError none;
        DirectorArgPutError(r, none);
        DirectorArgPutString(r, "C-9");
        DirectorArgPutInt(r, 2);
        DirectorArgPutInt(r, 1);
        DirectorArgPutInt(r, -1);
        DirectorArgPutInt(r, 2);
    };
    SClientLogin login;
    SClientLoginResult result;
    CApiError error;
    EXPECT_TRUE(remote.tryLogin(login, result, error));
    EXPECT_EQ(result.sClientNumber, "C-9");
    EXPECT_FALSE(result.bRegistrationStored);
    EXPECT_TRUE(result.bUpgrade);
    EXPECT_FALSE(result.bOption);

    // A refused lock: false, the error filled, the caller's handle kept.
    std::shared_ptr<CBackupSetLock> pHeld =
        std::make_shared<CBackupSetLock>(5, "OLD", std::shared_ptr<IBackupSetLockIssuer>());
    // A lock's answer is the granted flag, the lock id and the error, in that order; a refusal
    // carries -1 for the id.
    link.answer = [](DirectorArgCursor& r) {
        DirectorArgPutFlag(r, false);
        DirectorArgPutInt(r, -1);
        CApiError refusal;
        SetKeyError(refusal, 0x301, "QVERR_LOCK_TIMEOUT");
        DirectorArgPutError(r, refusal);
    };
    // Shares the handle that is held already, so a refusal that cleared or replaced the caller's
    // pointer would show in the comparison with pHeld.
    std::shared_ptr<CBackupSetLock> pLock = pHeld;
    EXPECT_FALSE(remote.LockBackupSet(1, 2, 3, kLockModeReadWrite, 1, "X", pLock, error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_EQ(pLock, pHeld);

    // A granted one: lock id 17; its last holder's release sends code 7
    // with 17, and nothing once the link it came over is down.
    link.answer = [](DirectorArgCursor& r) {
        DirectorArgPutFlag(r, true);
        DirectorArgPutInt(r, 17);
        DirectorArgPutError(r, CApiError());
    };
    ASSERT_TRUE(remote.LockBackupSet(1, 2, 3, kLockModeReadWrite, 1, "X", pLock, error));
    EXPECT_EQ(pLock->LockId(), 17);
    link.answer = nullptr;
    // Drops the lock request's own record, so what is compared below comes from the release alone.
    link.codes.clear();
    link.firstArguments.clear();
    pLock.reset();
    EXPECT_EQ(link.codes, (std::vector<int64_t>{directorcode::kUnlockBackupSet}));
    EXPECT_EQ(link.firstArguments, (std::vector<int64_t>{17}));
    link.answer = [](DirectorArgCursor& r) {
        DirectorArgPutFlag(r, true);
        DirectorArgPutInt(r, 18);
        DirectorArgPutError(r, CApiError());
    };
    ASSERT_TRUE(remote.LockBackupSet(1, 2, 3, kLockModeReadWrite, 1, "X", pLock, error));
    link.codes.clear();
    // The handle asks its link whether it is open before it sends. The code list was emptied after
    // the lock request, so any unlock sent now would be seen.
    link.bOpen = false;
    pLock.reset();
    EXPECT_TRUE(link.codes.empty());

    // An empty answer reads as zero: a flag false, a status 0.
    link.answer = nullptr;
    // With no values packed the reads run past the end and give zero. A status of 0 from an empty
    // answer thus differs from the -1 of a failed exchange.
    EXPECT_FALSE(remote.isStorageLocked());
    EXPECT_EQ(remote.getDirectorStatus(), 0);
    // Codes of the rows that carry no results do not read the response.
    link.codes.clear();
    remote.SetActivityOwnership(3, nullptr);
    remote.ForceOperatorRefresh(1, 2, 3, nullptr, nullptr);
    // One code for two calls: ownership of no lock is not sent, while an operator refresh goes out
    // even with both texts null.
    EXPECT_EQ(link.codes, (std::vector<int64_t>{directorcode::kForceOperatorRefresh}));
    remote.SetLinkSource(nullptr);
}

// The executor on its own: unknown codes, tryLogin's declared length, the
// address read unsigned, the bounded texts.
TEST(DirectorRequestExecutor, RefusesUnknownCodesAndBadLengthsAndBoundsItsTexts)
{
    CSpyDirector director;
    CLockArray locks;
    // Execute returns 0 even for codes it does not know. The refusal lies in the answer's error,
    // and the result length stays 0, so the leaf has nothing to unpack.
    for (int64_t nCode : {0, 2, 107, -5}) {
        auto pRequest = std::make_unique<QvDirectorRequest_Request_Msg>();
        auto pResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
        pRequest->m_Header.m_nCode = nCode;
        EXPECT_EQ(CQvDirectorRequestExecutor::Execute(nullptr, *pRequest, *pResponse, director, locks), 0);
        CApiError expected;
        SetKeyError(expected, 0x301, "QVERR_UNKNOWN_DIRECTOR_REQUEST");
        EXPECT_EQ(pResponse->m_Error.m_nNumber, expected.m_nNumber) << nCode;
        EXPECT_EQ(pResponse->m_Error.m_nType, 0x301);
        EXPECT_EQ(pResponse->m_Header.m_nLength, 0) << nCode;
    }

    // tryLogin's data length: one that passes the bytes left is refused;
    // one below 1 carries no data, and the values after it are read from
    // right behind it.
    for (int32_t nLength : {-1, 0, kDirectorArgBufferSize}) {
        auto pRequest = std::make_unique<QvDirectorRequest_Request_Msg>();
        auto pResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
        pRequest->m_Header.m_nCode = directorcode::ktryLogin;
        // The arguments in the order the executor reads them: client number, node id, account
        // number, 64 bytes, the data length, an integer and the register flag. No data bytes
        // follow the length, so the flag arrives as true only if a length below 1 moves the
        // reading position by nothing.
        DirectorArgCursor args;
        DirectorArgBegin(args, pRequest->m_Header.m_nLength);
        DirectorArgPutString(args, "C");
        DirectorArgPutInt(args, 1);
        DirectorArgPutString(args, "A");
        const char abZero[64] = {};
        DirectorArgPutBytes(args, abZero, 64);
        DirectorArgPutInt(args, nLength);
        DirectorArgPutInt(args, 0);
        DirectorArgPutFlag(args, true);
        DirectorArgEnd(args);
        // Emptied in each round, so that a login left by the round before is not taken for one of
        // this round.
        director.m_LastLogin = SClientLogin();
        CQvDirectorRequestExecutor::Execute(nullptr, *pRequest, *pResponse, director, locks);
        // The declared length is that of the whole buffer, more than the bytes behind it can be.
        // The request is refused before the director is called, hence the empty client number.
        if (nLength == kDirectorArgBufferSize) {
            CApiError expected;
            SetKeyError(expected, 0x301, "QVERR_INVALID_DATA_LEN");
            EXPECT_EQ(pResponse->m_Error.m_nNumber, expected.m_nNumber) << nLength;
            EXPECT_EQ(pResponse->m_Header.m_nLength, 0);
            EXPECT_TRUE(director.m_LastLogin.sClientNumber.empty()) << "not run";
            continue;
        }
        EXPECT_EQ(pResponse->m_Error.m_nNumber, 0) << nLength;
        EXPECT_EQ(director.m_LastLogin.sClientNumber, "C") << nLength;
        EXPECT_TRUE(director.m_LastLogin.sLoginData.empty()) << nLength;
        EXPECT_TRUE(director.m_LastLogin.bRegister) << nLength;
        DirectorArgCursor results;
        DirectorArgBegin(results, pResponse->m_Header.m_nLength);
        CApiError loginError;
        // The error comes first in the answer and must be read before the client number, which is
        // cut from 80 to 63 characters.
        DirectorArgGetError(results, loginError);
        EXPECT_EQ(DirectorArgGetString(results, 64), std::string(63, 'N')) << nLength;
    }

    // A long text is cut to its buffer and the arguments after it stay in
    // place; the address is read unsigned; the external address is cut to
    // 1023 characters whatever length the leaf declares.
    auto pRequest = std::make_unique<QvDirectorRequest_Request_Msg>();
    auto pResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
    pRequest->m_Header.m_nCode = directorcode::kcanConnect;
    DirectorArgCursor args;
    DirectorArgBegin(args, pRequest->m_Header.m_nLength);
    // 1500 characters are cut to 1023. The reading position must still move past the whole text,
    // or "A" and the address would be read from its middle; -1 read as unsigned gives 4294967295.
    DirectorArgPutString(args, std::string(1500, 'c'));
    DirectorArgPutString(args, "A");
    DirectorArgPutInt(args, -1);
    DirectorArgEnd(args);
    CQvDirectorRequestExecutor::Execute(nullptr, *pRequest, *pResponse, director, locks);
    EXPECT_EQ(director.Calls().back(), "canConnect " + std::string(1023, 'c') + " A 4294967295");

    auto pAddress = std::make_unique<QvDirectorRequest_Request_Msg>();
    pAddress->m_Header.m_nCode = directorcode::kgetExternalIpAddrs;
    DirectorArgBegin(args, pAddress->m_Header.m_nLength);
    DirectorArgPutInt(args, 3);
    // Three lengths disagree on purpose: 5000 declared, 2000 sent and 1023 kept. Neither of the
    // first two may decide how much is stored.
    DirectorArgPutInt(args, 5000);
    DirectorArgPutString(args, std::string(2000, '9'));
    DirectorArgEnd(args);
    CQvDirectorRequestExecutor::Execute(nullptr, *pAddress, *pResponse, director, locks);
    EXPECT_EQ(director.GetExternalAddresses()[3], std::string(1023, '9'));

    // An unlock or an ownership of an id not held changes nothing.
    auto pUnlock = std::make_unique<QvDirectorRequest_Request_Msg>();
    pUnlock->m_Header.m_nCode = directorcode::kUnlockBackupSet;
    DirectorArgBegin(args, pUnlock->m_Header.m_nLength);
    DirectorArgPutInt(args, 99);
    DirectorArgEnd(args);
    auto pUnlockResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
    CQvDirectorRequestExecutor::Execute(nullptr, *pUnlock, *pUnlockResponse, director, locks);
    // Releasing an id that is not held is no error, so an unlock that comes after the lock was
    // freed does no harm.
    EXPECT_EQ(pUnlockResponse->m_Error.m_nNumber, 0);
    EXPECT_EQ(locks.Count(), 0U);

    // A refused lock answers 0, -1 and the director's error.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    // Taken directly on the director and not through the executor, so the lock array knows nothing
    // of it and the refusal has to come from the director itself.
    ASSERT_TRUE(director.LockBackupSet(4, 7, 12, kLockModeReadWrite, 10, "B", pHeld, error));
    auto pLock = std::make_unique<QvDirectorRequest_Request_Msg>();
    pLock->m_Header.m_nCode = directorcode::kLockBackupSet;
    DirectorArgBegin(args, pLock->m_Header.m_nLength);
    // The same five numbers as in the direct call above, so the request meets the lock that pHeld
    // keeps.
    for (int32_t n : {4, 7, 12, kLockModeReadWrite, 10})
        DirectorArgPutInt(args, n);
    DirectorArgPutString(args, "B");
    DirectorArgPutInt(args, -1);
    DirectorArgPutFlag(args, false);
    DirectorArgEnd(args);
    auto pLockResponse = std::make_unique<QvDirectorRequest_Response_Msg>();
    CQvDirectorRequestExecutor::Execute(nullptr, *pLock, *pLockResponse, director, locks);
    DirectorArgCursor results;
    DirectorArgBegin(results, pLockResponse->m_Header.m_nLength);
    // Read in the order in which the leaf unpacks it: the flag, the id, the error. Another order
    // here would break the leaf's LockBackupSet.
    EXPECT_FALSE(DirectorArgGetFlag(results));
    EXPECT_EQ(DirectorArgGetInt(results), -1);
    CApiError refusal;
    DirectorArgGetError(results, refusal);
    EXPECT_NE(refusal.m_nNumber, 0);
}

} // namespace remotedirectortest
