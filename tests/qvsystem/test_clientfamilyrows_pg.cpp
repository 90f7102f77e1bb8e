// Client message families as the real server program answers them over the
// loopback, before and after a backup client's login.  MessageStatus on the
// client port knows each family in its own version only, and the operator
// port the families the operators share.  Before the login each is refused
// with "QVERR_UNAUTHORIZED_REQUEST" but the few a client sends before it
// (LoginCookie), which are answered.  After it, every operation of a family
// sent with its parts is answered (by the family's handler, or with
// "QVERR_OPERATION_UNKNOWN" while it has none) and a KeepAlive right behind
// it is answered too, so the stream stayed in step; an operation the family
// does not list gets "QVERR_UNKNOWN_OPERATION", another version of the
// family "QVERR_FAILED_MSG_DESC".
//
// A family joins with one line of a table: its id and version, whether the
// operator port knows it, whether it has a handler, its operations with
// the parts each carries (bits: 1 request header, 2 request items, 4
// response header, 8 response items), and whether it is answered before
// the login.  Requests are made through the test client's table
// (common/testclient.h) with filled headers and items.
//
// The families that carry secrets (key blocks, cookies, passwords, keys)
// are sent once more with marker values, the server's debug trace on:
// none of them may show in its output, trace, files or event tables.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "api/apimessagebase.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/boxcontrolrecords.h"
#include "ombrixapi/records/clientdownloadrecords.h"
#include "ombrixapi/records/keyescrowrecords.h"
#include "ombrixapi/records/ldapcredentialsrecords.h"
#include "ombrixapi/records/loginrecords.h"
#include "ombrixapi/records/slarecords.h"
#include "ombrixapi/records/versionrecords.h"
#include "process/apimessagetable.h"
#include "qvlocale/keyerror.h"
#include "serverprogramfixture.h"

namespace {

struct FamilyOperation {
    int32_t nOperation;
    int32_t nParts;
};

struct LoggedInFamily {
    const char* pszName;
    int32_t nId;
    int32_t nVersion;
    bool bOperator;   // the operator port knows it too
    bool bHandler;    // false: "QVERR_OPERATION_UNKNOWN" for every operation
    std::vector<FamilyOperation> operations;
    bool bBeforeLogin = false;  // answered before the login too
};

void PrintTo(const LoggedInFamily& family, std::ostream* pOut)
{
    *pOut << family.pszName << " " << family.nId << "/" << family.nVersion;
}

// The client database's backup and recovery (Recovery has its handler), and
// the error report, which only the server sends (no handler on the server's
// side).
const LoggedInFamily kClientDatabaseAndErrorReportFamilies[] = {
    {"AdminFile", 220, 27, false, true, {{0, 15}, {1, 1}, {2, 15}}},
    {"Recovery", 254, 4, false, true, {{0, 3}}},
    {"ErrorReport", 4290, 1, false, false, {{0, 2}}},
};

// Set sizes, shared library files, SLA credit scales, the SLA calendar, the
// version list and process times.
const LoggedInFamily kSizeSlaAndVersionFamilies[] = {
    {"StoredSize", 406, 5, true, true, {{0, 13}}},
    {"DetailedSetSize", 466, 1, false, true, {{0, 9}}},
    {"PubFile", 362, 1, false, true, {{0, 9}}},
    {"SLACreditScale", 390, 5, true, true, {{0, 10}, {1, 1}, {2, 2}, {3, 9}}},
    {"SystemCalendar", 376, 3, true, true, {{0, 9}, {1, 2}}},
    {"Version", 324, 3, true, true, {{0, 8}}},
    {"ProcessTime", 374, 2, true, true, {{0, 3}, {1, 1}, {2, 3}, {3, 9}}},
};

// Billing parameters, SLA events and storage quotas.
const LoggedInFamily kBillingSlaAndQuotaFamilies[] = {
    {"BillingParameters", 408, 5, false, true, {{0, 12}}},
    {"SLAEvent", 594, 3, true, false, {{0, 2}, {1, 11}, {2, 5}}},
    {"CustomerQuota", 482, 5, true, true, {{0, 11}, {1, 9}, {2, 9}}},
    {"ClientQuota", 484, 6, true, true, {{0, 11}, {1, 9}, {2, 9}}},
};

// The data of the next login (the only one of these answered before a
// login), key escrow, the backup sets' figures, their check and the file
// signature (outside a backup session), the client's nodes, application
// upgrades, the session's own status (operations 0 and 1 only), bandwidth,
// the backup policy and the monitoring centres.
const LoggedInFamily kEscrowSetInfoAndSettingsFamilies[] = {
    {"LoginCookie", 4318, 1, false, true, {{0, 1}}, true},
    {"EscrowEncKey", 4426, 1, false, true, {{0, 5}, {1, 4}, {2, 5}, {3, 1}}},
    {"NativeSetInfo", 4386, 3, false, true, {{0, 2}, {1, 4}, {2, 8}}},
    {"CheckBackupSet", 3900, 2, false, true, {{0, 5}}},
    {"GetFileSignature", 4402, 3, false, false, {{0, 5}, {1, 1}}},
    {"RegisterClientCluster", 4470, 1, false, true, {{0, 3}}},
    {"AppUpgrades", 4618, 1, false, true, {{0, 8}, {1, 5}}},
    {"ActivityStatus", 4628, 4, false, true, {{0, 1}, {1, 1}}},
    {"BandwidthBox", 4660, 3, false, true, {{0, 15}}},
    {"QvSBackupPolicy", 5132, 1, false, true, {{0, 4}, {1, 12}}},
    {"NOCSettings", 5146, 7, false, true, {{0, 8}, {1, 8}, {2, 10}}},
};

// The peak resident memory (VmHWM) of the process in KiB; 0 when it is gone.
int64_t PeakResidentKiB(pid_t nPid)
{
    std::ifstream status("/proc/" + std::to_string(nPid) + "/status");
    std::string sLine;
    while (std::getline(status, sLine)) {
        if (sLine.rfind("VmHWM:", 0) == 0) {
            std::istringstream value(sLine.substr(6));
            int64_t nKiB = 0;
            value >> nKiB;
            return nKiB;
        }
    }
    return 0;
}

CApiError KeyError(const char* pszKey, int32_t nId, int32_t nVersion)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey, nId, nVersion);
    return error;
}

