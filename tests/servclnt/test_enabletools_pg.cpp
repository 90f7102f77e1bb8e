// The tool-provisioning requests EnableTools to EnableTools_v5 over a real
// client connection (the test client) against a system database of the
// test's own: the rows each report writes in every version, negative sizes,
// the service-level events at their edges, the source-port report and its
// refusals, the tools query's words and its answers byte for byte, and
// database failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/recordcheck.h"
#include "common/serverconnection.h"
#include "common/testclient.h"
#include "ombrixapi/records/enabletoolsrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "serv/clnt/enabletools.h"
#include "util/bytescrambler.h"
#include "common/waituntil.h"
#include "sysrecords/slaevent.h"

namespace enabletoolstest {

constexpr const char* kOwnNumber = "100000000020";      // client 20
constexpr const char* kOtherNumber = "100000000021";    // client 21, same customer
constexpr int64_t kNegativeSizeKey = 114620;            // QVERR_LOCALONLY_FOUND_NEGATIVE_VALUE
constexpr int64_t kNotAllowedKey = -1072693068;              // QVERR_CLIENT_NOT_ALLOWED_OPERATION
constexpr double kGiB = 1073741824.0;

// The operation of the tools query in each version.
int QueryOperation(int nVersion)
{
    return nVersion == 1 ? 2 : nVersion == 2 ? 3 : 4;
}

// The handler of each version.
using Handler = int (*)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
Handler HandlerOf(int nVersion)
{
    static const Handler s_Handlers[] = {&SysOnEnableTools, &SysOnEnableTools_v2, &SysOnEnableTools_v3,
                                         &SysOnEnableTools_v4, &SysOnEnableTools_v5};
    return s_Handlers[nVersion - 1];
}

// Calls f.template operator()<Request, Response>(version) for each version
// with VM replication (2 to 5), and for every version.
template <class F>
void ForEachReplicationVersion(F&& f)
{
    f.template operator()<EnableTools_v2_Request_Msg, EnableTools_v2_Response_Msg>(2);
    f.template operator()<EnableTools_v3_Request_Msg, EnableTools_v3_Response_Msg>(3);
    f.template operator()<EnableTools_v4_Request_Msg, EnableTools_v4_Response_Msg>(4);
    f.template operator()<EnableTools_v5_Request_Msg, EnableTools_v5_Response_Msg>(5);
}
template <class F>
void ForEachVersion(F&& f)
{
    f.template operator()<EnableTools_Request_Msg, EnableTools_Response_Msg>(1);
    f.template operator()<EnableTools_v2_Request_Msg, EnableTools_v2_Response_Msg>(2);
    f.template operator()<EnableTools_v3_Request_Msg, EnableTools_v3_Response_Msg>(3);
    f.template operator()<EnableTools_v4_Request_Msg, EnableTools_v4_Response_Msg>(4);
    f.template operator()<EnableTools_v5_Request_Msg, EnableTools_v5_Response_Msg>(5);
}

// The tools word and stamp inside a tools block.
struct OpenedBlock {
    uint32_t nWord;
    uint32_t nStamp;
};
OpenedBlock OpenBlock(const char (&block)[6])
{
    unsigned char bytes[6];
    std::memcpy(bytes, block, 6);
    UnscrambleBuffer(bytes, 6);
    return OpenedBlock{static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24),
                       static_cast<uint32_t>(bytes[4] | bytes[5] << 8)};
}

