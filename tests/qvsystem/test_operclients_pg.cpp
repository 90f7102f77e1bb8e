// The tool-settings requests (Configuration, Configuration_v2,
// Configuration_v3) through the operator table's dispatcher on the test
// PostgreSQL, each case on shadowed tables of its own: the quota checks
// against what is in use, the tools value with its stamp, the server
// settings with their reload (a double of the director's services counts
// the reloads), the reads, and the lock a change holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/nulldirectorservices.h"
#include "reloadcounter.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/operator/clients/quotatools.h"
#include "qvsystem/operator/operatormessages.h"
#include "util/configids.h"
#include "util/globallocks.h"

namespace operclients_pg {

namespace {

using namespace std::chrono_literals;

constexpr double kGB = 1073741824.0;
// The clients of the fixture: 7 uses 50.2 GB of its 100 (stored size), one
// of its three local standby machines and one of its two remote ones; 9
// uses nothing; 10 has 30 GB but uses 50.
constexpr int64_t kBusy = 7;
constexpr int64_t kIdle = 9;
constexpr int64_t kOverfull = 10;
// The mask stored for each: its quota bits as its quotas say, and bit 0.
constexpr uint32_t kStoredMask = 0x00070001;

const std::vector<int> kTouchedIds = {configid::kDbBackupAdminLimit, configid::kDbBackupPostponeMinutes,
                                      configid::kGroupReplication, configid::kStorageGroupsMode};

std::string Hex(const char (&tools)[quotatools::kToolsSize])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (const char c : tools) {
        s += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        s += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return s;
}

std::string StoredForm(uint32_t nMask)
{
    char tools[quotatools::kToolsSize];
    quotatools::Scramble({nMask, 0}, tools);
    return "decode('" + Hex(tools) + "', 'hex')";
}

// A change item of the second version: its tools value carries the stamp.
Configuration_v2List Change(double dCapacity, int64_t nType, int64_t nLocal, int64_t nRemote,
                            uint32_t nMask = kStoredMask, int32_t nStamp = 4321)
{
    Configuration_v2List item;
    item.m_nToolsStamp = nStamp;
    quotatools::Scramble({nMask, static_cast<uint16_t>(nStamp)}, item.m_Tools);
    item.m_nLocalType = nType;
    item.m_dLocalCapacity = dCapacity;
    item.m_nLocalStandbyCount = nLocal;
    item.m_nRemoteStandbyCount = nRemote;
    return item;
}

// The stamp field and the replication quota of each version's item.
int32_t ToolsStampOf(const ConfigurationList& item)
{
    return item.m_nCheckValue;
}
template <class List>
int32_t ToolsStampOf(const List& item)
{
    return item.m_nToolsStamp;
}
void BumpStamp(ConfigurationList& item)
{
    ++item.m_nCheckValue;
}
template <class List>
void BumpStamp(List& item)
{
    ++item.m_nToolsStamp;
}
void SetNativeQuota(ConfigurationList& /*item*/, double /*dGB*/) {}
template <class List>
void SetNativeQuota(List& item, double dGB)
{
    item.m_dReplicationNativeQuota = dGB;
}

class OperClientTools : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"clients_tools", "qvbox_size", "qv_audit", "qv_config", "backup_sets", "vuv_vbs"})
            ShadowTable(pszTable);
        for (const int nId : kTouchedIds)
            m_Saved[nId] = g_Configure.GetString(nId);
        m_pPrevious = GetDirectorServices();
        SetDirectorServices(&m_Services);
        m_bInstalled = true;
        m_Manager.SetLoginEx("acctmgr", "", "127.0.0.1");
        m_Manager.SetRoleBits(COperatorServerManager::kRoleAccountManager);
        m_Viewer.SetLoginEx("viewer", "", "127.0.0.1");
        m_Viewer.SetRoleBits(COperatorServerManager::kRoleViewLogs);
        Fill();
    }
    void TearDown() override
    {
        if (m_bInstalled)
            SetDirectorServices(m_pPrevious);
        for (const auto& [nId, sValue] : m_Saved)
            g_Configure.SetValue(nId, sValue);
        CPgTestFixture::TearDown();
    }

    void Fill()
    {
        Exec("DELETE FROM clients_tools");
        Exec("DELETE FROM qvbox_size");
        Exec("DELETE FROM qv_audit");
        Exec("DELETE FROM backup_sets");
        Exec("DELETE FROM vuv_vbs");
        const std::string sTools = StoredForm(kStoredMask);
        Exec("INSERT INTO clients_tools (box_id, tools, local_type, local_capacity, vuv_local_cnt, vuv_remote_cnt, "
             "vm_rep_native_quota, vm_rep_count_quota) VALUES "
             "(7, " + sTools + ", 1, 100, 3, 2, 2147483648, 4), (9, " + sTools + ", 1, 20, 2, 1, NULL, NULL), "
             "(10, " + sTools + ", 1, 30, 1, 1, 0, 0)");
        Exec("INSERT INTO qvbox_size (box_id, local_stored_size, local_native_size, local_prot_size, "
             "used_vuv_local_cnt) VALUES (7, " + std::to_string(50.2 * kGB) + ", " + std::to_string(10 * kGB) +
             ", " + std::to_string(80 * kGB) + ", 1), (9, 0, 0, 0, 0), (10, " + std::to_string(50 * kGB) +
             ", 0, 0, 0)");
        // Client 7's sets: one with a standby configuration (flag 2), one
        // with another flag; client 9's set has one too, which is not 7's.
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id) VALUES (11, 7, 1), (12, 7, 2), (13, 9, 1)");
        Exec("INSERT INTO vuv_vbs (box_id, req_id, set_id, flags) VALUES (7, 1, 11, 6), (7, 2, 12, 1), "
             "(9, 1, 13, 2)");
    }

    // The client's quota columns: type|capacity|local|remote|native|count.
    std::string Quotas(int64_t nBoxId)
    {
        return Rows("SELECT local_type, local_capacity, vuv_local_cnt, vuv_remote_cnt, vm_rep_native_quota, "
                    "vm_rep_count_quota FROM clients_tools WHERE box_id = " + std::to_string(nBoxId),
                    6);
    }
    // The client's stored tools in plain form.
    quotatools::PlainTools StoredTools(int64_t nBoxId)
    {
        std::unique_ptr<ApiResultSet> rows(
            m_pDb->ExecuteQuery(("SELECT tools FROM clients_tools WHERE box_id = " + std::to_string(nBoxId)).c_str()));
        char tools[quotatools::kToolsSize] = {};
        if (rows && rows->Next() == 0)
            rows->getBinary(0, tools, quotatools::kToolsSize);
        else
            ADD_FAILURE() << "no row of client " << nBoxId;
        return quotatools::Unscramble(tools);
    }
    std::string Audit()
    {
        return Rows("SELECT userid, type, table_id, remark FROM qv_audit ORDER BY id", 4);
    }
    int AuditCount(const std::string& sLike)
    {
        return std::stoi(Rows("SELECT count(*) FROM qv_audit WHERE remark LIKE '" + sLike + "'", 1));
    }

    template <class Request, class Response, class List>
    Response Ask(COperatorServerManager& op, int nOperation, int64_t nBoxId, const std::vector<List>& items)
    {
        Request request;
        request.m_Header.m_nBoxId = nBoxId;
        for (const List& item : items)
            request.m_Items.push_back(item);
        Response response;
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    Configuration_v2_Response_Msg Ask2(COperatorServerManager& op, int nOperation, int64_t nBoxId,
                                       const std::vector<Configuration_v2List>& items = {})
    {
        return Ask<Configuration_v2_Request_Msg, Configuration_v2_Response_Msg>(op, nOperation, nBoxId, items);
    }

    // What operation 3 answers comes back valid with its stamp, in each of the
    // three versions (the later two with the VM-replication quotas, GB on the
    // wire and bytes in the table); another stamp is refused before anything
    // is written, the quotas of the same item included.
    template <class Request, class Response>
    void ReadChangeAndRefuse(COperatorServerManager& op, bool bReplication)
    {
        Request read;
        read.m_Header.m_nBoxId = kBusy;
        Response answer;
        const int64_t nBefore = static_cast<int64_t>(static_cast<uint32_t>(time(nullptr)));
        ASSERT_EQ(op.Dispatch(nullptr, &read, &answer, 3), 0);
        ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        ASSERT_EQ(answer.m_Items.size(), 1u);
        auto item = answer.m_Items[0];
        EXPECT_EQ(item.m_nBoxId, kBusy);
        EXPECT_EQ(item.m_nLocalType, 1);
        EXPECT_EQ(item.m_dLocalCapacity, 100);
        EXPECT_EQ(item.m_nLocalStandbyCount, 3);
        EXPECT_EQ(item.m_nRemoteStandbyCount, 2);
        const int64_t nStamp = static_cast<int64_t>(static_cast<uint32_t>(ToolsStampOf(item)));
        EXPECT_GE(nStamp, nBefore);
        EXPECT_LE(nStamp, nBefore + 5);
        const quotatools::PlainTools plain = quotatools::Unscramble(item.m_Tools);
        EXPECT_EQ(plain.nMask, kStoredMask);
        EXPECT_EQ(plain.nStamp, static_cast<uint16_t>(nStamp));

        item.m_dLocalCapacity = 60;
        if (bReplication)
            SetNativeQuota(item, 3);
        Request change;
        change.m_Header.m_nBoxId = kBusy;
        change.m_Items.push_back(item);
        Response changed;
        ASSERT_EQ(op.Dispatch(nullptr, &change, &changed, 0), 0);
        EXPECT_EQ(changed.m_Error.m_nNumber, 0) << changed.m_Error.m_sText;
        const std::string sChanged = bReplication ? "1|60|3|2|3221225472|4\n" : "1|60|3|2|2147483648|4\n";
        EXPECT_EQ(Quotas(kBusy), sChanged);

        // One second later by its stamp: refused, and the capacity stays.
        change.m_Items[0].m_dLocalCapacity = 70;
        BumpStamp(change.m_Items[0]);
        Response refused;
        ASSERT_EQ(op.Dispatch(nullptr, &change, &refused, 0), 0);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_INVALID_TOOLS_VALUE")) << refused.m_Error.m_sText;
        EXPECT_EQ(refused.m_Error.m_nType, 0x301);
        EXPECT_EQ(Quotas(kBusy), sChanged);
    }

    std::map<int, std::string> m_Saved;
    CReloadCounter m_Services;
    IDirectorServices* m_pPrevious = nullptr;
    bool m_bInstalled = false;
    COperatorServerManager m_Manager{nullptr, OperatorMessages()};
    COperatorServerManager m_Viewer{nullptr, OperatorMessages()};
};

}  // namespace