// The refusals of the transport and its classifier, which no handler gives.
bool IsRefusal(const CApiError& error, int32_t nId, int32_t nVersion)
{
    for (const char* pszKey : {"QVERR_UNKNOWN_OPERATION", "QVERR_UNAUTHORIZED_REQUEST", "QVERR_FAILED_MSG_DESC"})
        if (error.m_sText == KeyError(pszKey, nId, nVersion).m_sText)
            return true;
    return false;
}

// The real server on a system database of its own with client 20 of
// account 1, its client and operator ports on the loopback.
class ClientFamilyRowsTest : public CServerProgramTest {
protected:
    ClientFamilyRowsTest() : CServerProgramTest("qvfamilyrows_test_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(AddLoginClient());
        StartServer(ExtraOptions());
        if (HasFatalFailure())
            return;
        // Only once the server listens: a connect while it starts may reach
        // the connecting socket itself.
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        ConnectClientAndOperator(m_Client, m_Operator);
    }

    void TearDown() override
    {
        CloseAndStopServer();
        m_pInstall.reset();
    }

    // Options of the program after its configuration.
    virtual std::vector<std::string> ExtraOptions() const { return {}; }

    // Closes both connections and ends the server's whole group: the
    // supervisor and its worker, which must be gone before the database is
    // dropped.  Its standard output to the end.
    std::string CloseAndStopServer()
    {
        m_Client.Connection().Close();
        m_Operator.Close();
        std::string sOut;
        if (m_pRun && m_pRun->Pid() > 0) {
            kill(-m_pRun->Pid(), SIGTERM);
            int nStatus = 0;
            EXPECT_TRUE(m_pRun->Finish(sOut, nStatus));
            EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, kServerRunDeadline));
        }
        m_pRun.reset();
        return sOut;
    }

    void LogIn() { LogInClient(m_Client); }

    // The whole sequence over the families: message status, the refusals
    // before the login, the login, then every operation, an unlisted one and
    // another version.
    void CheckFamilies(std::span<const LoggedInFamily> families)
    {
        for (const LoggedInFamily& family : families) {
            SCOPED_TRACE(::testing::PrintToString(family));
            CheckKnownInItsVersionOnly(family);
            if (family.bBeforeLogin) {
                for (const FamilyOperation& operation : family.operations)
                    CheckOperationAnsweredInStep(family, operation);
                continue;
            }
            ExpectRefusalInStep(Request(family, family.nVersion), family.operations.front().nOperation,
                                family.operations.front().nParts,
                                KeyError("QVERR_UNAUTHORIZED_REQUEST", family.nId, family.nVersion));
        }
        ASSERT_NO_FATAL_FAILURE(LogIn());
        for (const LoggedInFamily& family : families) {
            SCOPED_TRACE(::testing::PrintToString(family));
            for (const FamilyOperation& operation : family.operations)
                CheckOperationAnsweredInStep(family, operation);
            int32_t nUnlisted = 0;
            for (const FamilyOperation& operation : family.operations)
                nUnlisted = std::max(nUnlisted, operation.nOperation + 1);
            ExpectRefusalInStep(Request(family, family.nVersion), nUnlisted, family.operations.front().nParts,
                                KeyError("QVERR_UNKNOWN_OPERATION", family.nId, family.nVersion));
            ExpectRefusalInStep(Request(family, family.nVersion + 1), family.operations.front().nOperation,
                                family.operations.front().nParts,
                                KeyError("QVERR_FAILED_MSG_DESC", family.nId, family.nVersion + 1));
        }
    }

    void CheckKnownInItsVersionOnly(const LoggedInFamily& family)
    {
        CApiError error;
        EXPECT_EQ(m_Client.Connection().MessageStatus(family.nId, family.nVersion, error), 1) << error.m_sText;
        EXPECT_EQ(m_Operator.MessageStatus(family.nId, family.nVersion, error), family.bOperator ? 1 : 0)
            << error.m_sText;
        for (int32_t nVersion : {family.nVersion - 1, family.nVersion + 1}) {
            EXPECT_EQ(m_Client.Connection().MessageStatus(family.nId, nVersion, error), 0) << error.m_sText;
            EXPECT_EQ(m_Operator.MessageStatus(family.nId, nVersion, error), 0) << error.m_sText;
        }
    }

    // A request and its response of the family in nVersion (made in the
    // family's own version and relabelled), the request's header and two
    // items filled (the longest texts in the first).
    struct RequestPair {
        std::unique_ptr<Abstract_Api_Structure> pRequest;
        std::unique_ptr<Abstract_Api_Structure> pResponse;
    };
    RequestPair Request(const LoggedInFamily& family, int32_t nVersion)
    {
        CApiMessageTable& table = TestClientMessages();
        RequestPair pair{std::unique_ptr<Abstract_Api_Structure>(
                             table.Create(family.nId, family.nVersion, Api_Creator::kRequest)),
                         std::unique_ptr<Abstract_Api_Structure>(table.Create(family.nId, family.nVersion, 2))};
        auto* pMessage = dynamic_cast<Api_RecordMessage*>(pair.pRequest.get());
        EXPECT_NE(pMessage, nullptr) << "the client table has no row for the family";
        EXPECT_NE(pair.pResponse, nullptr);
        if (pMessage == nullptr || pair.pResponse == nullptr)
            return {};
        recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 1);
        for (int nVariant : {1, 3})
            recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), nVariant);
        pair.pRequest->m_nVersion = nVersion;
        pair.pResponse->m_nVersion = nVersion;
        return pair;
    }

    void ExpectRefusalInStep(RequestPair pair, int32_t nOperation, int32_t nParts, const CApiError& expected)
    {
        SCOPED_TRACE(expected.m_sText);
        ASSERT_NE(pair.pRequest, nullptr);
        m_Client.Connection().Manager()->SendRequest(pair.pRequest.get(), pair.pResponse.get(), nOperation, nParts);
        EXPECT_EQ(pair.pResponse->m_Error.m_nNumber, expected.m_nNumber) << pair.pResponse->m_Error.m_sText;
        EXPECT_EQ(pair.pResponse->m_Error.m_sText, expected.m_sText);
        EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }

    // The operation as the client table classifies it, sent with its parts:
    // the handler's answer, or "QVERR_OPERATION_UNKNOWN" without one.
    void CheckOperationAnsweredInStep(const LoggedInFamily& family, const FamilyOperation& operation)
    {
        SCOPED_TRACE("operation " + std::to_string(operation.nOperation));
        EXPECT_EQ(TestClientMessages().GetOperationFlags(nullptr, family.nId, family.nVersion, operation.nOperation),
                  operation.nParts);
        RequestPair pair = Request(family, family.nVersion);
        ASSERT_NE(pair.pRequest, nullptr);
        m_Client.Connection().Manager()->CallOperation(pair.pRequest.get(), pair.pResponse.get(),
                                                       operation.nOperation, 0);
        const CApiError& answer = pair.pResponse->m_Error;
        if (family.bHandler) {
            EXPECT_FALSE(IsRefusal(answer, family.nId, family.nVersion)) << answer.m_sText;
        } else {
            CApiError expected;
            SetKeyError(expected, 0x301, "QVERR_OPERATION_UNKNOWN");
            EXPECT_EQ(answer.m_nNumber, expected.m_nNumber) << answer.m_sText;
            EXPECT_EQ(answer.m_sText, expected.m_sText);
        }
        EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }

    CTestClient m_Client;
    CListenerTestClient m_Operator;
};

}  // namespace