// Wire fields, as hex.
std::string Hex32(uint32_t nValue)
{
    char sz[9];
    std::snprintf(sz, sizeof sz, "%08x", nValue);
    return sz;
}
std::string HexDouble(double dValue)
{
    uint64_t nBits;
    std::memcpy(&nBits, &dValue, sizeof nBits);
    return Hex32(static_cast<uint32_t>(nBits >> 32)) + Hex32(static_cast<uint32_t>(nBits));
}
// An ASCII text: its byte count in UTF-16, the UTF-16 units, padded to 4.
std::string HexText(const std::string& sText)
{
    std::string sHex = Hex32(static_cast<uint32_t>(2 * sText.size()));
    for (char c : sText)
        sHex += "00" + ToHex(reinterpret_cast<const unsigned char*>(&c), 1);
    if (sText.size() % 2 != 0)
        sHex += "0000";
    return sHex;
}
// A tools block with the word and stamp, scrambled, padded to 8 bytes.
std::string HexBlock(uint32_t nWord, uint32_t nStamp)
{
    unsigned char bytes[6] = {static_cast<unsigned char>(nWord),       static_cast<unsigned char>(nWord >> 8),
                              static_cast<unsigned char>(nWord >> 16), static_cast<unsigned char>(nWord >> 24),
                              static_cast<unsigned char>(nStamp),      static_cast<unsigned char>(nStamp >> 8)};
    ScrambleBuffer(bytes, 6);
    return ToHex(bytes, 6) + "0000";
}
// Scrambled stored tools bytes of a word (bytes 4 and 5 carry 0x1234,
// which the server does not read), as an SQL bytea literal.
std::string StoredTools(uint32_t nWord)
{
    unsigned char bytes[6] = {static_cast<unsigned char>(nWord),       static_cast<unsigned char>(nWord >> 8),
                              static_cast<unsigned char>(nWord >> 16), static_cast<unsigned char>(nWord >> 24),
                              0x34, 0x12};
    ScrambleBuffer(bytes, 6);
    return "decode('" + ToHex(bytes, 6) + "', 'hex')";
}

class EnableToolsTest : public CServerDatabaseTest {
protected:
    EnableToolsTest() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        DiscardSLAEvents();  // an earlier test's events, whose database is gone
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'ACC1', 'Co');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
                              "(20, 'ACC1', '100000000020'), (21, 'ACC1', '100000000021');"
                              "INSERT INTO qvbox_size (box_id) VALUES (20), (21)"));
        ASSERT_TRUE(m_Server.Start());
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        m_pSession = m_Server.OnlySession();
        ASSERT_NE(m_pSession, nullptr);
    }
    void TearDown() override
    {
        m_pSession.reset();
        m_Client.Connection().Close();
        m_Server.Finish();
    }

    void LogIn() { ASSERT_TRUE(m_Server.LogIn({1, 20, 1}, kOwnNumber, "ACC1")); }

    // Client 20's clients_tools row with the given columns (SQL values).
    void SetTools(const std::string& sColumns, const std::string& sValues)
    {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_tools WHERE box_id = 20;"
                              "INSERT INTO clients_tools (box_id, " + sColumns + ") VALUES (20, " + sValues + ")"));
    }
    std::string LocalRow()
    {
        return m_Db.Query("SELECT local_prot_size, local_stored_size, local_native_size, used_vuv_local_cnt "
                          "FROM qvbox_size WHERE box_id = 20");
    }
    // The recorded events, "type|client number" a line.
    std::string SlaEvents()
    {
        EXPECT_TRUE(FlushSLAEvents(kWaitUntilDefault));
        return m_Db.Query("SELECT type, qvbox_snum FROM sla_event ORDER BY type");
    }

    template <class Response, class Request>
    std::unique_ptr<Response> Call(Request& request, int nOperation)
    {
        return m_Client.Call<Response>(request, nOperation);
    }

    // The handler called in this process for the logged-in session: the
    // error as the handler set it (the client side of a connection sees the
    // number and text, its type word stays in the frame's flags).
    template <class Response, class Request>
    CApiError CallHandler(int nVersion, Request& request, int nOperation)
    {
        Response response;
        FlushEventLog();   // the refused calls before are logged on the same connection
        EXPECT_EQ(HandlerOf(nVersion)(nullptr, m_pSession.get(), &request, &response, nOperation), 0);
        return response.m_Error;
    }

    CTestClientServer m_Server;
    CTestClient m_Client;
    std::shared_ptr<CClientServer> m_pSession;
};

TEST_F(EnableToolsTest, BeforeLoginNoVersionIsServed)
{
    ForEachVersion([&]<class Request, class Response>(int nVersion) {
        Request request;
        request.m_Header.m_dLocalStoredSize = 5;
        EXPECT_EQ(Call<Response>(request, 0)->m_Error.m_nNumber, 104403) << nVersion;   // QVERR_UNAUTHORIZED_REQUEST
    });
    EXPECT_EQ(LocalRow(), "0|0|0|0\n");
}