// A quota may be lowered down to what is in use (or its current value, when
// that is already lower); below both the change is refused, names the
// floor, and writes nothing, neither quotas nor tools.  Increases pass.
TEST_F(OperClientTools, AQuotaIsLoweredNoFurtherThanItsUseAndARefusalWritesNothing)
{
    struct Case {
        const char* pszName;
        int64_t nBoxId;
        Configuration_v2List item;
        const char* pszKey;    // null: accepted
        const char* pszFloor;  // the text's floor
        std::string sQuotas;   // afterwards
        int nQuotaRows;        // audit rows of quota changes
        uint32_t nMask;        // stored afterwards
    };
    const std::string sBusyBefore = "1|100|3|2|2147483648|4\n";
    const Case kCases[] = {
        {"100 to 40 GB with 50.2 used", kBusy, Change(40, 1, 3, 2), "QVERR_LOCAL_ONLY_QUOTA_TOO_SMALL", "51 GB",
         sBusyBefore, 0, kStoredMask},
        {"100 to 60 GB with 50.2 used", kBusy, Change(60, 1, 3, 2), nullptr, "", "1|60|3|2|0|0\n", 1, kStoredMask},
        {"51 GB, the rounded use", kBusy, Change(51, 1, 3, 2), nullptr, "", "1|51|3|2|0|0\n", 1, kStoredMask},
        {"the native size counts for type 2", kBusy, Change(40, 2, 3, 2), nullptr, "", "2|40|3|2|0|0\n", 1,
         kStoredMask},
        {"the protected size for type 0", kBusy, Change(79, 0, 3, 2), "QVERR_LOCAL_ONLY_QUOTA_TOO_SMALL", "80 GB",
         sBusyBefore, 0, kStoredMask},
        {"30 GB kept below a use of 50", kOverfull, Change(30, 1, 1, 1), nullptr, "", "1|30|1|1|0|0\n", 0,
         kStoredMask},
        {"30 raised to 35 below a use of 50", kOverfull, Change(35, 1, 1, 1), nullptr, "", "1|35|1|1|0|0\n", 1,
         kStoredMask},
        {"30 lowered to 29", kOverfull, Change(29, 1, 1, 1), "QVERR_LOCAL_ONLY_QUOTA_TOO_SMALL", "30 GB",
         "1|30|1|1|0|0\n", 0, kStoredMask},
        {"local machines 3 to 0, one in use", kBusy, Change(100, 1, 0, 2), "QVERR_VUV_LOCAL_QUOTA_TOO_SMALL", "1,",
         sBusyBefore, 0, kStoredMask},
        {"local machines 3 to 1", kBusy, Change(100, 1, 1, 2), nullptr, "", "1|100|1|2|0|0\n", 1, kStoredMask},
        {"remote machines 2 to 0, one set configured", kBusy, Change(100, 1, 3, 0),
         "QVERR_VUV_REMOTE_QUOTA_TOO_SMALL", "1,", sBusyBefore, 0, kStoredMask},
        {"remote machines 2 to 1", kBusy, Change(100, 1, 3, 1), nullptr, "", "1|100|3|1|0|0\n", 1, kStoredMask},
        {"increases", kBusy, Change(500, 1, 9, 9), nullptr, "", "1|500|9|9|0|0\n", 1, kStoredMask},
        // Unchanged quotas: the tools alone are written (their audit row is
        // the tools row, not a quota row).
        {"tools only", kIdle, Change(20, 1, 2, 1, 0x00070101), nullptr, "", "1|20|2|1||\n", 0, 0x00070101},
        // Nothing in use: the quota bits follow the new quotas, whatever the
        // value sent says.
        {"no capacity, no local machines", kIdle, Change(0, 1, 0, 1, 0xFFFFFFFF), nullptr, "", "1|0|0|1|0|0\n", 1,
         0xFFFCFFFF},
        {"no remote machines", kOverfull, Change(30, 1, 1, 0, 0), nullptr, "", "1|30|1|0|0|0\n", 1, 0x00030000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Fill();
        const Configuration_v2_Response_Msg answer = Ask2(m_Manager, 0, c.nBoxId, {c.item});
        EXPECT_EQ(answer.m_Items.size(), 0u);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        } else {
            EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << answer.m_Error.m_sText;
            EXPECT_EQ(answer.m_Error.m_nType, 0x301);
            EXPECT_NE(answer.m_Error.m_sText.find(std::string("below ") + c.pszFloor), std::string::npos)
                << answer.m_Error.m_sText;
            EXPECT_EQ(Audit(), "");
        }
        EXPECT_EQ(Quotas(c.nBoxId), c.sQuotas);
        EXPECT_EQ(AuditCount("Update: box_id=%local_type%"), c.nQuotaRows) << Audit();
        const quotatools::PlainTools stored = StoredTools(c.nBoxId);
        EXPECT_EQ(stored.nMask, c.nMask);
        EXPECT_EQ(stored.nStamp, c.pszKey == nullptr ? 4321 : 0);
    }
    // An audited quota row names the operator and the old and new values.
    Fill();
    ASSERT_EQ(Ask2(m_Manager, 0, kBusy, {Change(60, 1, 3, 2)}).m_Error.m_nNumber, 0);
    const std::string sAudit = Audit();
    EXPECT_EQ(sAudit.rfind("acctmgr|3|26|Update: box_id='7', ", 0), 0u) << sAudit;
    EXPECT_NE(sAudit.find("local_capacity: '100"), std::string::npos) << sAudit;
    EXPECT_NE(sAudit.find("'->'60"), std::string::npos) << sAudit;
}