TEST_F(ClientFamilyRowsTest, ClientDatabaseAndErrorReportAreKnownRefusedBeforeLoginAndAnsweredAfterIt)
{
    CheckFamilies(kClientDatabaseAndErrorReportFamilies);
}

// ProcessTime's operation 4 is among the unlisted ones: the table's refusal,
// not the handler's.
TEST_F(ClientFamilyRowsTest, SizesSlaDataAndVersionsAreKnownRefusedBeforeLoginAndAnsweredAfterIt)
{
    CheckFamilies(kSizeSlaAndVersionFamilies);
}

TEST_F(ClientFamilyRowsTest, BillingSlaEventsAndQuotasAreKnownRefusedBeforeLoginAndAnsweredAfterIt)
{
    CheckFamilies(kBillingSlaAndQuotaFamilies);
}

// The operator port answers the version list before its login (the
// platform, then eleven products), and the stream stays in step.
TEST_F(ClientFamilyRowsTest, TheOperatorPortReadsTheVersionListBeforeItsLogin)
{
    Version_Request_Msg versions;
    Version_Response_Msg answer;
    m_Operator.Manager()->SendRequest(&versions, &answer, 0, API_FLAG_RESP_LIST);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    ASSERT_EQ(answer.m_Items.size(), 12u);
    EXPECT_EQ(answer.m_Items[0].m_sName, "Platform");
    EXPECT_EQ(answer.m_Items[0].m_sVersion, "LINUX");
    EXPECT_EQ(m_Operator.KeepAlive().m_nNumber, 0) << "the stream is out of step";
}