TEST_F(EnableToolsTest, AnOperationOutsideTheVersionIsRefusedBeforeTheHandler)
{
    LogIn();
    SetTools("local_type", "1");
    const struct {
        int nVersion;
        int nOperation;
    } kCases[] = {{1, 3}, {2, 4}, {3, 5}, {5, 5}, {5, -1}};
    for (const auto& c : kCases) {
        ForEachVersion([&]<class Request, class Response>(int nVersion) {
            if (nVersion != c.nVersion)
                return;
            Request request;
            request.m_Header.m_dLocalStoredSize = 7;
            const auto response = m_Client.CallWithParts<Response>(request, c.nOperation, API_FLAG_REQ_HEADER);
            EXPECT_NE(response->m_Error.m_nNumber, 0) << nVersion << " op " << c.nOperation;
        });
    }
    EXPECT_EQ(LocalRow(), "0|0|0|0\n");
    EXPECT_EQ(m_Db.Query("SELECT local_renew FROM clients_tools"), "\n");
}

TEST_F(EnableToolsTest, TheLocalReportOfEveryVersionStoresItsFiguresAndTheTime)
{
    LogIn();
    SetTools("local_type", "1");
    ForEachVersion([&]<class Request, class Response>(int nVersion) {
        Request request;
        request.m_Header.m_dLocalProtectedSize = 1000.0 * nVersion;
        request.m_Header.m_dLocalStoredSize = 2000.0 * nVersion;
        request.m_Header.m_dLocalNativeSize = 3000.0 * nVersion;
        request.m_Header.m_nVuvLocalUsed = nVersion;
        ASSERT_TRUE(m_Db.Exec("UPDATE clients_tools SET local_renew = NULL"));
        const time_t tBefore = std::time(nullptr);
        const auto response = Call<Response>(request, 0);
        EXPECT_EQ(response->m_Error.m_nNumber, 0) << nVersion << ": " << response->m_Error.m_sText;
        EXPECT_EQ(LocalRow(), std::to_string(1000 * nVersion) + "|" + std::to_string(2000 * nVersion) + "|" +
                                  std::to_string(3000 * nVersion) + "|" + std::to_string(nVersion) + "\n")
            << nVersion;
        const long long nRenew = std::atoll(m_Db.Query("SELECT local_renew FROM clients_tools").c_str());
        EXPECT_GE(nRenew, tBefore) << nVersion;
        EXPECT_LE(nRenew, std::time(nullptr)) << nVersion;
        // A report answers nothing: the header stays as built.
        EXPECT_EQ(response->m_Header.m_nToolsStamp, 0);
    });
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_size WHERE box_id = 21 AND local_stored_size <> 0"), "0\n");
    EXPECT_EQ(SlaEvents(), "");
}

TEST_F(EnableToolsTest, FailedStatementsOfTheLocalReportAreLoggedNotAnswered)
{
    LogIn();
    SetTools("local_type, local_capacity", "1, 1");
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox_size ADD CONSTRAINT qvbox_size_small CHECK (local_stored_size < 100);"
                          "ALTER TABLE clients_tools ADD CONSTRAINT clients_tools_no_renew CHECK (local_renew IS NULL);"
                          "DELETE FROM event_log"));
    EnableTools_v5_Request_Msg request;
    request.m_Header.m_dLocalStoredSize = 2 * kGiB;
    const auto response = Call<EnableTools_v5_Response_Msg>(request, 0);
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    // Both failures are in the event log as the session's; the report went
    // on to its limits.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT userid, ex_text, (ev_text LIKE '%check constraint%')::text FROM event_log "
                         "WHERE ex_text = 'EnableTools local-only report' ORDER BY ev_id"),
              "100000000020|EnableTools local-only report|true\n"
              "100000000020|EnableTools local-only report|true\n");
    EXPECT_EQ(m_Db.Query("SELECT local_renew IS NULL FROM clients_tools WHERE box_id = 20"), "t\n");
    EXPECT_EQ(SlaEvents(), "104|100000000020\n");
}