TEST_F(OperClientTools, AValueReadBackPassesItsStampCheckInEachVersionAndAnotherStampWritesNothing)
{
    {
        SCOPED_TRACE("Configuration");
        ReadChangeAndRefuse<Configuration_Request_Msg, Configuration_Response_Msg>(m_Manager, false);
    }
    for (const bool bThird : {false, true}) {
        SCOPED_TRACE(bThird ? "Configuration_v3" : "Configuration_v2");
        Fill();
        if (bThird)
            ReadChangeAndRefuse<Configuration_v3_Request_Msg, Configuration_v3_Response_Msg>(m_Manager, true);
        else
            ReadChangeAndRefuse<Configuration_v2_Request_Msg, Configuration_v2_Response_Msg>(m_Manager, true);
    }
    // The later versions answer the replication quotas in GB.
    Fill();
    const Configuration_v2_Response_Msg read = Ask2(m_Viewer, 3, kBusy);
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_EQ(read.m_Items[0].m_dReplicationNativeQuota, 2);
    EXPECT_EQ(read.m_Items[0].m_nReplicationCountQuota, 4);
}

// A client without a clients_tools row: reading it makes the row (local
// type 1) and answers the zero value with stamp 0, which comes back valid; a
// change of such a client makes the row too, so that neither its quotas
// nor its tools are lost.  A change needs exactly one item.
TEST_F(OperClientTools, AClientWithoutARowGetsOneAndAChangeNeedsExactlyOneItem)
{
    const Configuration_v2_Response_Msg read = Ask2(m_Viewer, 3, 21);
    ASSERT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    ASSERT_EQ(read.m_Items.size(), 1u);
    Configuration_v2List item = read.m_Items[0];
    EXPECT_EQ(item.m_nBoxId, 21);
    EXPECT_EQ(item.m_nLocalType, 1);
    EXPECT_EQ(item.m_nToolsStamp, 0);
    EXPECT_EQ(std::string(item.m_Tools, sizeof item.m_Tools), std::string(6, '\0'));
    EXPECT_EQ(Quotas(21), "1|||||\n");
    item.m_dLocalCapacity = 5;
    const Configuration_v2_Response_Msg changed = Ask2(m_Manager, 0, 21, {item});
    EXPECT_EQ(changed.m_Error.m_nNumber, 0) << changed.m_Error.m_sText;
    EXPECT_EQ(Quotas(21), "1|5|0|0|0|0\n");
    EXPECT_EQ(StoredTools(21).nMask, 0x00010000u);

    const Configuration_v2_Response_Msg direct = Ask2(m_Manager, 0, 22, {Change(8, 1, 1, 0, 0x1)});
    EXPECT_EQ(direct.m_Error.m_nNumber, 0) << direct.m_Error.m_sText;
    EXPECT_EQ(Quotas(22), "1|8|1|0|0|0\n");
    EXPECT_EQ(StoredTools(22).nMask, 0x00030001u);

    Exec("DELETE FROM qv_audit");
    for (const size_t nItems : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(nItems);
        const Configuration_v2_Response_Msg answer =
            Ask2(m_Manager, 0, kBusy, std::vector<Configuration_v2List>(nItems, Change(60, 1, 3, 2)));
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_MISSING_PARAMETER")) << answer.m_Error.m_sText;
        EXPECT_EQ(Quotas(kBusy), "1|100|3|2|2147483648|4\n");
    }
    EXPECT_EQ(Audit(), "");
}