// The list with the largest records for its wire bytes: an SLAEvent request
// of empty items whose records would pass the bound on a message's item
// memory closes the connection before they are read, the server's memory
// does not grow by their size, and the next connection is served.
TEST_F(ClientFamilyRowsTest, EmptySlaEventItemsPastTheMemoryBoundCloseTheConnectionOnly)
{
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const int64_t nRecord = sizeof(SLAEventList);
    int64_t nItems = apimessage::ITEM_MEMORY_ALLOWANCE / nRecord;
    while (nItems * nRecord <= apimessage::ItemMemoryLimit(4 + 28 * nItems))
        ++nItems;
    nItems += nItems / 4;
    SLAEvent_Request_Msg request;
    request.m_Items.resize(static_cast<size_t>(nItems));
    std::vector<pid_t> members = LiveGroupMembers(m_pRun->Pid());
    ASSERT_FALSE(members.empty());
    int64_t nPeakBefore = 0;
    for (pid_t nPid : members)
        nPeakBefore = std::max(nPeakBefore, PeakResidentKiB(nPid));

    const auto answer = m_Client.Call<SLAEvent_Response_Msg>(request, 1);
    EXPECT_NE(answer->m_Error.m_nNumber, 0);
    EXPECT_NE(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the connection is still open";
    int64_t nPeakAfter = 0;
    for (pid_t nPid : members)
        nPeakAfter = std::max(nPeakAfter, PeakResidentKiB(nPid));
    EXPECT_LT(nPeakAfter - nPeakBefore, 16 * 1024) << "items of " << nItems * nRecord / (1 << 20) << " MiB";

    CTestClient next;
    CApiError error;
    ASSERT_TRUE(next.Connect(m_nClientPort, error)) << error.m_sText;
    EXPECT_EQ(next.Connection().KeepAlive().m_nNumber, 0) << ReadFile(ErrorFile());
    next.Connection().Close();
}

TEST_F(ClientFamilyRowsTest, EscrowSetInfoNodesUpgradesBandwidthPolicyAndCentresAreKnownAndAnsweredAfterLogin)
{
    CheckFamilies(kEscrowSetInfoAndSettingsFamilies);
}

namespace {

// Restore reasons, the location, remote-wipe and device-lock orders (shared
// with the operators), the box's status, the branding package, the
// telemetry servers, one stored file and the LDAP credentials.
const LoggedInFamily kRestoreReasonToLdapFamilies[] = {
    {"RestoreReason", 5332, 9, true, true, {{0, 3}, {1, 13}, {2, 9}, {3, 5}}},
    {"BoxGeoLocInfo", 5436, 4, true, true, {{0, 3}, {1, 3}, {2, 13}, {3, 1}, {4, 8}}},
    {"BoxRemoteWipe", 5438, 5, true, true, {{0, 3}, {1, 3}, {2, 13}, {3, 8}}},
    {"BoxDeviceLock", 5440, 2, true, true, {{0, 3}, {1, 3}, {2, 13}, {3, 8}}},
    {"BoxStatus", 5466, 2, false, true, {{0, 4}}},
    {"UserBranding", 5464, 1, false, true, {{0, 13}}},
    {"TelemetryServerInfo", 5516, 1, false, true, {{0, 8}}},
    {"RestoreFile", 5506, 1, false, true, {{0, 13}}},
    {"LdapCredentials", 5668, 2, false, true, {{0, 5}, {1, 4}}},
};

}  // namespace

TEST_F(ClientFamilyRowsTest, RestoreReasonsBoxOrdersDownloadsAndLdapAreKnownRefusedBeforeLoginAndAnsweredAfterIt)
{
    CheckFamilies(kRestoreReasonToLdapFamilies);
}

namespace {

// The secret fields of the families that carry secrets, each filled with a
// marker of its own that nothing else on the run holds.
const char kMarkerPrivateKey[] = "QvMarkEscrowPrivate7Q";
const char kMarkerAccountKey[] = "QvMarkEscrowAccount8R";
const char kMarkerCookie[] = "QvMarkLoginCookie9S";
const char kMarkerWipePassword[] = "QvMarkWipePassword1T";
const char kMarkerLockPassword[] = "QvMarkLockPassword2U";
const char kMarkerApiKey[] = "QvMarkTelemetryApi3V";
const char kMarkerTelemetryKey[] = "QvMarkTelemetryKey4W";
const char kMarkerLdapPassword[] = "QvMarkLdapPassword5X";
const char kMarkerOperatorWipe[] = "QvMarkOperatorWipe6Y";
const char kMarkerOperatorLock[] = "QvMarkOperatorLock7Z";
const char* const kSecretMarkers[] = {kMarkerPrivateKey,   kMarkerAccountKey,  kMarkerCookie,
                                      kMarkerWipePassword, kMarkerLockPassword, kMarkerApiKey,
                                      kMarkerTelemetryKey, kMarkerLdapPassword, kMarkerOperatorWipe,
                                      kMarkerOperatorLock};

// The forms in which a marker could be written: its bytes, UTF-16 in
// either byte order, and each of these as hex digits in either case.
std::vector<std::string> MarkerForms(const std::string& sMarker)
{
    std::string sLittle, sBig;
    for (char c : sMarker) {
        sLittle += c;
        sLittle += '\0';
        sBig += '\0';
        sBig += c;
    }
    std::vector<std::string> forms;
    for (const std::string& sBytes : {sMarker, sLittle, sBig}) {
        forms.push_back(sBytes);
        for (const char* pszFormat : {"%02x", "%02X"}) {
            std::string sHex;
            char sz[3];
            for (unsigned char n : sBytes) {
                std::snprintf(sz, sizeof sz, pszFormat, n);
                sHex += sz;
            }
            forms.push_back(sHex);
        }
    }
    return forms;
}

// Each marker form the text holds, as "<marker> in <where>" lines.
std::string MarkersIn(const std::string& sText, const std::string& sWhere)
{
    std::string sFound;
    for (const char* pszMarker : kSecretMarkers)
        for (const std::string& sForm : MarkerForms(pszMarker))
            if (sText.find(sForm) != std::string::npos) {
                sFound += std::string(pszMarker) + " in " + sWhere + "\n";
                break;
            }
    return sFound;
}

template <size_t N>
void PutMarker(char (&block)[N], size_t nOffset, const char* pszMarker)
{
    std::memcpy(block + nOffset, pszMarker, std::min(std::strlen(pszMarker), N - nOffset));
}

// The run of the fixture with the debug trace on, written to a file of the
// test's directory.
class SecretMarkerRunTest : public ClientFamilyRowsTest {
protected:
    std::vector<std::string> ExtraOptions() const override { return {"--debug", "--logfile", TraceFile()}; }
    std::string TraceFile() const { return Path("trace.log"); }

    // The request in every operation its row lists, then in an operation
    // it does not list and in the next version, both with all its request
    // parts, on the client port or the operator's; every answer in step and
    // free of markers.
    template <class Response, class Request>
    void SendEveryWay(Request& request, bool bOperator)
    {
        const ApiMessageEntry* pRow = TestClientMessages().Find(request.m_nMessageId, request.m_nVersion);
        ASSERT_NE(pRow, nullptr);
        std::vector<std::pair<int, int>> sends;
        int nUnlisted = 0;
        for (size_t n = 0; n < pRow->operations.Count(); ++n) {
            sends.emplace_back(pRow->operations[n].nOperation, pRow->operations[n].nFlags);
            nUnlisted = std::max(nUnlisted, pRow->operations[n].nOperation + 1);
        }
        const int nAllRequestParts = API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST;
        sends.emplace_back(nUnlisted, nAllRequestParts);
        const int nVersion = request.m_nVersion;
        for (int nTry = 0; nTry <= static_cast<int>(sends.size()); ++nTry) {
            const bool bNextVersion = nTry == static_cast<int>(sends.size());
            const auto [nOperation, nParts] = bNextVersion ? sends.front() : sends[static_cast<size_t>(nTry)];
            SCOPED_TRACE(std::to_string(request.m_nMessageId) + " operation " + std::to_string(nOperation) +
                         (bNextVersion ? " next version" : "") + (bOperator ? " operator port" : ""));
            Response response;
            request.m_nVersion = response.m_nVersion = bNextVersion ? nVersion + 1 : nVersion;
            const std::shared_ptr<Api_Manager> pManager =
                bOperator ? m_Operator.Manager() : m_Client.Connection().Manager();
            pManager->SendRequest(&request, &response, nOperation, bNextVersion ? nAllRequestParts : nParts);
            EXPECT_EQ(MarkersIn(response.m_Error.m_sText, "the answer's error"), "");
            EXPECT_EQ((bOperator ? m_Operator.KeepAlive() : m_Client.Connection().KeepAlive()).m_nNumber, 0)
                << "the stream is out of step";
        }
        request.m_nVersion = nVersion;
    }
};

}  // namespace

// Every family that carries secrets, in every operation of its row (and the
// refused ones), with the server's debug trace on: no marker reaches the
// system log (the program's standard error in the foreground), its standard
// output, the trace, any other file of its directory, or the event tables.
TEST_F(SecretMarkerRunTest, SecretsOfEveryFamilyReachNoLogTraceFileOrEventRow)
{
    LoginCookie_Request_Msg cookie;
    cookie.m_Header.m_nCookieLength = static_cast<int32_t>(std::strlen(kMarkerCookie));
    PutMarker(cookie.m_Header.m_Cookie, 0, kMarkerCookie);
    // Before the login, whose check is handed the cookie, and after it.
    ASSERT_NO_FATAL_FAILURE(SendEveryWay<LoginCookie_Response_Msg>(cookie, false));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(SendEveryWay<LoginCookie_Response_Msg>(cookie, false));

    EscrowEncKey_Request_Msg escrow;
    escrow.m_Header.m_nPrivateKeyType = 1;
    escrow.m_Header.m_nAccountKeyType = 1;
    escrow.m_Header.m_PrivateKeyBlock[0] = 32;
    escrow.m_Header.m_AccountKeyBlock[0] = 32;
    PutMarker(escrow.m_Header.m_PrivateKeyBlock, 1, kMarkerPrivateKey);
    PutMarker(escrow.m_Header.m_AccountKeyBlock, 1, kMarkerAccountKey);
    ASSERT_NO_FATAL_FAILURE(SendEveryWay<EscrowEncKey_Response_Msg>(escrow, false));

    for (const char* pszPassword : {kMarkerWipePassword, kMarkerOperatorWipe}) {
        const bool bOperator = pszPassword == kMarkerOperatorWipe;
        BoxRemoteWipe_Request_Msg wipe;
        wipe.m_Header.m_sCentreGuid = "centre";
        BoxRemoteWipeList& order = wipe.m_Items.emplace_back();
        order.m_nClientID = 20;
        order.m_nCommand = 1;
        order.m_sUserName = "user";
        order.m_sPassword = pszPassword;
        ASSERT_NO_FATAL_FAILURE(SendEveryWay<BoxRemoteWipe_Response_Msg>(wipe, bOperator));
    }
    for (const char* pszPassword : {kMarkerLockPassword, kMarkerOperatorLock}) {
        const bool bOperator = pszPassword == kMarkerOperatorLock;
        BoxDeviceLock_Request_Msg lock;
        lock.m_Header.m_sCentreGuid = "centre";
        BoxDeviceLockList& order = lock.m_Items.emplace_back();
        order.m_nBoxId = 20;
        order.m_nLockDevice = 1;
        order.m_sLockPassword = pszPassword;
        ASSERT_NO_FATAL_FAILURE(SendEveryWay<BoxDeviceLock_Response_Msg>(lock, bOperator));
    }

    // The keys travel in the answer's items only: in the request they go
    // with the refused operation and version alone.
    TelemetryServerInfo_Request_Msg telemetry;
    TelemetryServerInfoList& server = telemetry.m_Items.emplace_back();
    server.m_sServerAddress = "telemetry.example";
    server.m_sApiKey = kMarkerApiKey;
    server.m_sPrivateKey = kMarkerTelemetryKey;
    ASSERT_NO_FATAL_FAILURE(SendEveryWay<TelemetryServerInfo_Response_Msg>(telemetry, false));

    LdapCredentials_Request_Msg ldap;
    ldap.m_Header.m_sDomain = "domain";
    ldap.m_Header.m_sUserName = "user";
    ldap.m_Header.m_sPassword = kMarkerLdapPassword;
    ASSERT_NO_FATAL_FAILURE(SendEveryWay<LdapCredentials_Response_Msg>(ldap, false));

    // The server's output once it has ended, so nothing is still on its way.
    const std::string sOut = CloseAndStopServer();
    std::string sFound = MarkersIn(sOut, "standard output");
    size_t nFiles = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir(), ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        ++nFiles;
        sFound += MarkersIn(ReadFile(entry.path().string()), entry.path().string());
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_GE(nFiles, 2u);
    // The trace was on: the run wrote to it.
    EXPECT_NE(ReadFile(TraceFile()), "");
    CServerDatabase& db = m_pInstall->Database();
    for (const char* pszTable : {"event_log", "clients_event_log"}) {
        const std::string sRows = db.Query(std::string("SELECT t::text FROM ") + pszTable + " t");
        sFound += MarkersIn(sRows, pszTable);
    }
    EXPECT_NE(db.Query("SELECT count(*) FROM event_log"), "") << "the event log cannot be read";
    EXPECT_EQ(sFound, "");
}

namespace {

// The second start of a deletion session, the client's own deletion report
// and the two-factor users and passcodes.
const LoggedInFamily kDeletionAndTwoFactorFamilies[] = {
    {"StartDelete_v2", 5730, 1, false, true, {{0, 11}}},
    {"LocalDeleteLogs", 5736, 1, false, true, {{0, 2}}},
    {"Client2FA", 5698, 3, false, true, {{0, 15}, {1, 8}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
};

}  // namespace

TEST_F(ClientFamilyRowsTest, DeletionStartDeletionReportAndTwoFactorAreKnownRefusedBeforeLoginAndAnsweredAfterIt)
{
    CheckFamilies(kDeletionAndTwoFactorFamilies);
}