TEST_F(EnableToolsTest, NegativeLocalFiguresAreStoredAsZeroAndTheSizesLogged)
{
    LogIn();
    struct Case {
        int nVersion;
        double dProtected;
        double dStored;
        int64_t nVuvUsed;
        const char* pszStored;   // the row afterwards
        bool bLogged;
    };
    const Case kCases[] = {
        // A negative size takes a negative count with it, in every version.
        {1, -5, 2, -1, "0|2|3|0\n", true},
        {4, 1, -2.5, -3, "1|0|3|0\n", true},
        // Without a negative size only the newest version corrects the count.
        {2, 1, 2, -2, "1|2|3|-2\n", false},
        {4, 1, 2, -2, "1|2|3|-2\n", false},
        {5, 1, 2, -2, "1|2|3|0\n", false},
    };
    for (const Case& c : kCases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM event_log"));
        int nAnswer = -1;
        ForEachVersion([&]<class Request, class Response>(int nVersion) {
            if (nVersion != c.nVersion)
                return;
            Request request;
            request.m_Header.m_dLocalProtectedSize = c.dProtected;
            request.m_Header.m_dLocalStoredSize = c.dStored;
            request.m_Header.m_dLocalNativeSize = 3;
            request.m_Header.m_nVuvLocalUsed = c.nVuvUsed;
            nAnswer = static_cast<int>(Call<Response>(request, 0)->m_Error.m_nNumber);
        });
        EXPECT_EQ(nAnswer, 0) << "version " << c.nVersion;
        EXPECT_EQ(LocalRow(), c.pszStored) << "version " << c.nVersion;
        FlushEventLog();
        EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " + std::to_string(kNegativeSizeKey)),
                  c.bLogged ? "1\n" : "0\n")
            << "version " << c.nVersion;
    }
    // The sizes as sent, with the client and the session.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM event_log"));
    EnableTools_Request_Msg request;
    request.m_Header.m_dLocalProtectedSize = -5;
    request.m_Header.m_dLocalStoredSize = 2;
    request.m_Header.m_dLocalNativeSize = 3;
    EXPECT_EQ(Call<EnableTools_Response_Msg>(request, 0)->m_Error.m_nNumber, 0);
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT type, category, userid, ex_text, ev_text FROM event_log"),
              "2|1|100000000020|127.0.0.1|Qv-Client sends negative local-only storage size. "
              "(BoxID: 20, Protected Size: -5, Stored Size: 2, Native Size: 3)\n");
    EXPECT_EQ(SlaEvents(), "");
}

TEST_F(EnableToolsTest, TheLocalReportRecordsServiceLevelEventsAtTheirEdges)
{
    LogIn();
    struct Case {
        const char* pszLimits;   // local_type, local_capacity, vuv_local_cnt; null: no row
        double dProtected;
        double dStored;
        double dNative;
        int64_t nVuvUsed;
        const char* pszEvents;
    };
    const Case kCases[] = {
        // The stored size (type 1) reaching the capacity exactly counts.
        {"1, 10, 0", 0, 10 * kGiB, 0, 0, "104|100000000020\n"},
        {"1, 10, 0", 20 * kGiB, 10 * kGiB - 1, 20 * kGiB, 0, ""},
        // Type 0 measures the protected size, 2 the native, others nothing.
        {"0, 1, 0", kGiB, 0, 0, 0, "104|100000000020\n"},
        {"2, 1, 0", 0, 0, 2 * kGiB, 0, "104|100000000020\n"},
        {"2, 1, 0", 5 * kGiB, 5 * kGiB, 0, 0, ""},
        {"7, 1, 0", 5 * kGiB, 5 * kGiB, 5 * kGiB, 0, ""},
        // No capacity, no event.
        {"1, 0, 0", 0, 1e15, 0, 0, ""},
        {"1, NULL, NULL", 0, 1e15, 0, 1000, ""},
        // The standby count: only when allowed above 0 and exceeded.
        {"1, 0, 3", 0, 0, 0, 3, ""},
        {"1, 0, 3", 0, 0, 0, 4, "119|100000000020\n"},
        {"1, 0, 0", 0, 0, 0, 1000, ""},
        // Both in one report.
        {"1, 1, 1", 0, kGiB, 0, 2, "104|100000000020\n119|100000000020\n"},
        // A client without a row has no limits.
        {nullptr, 0, 1e15, 0, 1000, ""},
    };
    for (const Case& c : kCases) {
        ASSERT_TRUE(FlushSLAEvents(kWaitUntilDefault));
        ASSERT_TRUE(m_Db.Exec("DELETE FROM sla_event; DELETE FROM clients_tools"));
        if (c.pszLimits != nullptr)
            SetTools("local_type, local_capacity, vuv_local_cnt", c.pszLimits);
        EnableTools_v3_Request_Msg request;
        request.m_Header.m_dLocalProtectedSize = c.dProtected;
        request.m_Header.m_dLocalStoredSize = c.dStored;
        request.m_Header.m_dLocalNativeSize = c.dNative;
        request.m_Header.m_nVuvLocalUsed = c.nVuvUsed;
        const auto response = Call<EnableTools_v3_Response_Msg>(request, 0);
        const std::string sCase = std::string(c.pszLimits ? c.pszLimits : "no row") + " stored " +
                                  std::to_string(c.dStored) + " count " + std::to_string(c.nVuvUsed);
        EXPECT_EQ(response->m_Error.m_nNumber, 0) << sCase;
        EXPECT_EQ(SlaEvents(), c.pszEvents) << sCase;
    }
}