// Operation 2 writes the settings that differ from the running ones as
// audited rows (-13 first; a setting still at its default gets its row),
// then reloads, also when nothing differs; operation 5 reads them.  Without
// an item nothing is written or reloaded; a failed write ends it before the
// reload.
TEST_F(OperClientTools, TheServerSettingsAreWrittenWhereTheyDifferThenReloadedAndRead)
{
    struct Case {
        const char* pszName;
        const char* pszRows;  // qv_config before
        int64_t nLimit, nMinutes;
        const char* pszKey;   // null: accepted
        std::string sStored;  // qv_config afterwards
        std::string sAudit;
        int nReloads;
    };
    const Case kCases[] = {
        {"both unchanged", "(-12, 'Limit', '20'), (-13, 'Minutes', '120')", 20, 120, nullptr,
         "-13=120\n-12=20\n", "", 1},
        {"the limit changed", "(-12, 'Limit', '20'), (-13, 'Minutes', '120')", 0, 120, nullptr,
         "-13=120\n-12=0\n", "acctmgr|3|18|Update: cfg_id='-12', cfg_name='Limit', cfg_value: '20'->'0'\n", 1},
        {"both changed, one at its default", "(-12, 'Limit', '20')", 5, 30, nullptr, "-13=30\n-12=5\n",
         "acctmgr|1|18|Insert: cfg_id='-13', cfg_name='', cfg_value='30'\n"
         "acctmgr|3|18|Update: cfg_id='-12', cfg_name='Limit', cfg_value: '20'->'5'\n",
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        Exec("DELETE FROM qv_config");
        Exec("DELETE FROM qv_audit");
        Exec(std::string("INSERT INTO qv_config (cfg_id, cfg_name, cfg_value) VALUES ") + c.pszRows);
        g_Configure.SetValue(configid::kDbBackupAdminLimit, "20");
        g_Configure.SetValue(configid::kDbBackupPostponeMinutes, "120");
        m_Services.m_nReloads = 0;
        Configuration_v2List item;
        item.m_nAdminLimit = c.nLimit;
        item.m_nDeferralMinutes = c.nMinutes;
        const Configuration_v2_Response_Msg answer = Ask2(m_Manager, 2, 0, {item});
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Rows("SELECT cfg_id || '=' || cfg_value FROM qv_config ORDER BY cfg_id", 1), c.sStored);
        EXPECT_EQ(Rows("SELECT userid, type, table_id, remark FROM qv_audit ORDER BY id", 4), c.sAudit);
        EXPECT_EQ(m_Services.m_nReloads, c.nReloads);
        // The reload took them into use: operation 5 reads them.
        const Configuration_v2_Response_Msg settings = Ask2(m_Viewer, 5, 0);
        ASSERT_EQ(settings.m_Items.size(), 1u);
        EXPECT_EQ(settings.m_Items[0].m_nAdminLimit, c.nLimit);
        EXPECT_EQ(settings.m_Items[0].m_nDeferralMinutes, c.nMinutes);
        EXPECT_EQ(settings.m_Items[0].m_nBoxId, 0);
        EXPECT_EQ(settings.m_Items[0].m_dLocalCapacity, 0);
    }

    Exec("DELETE FROM qv_audit");
    m_Services.m_nReloads = 0;
    const Configuration_v2_Response_Msg empty = Ask2(m_Manager, 2, 0);
    EXPECT_TRUE(HasKey(empty.m_Error, "QVERR_MISSING_PARAMETER")) << empty.m_Error.m_sText;
    EXPECT_EQ(m_Services.m_nReloads, 0);

    // The audit row of -13's change cannot be written: -12 is not tried and
    // nothing is reloaded.
    Exec("ALTER TABLE qv_audit ADD CHECK (remark NOT LIKE '%''-13''%')");
    Configuration_v2List item;
    item.m_nAdminLimit = 7;
    item.m_nDeferralMinutes = 77;
    const Configuration_v2_Response_Msg failed = Ask2(m_Manager, 2, 0, {item});
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT cfg_id || '=' || cfg_value FROM qv_config ORDER BY cfg_id", 1), "-13=30\n-12=5\n");
    EXPECT_EQ(m_Services.m_nReloads, 0);
}

// Operation 6 answers every row as operation 3 does; 7 the server's flags
// and the tools it offers; 8 nothing; 1, 4 and 9 are no operations.
TEST_F(OperClientTools, TheListTheServerItemAndTheOperationsWithoutWork)
{
    const int64_t nBefore = static_cast<int64_t>(static_cast<uint32_t>(time(nullptr)));
    const Configuration_v3_Response_Msg all =
        Ask<Configuration_v3_Request_Msg, Configuration_v3_Response_Msg, Configuration_v3List>(m_Viewer, 6, 0, {});
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    std::map<int64_t, std::string> rows;
    for (const Configuration_v3List& item : all.m_Items) {
        const quotatools::PlainTools plain = quotatools::Unscramble(item.m_Tools);
        EXPECT_GE(item.m_nToolsStamp, nBefore);
        EXPECT_EQ(plain.nStamp, static_cast<uint16_t>(item.m_nToolsStamp));
        char szMask[16];
        std::snprintf(szMask, sizeof szMask, "%08x", plain.nMask);
        rows[item.m_nBoxId] = std::to_string(item.m_dLocalCapacity) + "|" + std::to_string(item.m_nLocalStandbyCount) +
                              "|" + std::to_string(item.m_nRemoteStandbyCount) + "|" +
                              std::to_string(item.m_dReplicationNativeQuota) + "|" +
                              std::to_string(item.m_nReplicationCountQuota) + "|" + szMask;
    }
    EXPECT_EQ(rows, (std::map<int64_t, std::string>{{7, "100.000000|3|2|2.000000|4|00070001"},
                                                     {9, "20.000000|2|1|0.000000|0|00070001"},
                                                     {10, "30.000000|1|1|0.000000|0|00070001"}}));

    struct ServerCase {
        const char* pszGroupReplication;
        const char* pszStorageGroups;
        int64_t nFirstFlags, nLaterFlags;
    };
    const ServerCase kServerCases[] = {
        {"0", "0", 0x15, 0x15},
        {"1", "1", 0x1D, 0x1D},
        {"0", "-1", 0x15, 0x95},
    };
    for (const ServerCase& c : kServerCases) {
        SCOPED_TRACE(std::string(c.pszGroupReplication) + " " + c.pszStorageGroups);
        g_Configure.SetValue(configid::kGroupReplication, c.pszGroupReplication);
        g_Configure.SetValue(configid::kStorageGroupsMode, c.pszStorageGroups);
        const Configuration_Response_Msg first =
            Ask<Configuration_Request_Msg, Configuration_Response_Msg, ConfigurationList>(m_Viewer, 7, 0, {});
        const Configuration_v2_Response_Msg later = Ask2(m_Viewer, 7, 0);
        ASSERT_EQ(first.m_Items.size(), 1u);
        ASSERT_EQ(later.m_Items.size(), 1u);
        EXPECT_EQ(first.m_Items[0].m_nBoxId, c.nFirstFlags);
        EXPECT_EQ(later.m_Items[0].m_nBoxId, c.nLaterFlags);
        const quotatools::PlainTools plain = quotatools::Unscramble(later.m_Items[0].m_Tools);
        EXPECT_EQ(plain.nMask, 0xFFFFFFFFu);
        EXPECT_EQ(later.m_Items[0].m_nToolsStamp, plain.nStamp);
        EXPECT_LE(static_cast<uint16_t>(plain.nStamp - static_cast<uint16_t>(nBefore)), 2) << plain.nStamp;
    }

    const Configuration_v2_Response_Msg nothing = Ask2(m_Viewer, 8, kBusy, {Change(1, 1, 0, 0)});
    EXPECT_EQ(nothing.m_Error.m_nNumber, 0);
    EXPECT_EQ(nothing.m_Items.size(), 0u);
    for (const int nOperation : {1, 4, 9}) {
        const Configuration_v2_Response_Msg answer = Ask2(m_Manager, nOperation, kBusy, {Change(1, 1, 0, 0)});
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_INVALID_OPERATION")) << nOperation << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Items.size(), 0u);
    }
    EXPECT_EQ(Quotas(kBusy), "1|100|3|2|2147483648|4\n");
    EXPECT_EQ(Audit(), "");
}