TEST_F(EnableToolsTest, UsageReportsStoreTheirColumnsPerVersion)
{
    LogIn();
    SetTools("local_type", "1");
    const std::string kUsage = "SELECT vm_rep_native_size, vm_rep_count_used FROM clients_tools";
    const std::string kCounters =
        "SELECT native_size, virtual_native_size, saas_native_size, machine_used, virtual_vm_used, "
        "virtual_host_used, virtual_cpu_used, saas_user_used, cyber_used FROM clients_tools";
    // The first version's operation 1 is accepted and does nothing.
    EnableTools_Request_Msg first;
    first.m_Header.m_dReservedDouble1 = 9;
    first.m_Header.m_dLocalStoredSize = 9;
    const auto nothing = Call<EnableTools_Response_Msg>(first, 1);
    EXPECT_EQ(nothing->m_Error.m_nNumber, 0) << nothing->m_Error.m_sText;
    EXPECT_EQ(m_Db.Query(kUsage), "|\n");
    EXPECT_EQ(LocalRow(), "0|0|0|0\n");

    ForEachReplicationVersion([&]<class Request, class Response>(int nVersion) {
        ASSERT_TRUE(m_Db.Exec("UPDATE clients_tools SET vm_rep_native_size = NULL, vm_rep_count_used = NULL, "
                              "native_size = NULL, virtual_native_size = NULL, saas_native_size = NULL, "
                              "machine_used = NULL, virtual_vm_used = NULL, virtual_host_used = -1, "
                              "virtual_cpu_used = NULL, saas_user_used = NULL, cyber_used = -1"));
        Request request;
        request.m_Header.m_dVmRepNativeSize = 1e12 + nVersion;
        request.m_Header.m_nVmRepCountUsed = 10 + nVersion;
        const auto usage = Call<Response>(request, 1);
        EXPECT_EQ(usage->m_Error.m_nNumber, 0) << nVersion << ": " << usage->m_Error.m_sText;
        EXPECT_EQ(m_Db.Query(kUsage), "100000000000" + std::to_string(nVersion) + "|" +
                                          std::to_string(10 + nVersion) + "\n")
            << nVersion;
        if constexpr (requires { request.m_Header.m_nSaasUserUsed; }) {
            request.m_Header.m_dNativeSize = 1.5;
            request.m_Header.m_dVirtualNativeSize = 2.5;
            request.m_Header.m_dSaasNativeSize = 3.5;
            request.m_Header.m_nMachineUsed = 4;
            request.m_Header.m_nVirtualVmUsed = 5;
            request.m_Header.m_nVirtualHostUsed = 6;
            request.m_Header.m_nVirtualCpuUsed = 7;
            request.m_Header.m_nSaasUserUsed = 8;
            if constexpr (requires { request.m_Header.m_nCyberUsed; })
                request.m_Header.m_nCyberUsed = 9;
            const auto counters = Call<Response>(request, 3);
            EXPECT_EQ(counters->m_Error.m_nNumber, 0) << nVersion << ": " << counters->m_Error.m_sText;
            // Hosts from the fourth version on, the cyber count in the fifth.
            const char* pszExpected = nVersion == 3   ? "1.5|2.5|3.5|4|5|-1|7|8|-1\n"
                                      : nVersion == 4 ? "1.5|2.5|3.5|4|5|6|7|8|-1\n"
                                                      : "1.5|2.5|3.5|4|5|6|7|8|9\n";
            EXPECT_EQ(m_Db.Query(kCounters), pszExpected) << nVersion;
        }
    });
    EXPECT_EQ(LocalRow(), "0|0|0|0\n");
}