// A change reads, checks and writes the quotas under the tool-settings lock:
// while another holds it the change waits and has written nothing; reads
// do not wait.  Once the lock is free the change completes.
TEST_F(OperClientTools, AChangeWaitsForTheToolSettingsLockAndReadsDoNot)
{
    std::unique_lock<std::mutex> held(g_SystemLocks.m_ToolSettingsLock);
    auto change = std::async(std::launch::async, [this] { return Ask2(m_Manager, 0, kBusy, {Change(60, 1, 3, 2)}); });
    EXPECT_EQ(change.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(Ask2(m_Viewer, 3, kBusy).m_Items.size(), 1u);
    EXPECT_EQ(Quotas(kBusy), "1|100|3|2|2147483648|4\n");
    held.unlock();
    const Configuration_v2_Response_Msg answer = change.get();
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Quotas(kBusy), "1|60|3|2|0|0\n");
}

}  // namespace operclients_pg

// ---- the real server, its consoles over the wire

namespace operclients_server {

class OperClientToolsServer : public COperatorServerTest {
protected:
    Configuration_v2_Response_Msg Call(COperatorConsole& console, int nOperation, int64_t nBoxId,
                                       const std::vector<Configuration_v2List>& items = {})
    {
        Configuration_v2_Request_Msg request;
        request.m_Header.m_nBoxId = nBoxId;
        for (const Configuration_v2List& item : items)
            request.m_Items.push_back(item);
        Configuration_v2_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    std::string Capacity() { return Query("SELECT local_capacity FROM clients_tools WHERE box_id = 7"); }
    std::string AuditRows() { return Query("SELECT count(*) FROM qv_audit WHERE table_id IN (18, 26)"); }
};

// The old and new capacity of an audited quota row.
std::pair<std::string, std::string> CapacityChange(const std::string& sRemark)
{
    const std::string sFrom = "local_capacity: '";
    const size_t nAt = sRemark.find(sFrom);
    if (nAt == std::string::npos)
        return {};
    const size_t nOld = nAt + sFrom.size();
    const size_t nArrow = sRemark.find("'->'", nOld);
    const size_t nEnd = sRemark.find('\'', nArrow + 4);
    if (nArrow == std::string::npos || nEnd == std::string::npos)
        return {};
    return {sRemark.substr(nOld, nArrow - nOld), sRemark.substr(nArrow + 4, nEnd - nArrow - 4)};
}

// Over the wire: a value a viewer reads comes back valid from an account
// manager (the lowering to 40 GB with 50.2 GB used refused with 51, to 60
// accepted); the data operator's changes are refused with nothing written;
// a setting written reaches the running configuration through the
// director's reload; two consoles changing one client at once each pass
// the checks on the values the other left.
TEST_F(OperClientToolsServer, ConsolesChangeOneClientInTurnAndTheDataOperatorChangesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO clients_tools (box_id, local_type, local_capacity, vuv_local_cnt, vuv_remote_cnt) "
        "VALUES (7, 1, 100, 0, 0)"));
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO qvbox_size (box_id, local_stored_size) VALUES (7, " +
                                          std::to_string(50.2 * 1073741824.0) + ")"));
    COperatorConsole manager, root, data, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    const Configuration_v2_Response_Msg read = Call(viewer, 3, 7);
    ASSERT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
    ASSERT_EQ(read.m_Items.size(), 1u);
    Configuration_v2List item = read.m_Items[0];
    EXPECT_EQ(item.m_dLocalCapacity, 100);
    item.m_dLocalCapacity = 40;
    const Configuration_v2_Response_Msg tooSmall = Call(manager, 0, 7, {item});
    EXPECT_TRUE(HasKey(tooSmall.m_Error, "QVERR_LOCAL_ONLY_QUOTA_TOO_SMALL")) << tooSmall.m_Error.m_sText;
    EXPECT_NE(tooSmall.m_Error.m_sText.find("51"), std::string::npos) << tooSmall.m_Error.m_sText;
    EXPECT_EQ(Capacity(), "100\n");

    // The data operator: neither change passes the dispatcher; its reads do.
    const std::string sAuditBefore = AuditRows();
    const std::string sConfigBefore = Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-12, -13)");
    item.m_dLocalCapacity = 60;
    item.m_nAdminLimit = 3;
    for (const int nOperation : {0, 2}) {
        const Configuration_v2_Response_Msg refused = Call(data, nOperation, 7, {item});
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << nOperation << ": " << refused.m_Error.m_sText;
    }
    EXPECT_EQ(Call(data, 3, 7).m_Items.size(), 1u);
    EXPECT_EQ(Capacity(), "100\n");
    EXPECT_EQ(AuditRows(), sAuditBefore);
    EXPECT_EQ(Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-12, -13)"), sConfigBefore);

    const Configuration_v2_Response_Msg accepted = Call(manager, 0, 7, {item});
    EXPECT_EQ(accepted.m_Error.m_nNumber, 0) << accepted.m_Error.m_sText;
    EXPECT_EQ(Capacity(), "60\n");

    // A setting through the real director: stored, reloaded, read back.
    Configuration_v2List settings;
    settings.m_nAdminLimit = 3;
    settings.m_nDeferralMinutes = 45;
    const Configuration_v2_Response_Msg written = Call(manager, 2, 0, {settings});
    EXPECT_EQ(written.m_Error.m_nNumber, 0) << written.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-12, -13) ORDER BY cfg_id"),
              "-13|45\n-12|3\n");
    const Configuration_v2_Response_Msg now = Call(viewer, 5, 0);
    ASSERT_EQ(now.m_Items.size(), 1u);
    EXPECT_EQ(now.m_Items[0].m_nAdminLimit, 3);
    EXPECT_EQ(now.m_Items[0].m_nDeferralMinutes, 45);

    // Two consoles, ten changes each at once, every value a new one: each
    // change is audited against the value the one before it left.
    ASSERT_TRUE(m_Install.Database().Exec("DELETE FROM qv_audit"));
    constexpr int kRounds = 10;
    const auto changes = [&](COperatorConsole& console, double dFirst) {
        Configuration_v2List mine = item;
        int nFailed = 0;
        for (int i = 0; i < kRounds; ++i) {
            mine.m_dLocalCapacity = dFirst + i;
            nFailed += Call(console, 0, 7, {mine}).m_Error.m_nNumber != 0 ? 1 : 0;
        }
        return nFailed;
    };
    auto other = std::async(std::launch::async, changes, std::ref(root), 200.0);
    EXPECT_EQ(changes(manager, 100.0), 0);
    EXPECT_EQ(other.get(), 0);
    const std::string sRemarks = Query("SELECT remark FROM qv_audit WHERE table_id = 26 AND remark LIKE "
                                       "'%local_capacity:%' ORDER BY id");
    std::vector<std::pair<std::string, std::string>> chain;
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = sRemarks.find('\n', nStart)) != std::string::npos; nStart = nEnd + 1)
        chain.push_back(CapacityChange(sRemarks.substr(nStart, nEnd - nStart)));
    ASSERT_EQ(chain.size(), 2u * kRounds) << sRemarks;
    EXPECT_EQ(chain.front().first, "60.000000");
    for (size_t i = 1; i < chain.size(); ++i)
        EXPECT_EQ(chain[i].first, chain[i - 1].second) << i;
    EXPECT_EQ(Capacity(), std::to_string(static_cast<int>(std::stod(chain.back().second))) + "\n");
}

}  // namespace operclients_server