TEST_F(EnableToolsTest, OnlyTheSourceClientSetsItsGroupsPort)
{
    LogIn();
    ASSERT_TRUE(m_Db.Exec("INSERT INTO vmr_group (source, dest, source_port) VALUES "
                          "('100000000020', 'dst', '1'), ('100000000021', 'dst21', '2')"));
    const std::string kPorts = "SELECT source, source_port FROM vmr_group ORDER BY source";
    // The own group: the port is set, the answer's header is all zero.
    ForEachReplicationVersion([&]<class Request, class Response>(int nVersion) {
        Request request;
        request.m_Header.m_sVmRepSource = kOwnNumber;
        request.m_Header.m_sVmRepSourcePort = "port" + std::to_string(nVersion);
        const auto response = Call<Response>(request, 2);
        EXPECT_EQ(response->m_Error.m_nNumber, 0) << nVersion << ": " << response->m_Error.m_sText;
        EXPECT_EQ(m_Db.Query(kPorts), "100000000020|port" + std::to_string(nVersion) + "\n100000000021|2\n");
        EXPECT_EQ(ToHex(recordcheck::WriteRecord(response->m_Header)),
                  ToHex(recordcheck::WriteRecord(typename Response::HeaderType())))
            << nVersion;
    });

    struct Case {
        const char* pszSource;
        int64_t nError;
    };
    const Case kCases[] = {
        {kOtherNumber, kNotAllowedKey},   // another client's group, even of the same customer
        {"", kNotAllowedKey},
        {"100000000020' OR ''='", kNotAllowedKey},
    };
    for (const Case& c : kCases) {
        EnableTools_v5_Request_Msg request;
        request.m_Header.m_sVmRepSource = c.pszSource;
        request.m_Header.m_sVmRepSourcePort = "666";
        const auto response = Call<EnableTools_v5_Response_Msg>(request, 2);
        EXPECT_EQ(response->m_Error.m_nNumber, c.nError) << c.pszSource;
        const CApiError error = CallHandler<EnableTools_v5_Response_Msg>(5, request, 2);
        EXPECT_EQ(error.m_nNumber, c.nError) << c.pszSource;
        EXPECT_EQ(error.m_nType, 0x301) << c.pszSource;
    }
    EXPECT_EQ(m_Db.Query(kPorts), "100000000020|port5\n100000000021|2\n");

    // The own number without a group: the database's error form, -2 when
    // the connection has none; nothing written.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM vmr_group WHERE source = '100000000020'"));
    EnableTools_v2_Request_Msg request;
    request.m_Header.m_sVmRepSource = kOwnNumber;
    request.m_Header.m_sVmRepSourcePort = "666";
    EXPECT_EQ(Call<EnableTools_v2_Response_Msg>(request, 2)->m_Error.m_nNumber, -2);
    const CApiError error = CallHandler<EnableTools_v2_Response_Msg>(2, request, 2);
    EXPECT_EQ(error.m_nNumber, -2);
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_EQ(m_Db.Query(kPorts), "100000000021|2\n");
}

TEST_F(EnableToolsTest, TheQueryHandsOutTheToolsWordOfItsVersion)
{
    LogIn();
    struct Case {
        const char* pszColumns;   // clients_tools columns; null: no row
        const char* pszValues;
        uint32_t nFirstVersion;   // the word of version 1
        uint32_t nLaterVersions;  // the word of versions 2 to 5
    };
    const std::string kAllBits = StoredTools(0xFFFFFFFF);
    const std::string kNoBits = StoredTools(0);
    const std::string kAllBitsWithQuotas = kAllBits + ", 0.5, 1, 1";
    const std::string kNoBitsWithQuotas = kNoBits + ", 2, 1, 1, 100";
    const std::string kNoBitsWithCount = kNoBits + ", 3";
    const Case kCases[] = {
        {nullptr, nullptr, 0x80022, 0x80022},
        {"tools", "NULL", 0x80022, 0x80022},
        // Every stored bit: 3 and 22 always cleared, 16 and (from version 2)
        // 24, 25 follow the quotas; 17 and 18 stay as stored.
        {"tools", kAllBits.c_str(), 0xFFBEFFF7, 0xFCBEFFF7},
        {"tools, local_capacity, vm_rep_native_quota, vm_rep_count_quota", kAllBitsWithQuotas.c_str(),
         0xFFBFFFF7, 0xFFBFFFF7},
        // Quotas set the bits of an empty stored word.
        {"tools, local_capacity, vuv_local_cnt, vuv_remote_cnt, vm_rep_native_quota",
         kNoBitsWithQuotas.c_str(), 0x000F0022, 0x010F0022},
        {"tools, vm_rep_count_quota", kNoBitsWithCount.c_str(), 0x80022, 0x02080022},
    };
    for (const Case& c : kCases) {
        ASSERT_TRUE(m_Db.Exec("DELETE FROM clients_tools"));
        if (c.pszColumns != nullptr)
            SetTools(c.pszColumns, c.pszValues);
        const std::string sCase = c.pszValues ? c.pszValues : "no row";
        ForEachVersion([&]<class Request, class Response>(int nVersion) {
            Request request;
            const time_t tBefore = std::time(nullptr);
            const auto response = Call<Response>(request, QueryOperation(nVersion));
            const time_t tAfter = std::time(nullptr);
            ASSERT_EQ(response->m_Error.m_nNumber, 0) << nVersion << ": " << response->m_Error.m_sText;
            const OpenedBlock block = OpenBlock(response->m_Header.m_ToolsBlock);
            EXPECT_EQ(Hex32(block.nWord), Hex32(nVersion == 1 ? c.nFirstVersion : c.nLaterVersions))
                << sCase << " version " << nVersion;
            // The stamp inside is the one beside it, the clock's low 16 bits.
            EXPECT_EQ(block.nStamp, static_cast<uint32_t>(response->m_Header.m_nToolsStamp));
            std::set<int32_t> stamps;
            for (time_t t = tBefore; t <= tAfter; ++t)
                stamps.insert(static_cast<int32_t>(t & 0xFFFF));
            EXPECT_EQ(stamps.count(response->m_Header.m_nToolsStamp), 1u) << response->m_Header.m_nToolsStamp;
        });
    }
}

TEST_F(EnableToolsTest, QueryAnswersAreTheHandBuiltBytesOfEachVersion)
{
    LogIn();
    // Tools 0x80 and 0x2000 stored; native size measured against 1.5 GiB;
    // three local standby machines; replication by count up to 4.
    SetTools("tools, local_type, local_capacity, vuv_local_cnt, vuv_remote_cnt, vm_rep_native_quota, "
             "vm_rep_count_quota",
             StoredTools(0x2080) + ", 2, 1.5, 3, NULL, NULL, 4");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO vmr_group (source, dest, source_port) VALUES "
                          "('100000000021', 'other', '9'), ('100000000020', 'dst', '77')"));
    const std::string kQuotas = "00000002" + HexDouble(1.5) + "00000003" + "00000000";
    const std::string kReplication = HexText("dst") + HexDouble(0) + "00000004" + HexText("77");
    ForEachVersion([&]<class Request, class Response>(int nVersion) {
        Request request;
        const auto response = Call<Response>(request, QueryOperation(nVersion));
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << nVersion << ": " << response->m_Error.m_sText;
        const uint32_t nStamp = static_cast<uint32_t>(response->m_Header.m_nToolsStamp);
        const std::string sStart = nVersion == 1 ? HexBlock(0x000B20A2, nStamp) : HexBlock(0x020B20A2, nStamp);
        std::string sExpected = sStart + Hex32(nStamp) + kQuotas;
        switch (nVersion) {
        case 1:   // an always-zero double, then the destination only
            sExpected += HexDouble(0) + HexText("dst");
            break;
        case 3:   // four always-zero fields behind: 20 zero bytes
            sExpected += kReplication + std::string(40, '0');
            break;
        case 5:   // the server text, empty
            sExpected += kReplication + HexText("");
            break;
        default:   // 2 and 4
            sExpected += kReplication;
        }
        EXPECT_EQ(ToHex(recordcheck::WriteRecord(response->m_Header)), sExpected) << nVersion;
    });
}

TEST_F(EnableToolsTest, DatabaseFailuresAnswerTheDatabasesErrorAndLeaveTheAnswerEmpty)
{
    LogIn();
    SetTools("tools, local_capacity", StoredTools(0x80) + ", 2");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO vmr_group (source, dest, source_port) VALUES ('100000000020', 'dst', '1');"
                          "ALTER TABLE clients_tools RENAME TO clients_tools_away;"
                          "ALTER TABLE vmr_group RENAME TO vmr_group_away"));
    ForEachVersion([&]<class Request, class Response>(int nVersion) {
        Request request;
        request.m_Header.m_dLocalStoredSize = 4 * kGiB;
        if constexpr (requires { request.m_Header.m_sVmRepSource; })
            request.m_Header.m_sVmRepSource = kOwnNumber;
        for (int nOperation = 0; nOperation <= QueryOperation(nVersion); ++nOperation) {
            if (nVersion == 1 && nOperation == 1)
                continue;   // does nothing
            const auto response = Call<Response>(request, nOperation);
            EXPECT_NE(response->m_Error.m_nNumber, 0) << nVersion << " op " << nOperation;
            EXPECT_EQ(CallHandler<Response>(nVersion, request, nOperation).m_nType, 0x304)
                << nVersion << " op " << nOperation;
            EXPECT_NE(response->m_Error.m_sText.find("does not exist"), std::string::npos)
                << nVersion << " op " << nOperation << ": " << response->m_Error.m_sText;
            EXPECT_EQ(ToHex(recordcheck::WriteRecord(response->m_Header)),
                      ToHex(recordcheck::WriteRecord(typename Response::HeaderType())))
                << nVersion << " op " << nOperation;
        }
    });
    // The local figures were still stored; no event without the limits.
    EXPECT_EQ(LocalRow(), "0|4294967296|0|0\n");
    EXPECT_EQ(SlaEvents(), "");
    // The group look-up of a query fails alone as well.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE clients_tools_away RENAME TO clients_tools"));
    EnableTools_v4_Request_Msg request;
    const auto response = Call<EnableTools_v4_Response_Msg>(request, 4);
    EXPECT_EQ(CallHandler<EnableTools_v4_Response_Msg>(4, request, 4).m_nType, 0x304);
    EXPECT_NE(response->m_Error.m_sText.find("vmr_group"), std::string::npos) << response->m_Error.m_sText;
    EXPECT_EQ(response->m_Header.m_nToolsStamp, 0);
    EXPECT_EQ(response->m_Header.m_dLocalCapacity, 0);
}

// The message table: the parts of each operation, only after login; other
// operations and versions unknown.
TEST(EnableToolsTable, PartsOfEachOperationAndOnlyAfterLogin)
{
    CApiMessageTable& table = g_ClientCreator;
    CClientServer session(nullptr, table);
    const struct {
        int nId;
        int nVersion;
        int nParts[6];   // operations 0 to 5; -1 unknown
    } kCases[] = {
        {420, 7, {1, 1, 4, -1, -1, -1}},   {5526, 1, {1, 1, 5, 4, -1, -1}}, {5678, 1, {1, 1, 5, 1, 4, -1}},
        {5700, 1, {1, 1, 5, 1, 4, -1}},    {5738, 1, {1, 1, 5, 1, 4, -1}},  {420, 6, {-1, -1, -1, -1, -1, -1}},
        {5738, 2, {-1, -1, -1, -1, -1, -1}},
    };
    for (bool bLoggedIn : {false, true}) {
        if (bLoggedIn)
            session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
        for (const auto& c : kCases) {
            for (int nOperation = 0; nOperation < 6; ++nOperation) {
                const int nExpected = !bLoggedIn ? -2 : c.nParts[nOperation] < 0 ? -1 : c.nParts[nOperation];
                EXPECT_EQ(table.GetOperationFlags(&session, c.nId, c.nVersion, nOperation), nExpected)
                    << c.nId << "/" << c.nVersion << " op " << nOperation << (bLoggedIn ? "" : " before login");
            }
        }
    }
}

}  // namespace enabletoolstest
