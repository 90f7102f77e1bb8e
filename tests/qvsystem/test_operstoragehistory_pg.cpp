// SpaceInfo, StorageHistory and StorageHistorySettings from consoles of the
// real server program, which runs in Europe/Berlin: the deleted-data
// directory made and its space as statvfs reads it (an unreadable one the
// answer's error beside its header), a client's stored size
// (0 for an unknown one); a client's samples thinned to an interval over a
// day boundary and unthinned within From and To; the summed lists of a
// customer and of the server answering only local midnights and month ends
// (a leap February, both clock changes); the settings' defaults for values
// below 1, audited rows, the one-row look-up, and the refusals that change
// nothing.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/clientsizemessages.h"
#include "ombrixapi/operator/serverfactsmessages.h"
#include "ombrixapi/records/sizehistoryrecords.h"

namespace operstoragehistory_pg {

namespace {

class OperStorageHistoryPg : public COperatorServerTest {
protected:
    void StartInBerlin() { StartServer(0, false, {"TZ=Europe/Berlin"}); }

    static StorageHistory_Response_Msg History(COperatorConsole& console, int nOperation, int64_t nAccount,
                                               int64_t nBox, int64_t nFrom, int64_t nTo, int64_t nInterval = 0)
    {
        StorageHistory_Request_Msg request;
        request.m_Header.m_nAccountID = nAccount;
        request.m_Header.m_nClientID = nBox;
        request.m_Header.m_nFromTime = nFrom;
        request.m_Header.m_nToTime = nTo;
        request.m_Header.m_nThinMinutes = nInterval;
        StorageHistory_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // "dd.mm HH:MM:SS box stored/protected" per item, apart by blanks.
    static std::string Points(const StorageHistory_Response_Msg& answer)
    {
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::string s;
        for (const StorageHistoryList& item : answer.m_Items) {
            struct tm local {};
            PlatformLocalTime(static_cast<long>(item.m_nRecordTime), &local);
            char sz[64];
            snprintf(sz, sizeof(sz), "%02d.%02d %02d:%02d:%02d %lld %.0f/%.0f", local.tm_mday, local.tm_mon + 1,
                     local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(item.m_nBoxId),
                     item.m_dStoredSize, item.m_dProtectedSize);
            s += (s.empty() ? "" : ", ") + std::string(sz);
        }
        return s;
    }
    // One sample row: every size column distinct from the stored size
    // (nStored) so that a column mapped to the wrong field shows.
    void Sample(int64_t nBox, int64_t nTime, int64_t nStored)
    {
        const std::string s = std::to_string(nStored);
        QueryText("INSERT INTO storage_history (box_id, record_time, stored_size, protected_size, stored_size_avg, "
              "protected_size_avg, stored_size_max, protected_size_max, zek_qv_size, zek_prot_size, zek_qv_size_avg, "
              "zek_prot_size_avg, zek_qv_size_max, zek_prot_size_max, native_size, native_avg, native_max) VALUES (" +
              std::to_string(nBox) + ", " + std::to_string(nTime) + ", " + s + ", " + s + "0, " + s + "1, " + s +
              "2, " + s + "3, " + s + "4, " + s + "5, " + s + "6, " + s + "7, " + s + "8, " + s + "9, 1" + s +
              ", 2" + s + ", 3" + s + ", 4" + s + ")");
    }
    static StorageHistorySettings_Response_Msg Settings(COperatorConsole& console, int nOperation,
                                                        const std::vector<StorageHistorySettingsList>& items = {},
                                                        int64_t nCust = 0, int64_t nBox = 0)
    {
        StorageHistorySettings_Request_Msg request;
        request.m_Header.m_nCustId = nCust;
        request.m_Header.m_nBoxId = nBox;
        for (const StorageHistorySettingsList& item : items)
            request.m_Items.push_back(item);
        StorageHistorySettings_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static StorageHistorySettingsList Setting(int64_t nCust, int64_t nBox, int32_t nInterval, int32_t nKeep)
    {
        StorageHistorySettingsList item;
        item.m_nCustId = nCust;
        item.m_nBoxId = nBox;
        item.m_nInterval = nInterval;
        item.m_nKeepLog = nKeep;
        return item;
    }
    static std::string Rows(const StorageHistorySettings_Response_Msg& answer)
    {
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::string s;
        for (const StorageHistorySettingsList& item : answer.m_Items)
            s += (s.empty() ? "" : " ") + std::to_string(item.m_nCustId) + "/" + std::to_string(item.m_nBoxId) +
                 ":" + std::to_string(item.m_nInterval) + "," + std::to_string(item.m_nKeepLog);
        return s;
    }
};

} // namespace

TEST_F(OperStorageHistoryPg, SpaceInfoAnswersTheDeletedDataFileSystemAsStatvfsReadsIt)
{
    const std::string sDelRoot = Path("deleted/nested");
    m_sConfigLines = "Del Root : " + sDelRoot + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // The director reads the sizes of registered clients at its start.
    QueryText("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (7, 'A-7', 'C-7')");
    QueryText("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (7, 1, 12345, 90000)");
    QueryText("INSERT INTO qvbox_size (box_id, qv_size, prot_size) VALUES (7, 12345, 90000)");
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    SpaceInfo_Request_Msg request;
    request.m_Header.m_nBoxId = 7;
    SpaceInfo_Response_Msg answer;
    viewer.Call(request, answer, 0);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(answer.m_Header.m_sDeletedDataDir, sDelRoot + "/");
    EXPECT_TRUE(std::filesystem::is_directory(sDelRoot));
    struct statvfs fs {};
    ASSERT_EQ(statvfs(sDelRoot.c_str(), &fs), 0);
    EXPECT_EQ(answer.m_Header.m_dTotalBytes, static_cast<double>(fs.f_blocks) * fs.f_frsize);
    // Others write to the same file system meanwhile: within 64 MiB.
    EXPECT_LT(std::fabs(answer.m_Header.m_dAvailableBytes - static_cast<double>(fs.f_bavail) * fs.f_frsize),
              64.0 * 1024 * 1024);
    EXPECT_EQ(answer.m_Header.m_dStoredSize, 12345);
    EXPECT_EQ(answer.m_Header.m_nWarningLevel, 500);
    EXPECT_EQ(answer.m_Header.m_nEmergencyLevel, 200);
    EXPECT_EQ(answer.m_Header.m_nStopLevel, 50);

    // A client the director does not know: stored size 0.
    request.m_Header.m_nBoxId = 8;
    SpaceInfo_Response_Msg unknown;
    viewer.Call(request, unknown, 0);
    EXPECT_EQ(unknown.m_Error.m_nNumber, 0) << unknown.m_Error.m_sText;
    EXPECT_EQ(unknown.m_Header.m_dStoredSize, 0);
}

TEST_F(OperStorageHistoryPg, AnUnreadableDeletedDataFileSystemIsTheAnswersErrorBesideItsHeader)
{
    // A directory below /proc can be neither made nor read.
    m_sConfigLines = "Del Root : /proc/qv-none/deleted\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    SpaceInfo_Request_Msg request;
    request.m_Header.m_nBoxId = 8;
    SpaceInfo_Response_Msg answer;
    viewer.Call(request, answer, 0);
    // The system error's number and type word, and beside them the header:
    // 1 for both sizes, the directory and the levels as usual.
    EXPECT_EQ(answer.m_Error.m_nNumber, ENOENT);
    EXPECT_EQ(answer.m_Error.m_nType, 0x307);
    EXPECT_EQ(answer.m_Header.m_sDeletedDataDir, "/proc/qv-none/deleted/");
    EXPECT_EQ(answer.m_Header.m_dTotalBytes, 1.0);
    EXPECT_EQ(answer.m_Header.m_dAvailableBytes, 1.0);
    EXPECT_EQ(answer.m_Header.m_nWarningLevel, 500);
    EXPECT_EQ(answer.m_Header.m_nEmergencyLevel, 200);
    EXPECT_EQ(answer.m_Header.m_nStopLevel, 50);
}

TEST_F(OperStorageHistoryPg, AClientsSamplesAreThinnedAndTheSumsKeepOnlyMidnightsAndMonthEnds)
{
    CScopedTimeZone zone("Europe/Berlin");
    StartInBerlin();
    ASSERT_FALSE(HasFatalFailure());
    QueryText("INSERT INTO customer (account_id, account_num) VALUES (1, 'A-1'), (2, 'A-2')");
    QueryText("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (11, 'A-1', 'C-11'), (12, 'A-1', 'C-12'), "
          "(21, 'A-2', 'C-21')");
    // Client 11 every 20 minutes from 22:00 on the 3rd of June to 01:40.
    const int64_t nStart = LocalTime(2026, 6, 3, 22, 0);
    for (int i = 0; i < 12; ++i)
        Sample(11, nStart + i * 20 * 60, 100 + i);
    // Summed points: midnights and month ends of several clients.
    const struct {
        int64_t nTime;
        int64_t nBox;
        int64_t nStored;
    } summed[] = {
        {LocalTime(2028, 2, 28, 23, 59, 59), 11, 1},   // not February's last day in 2028
        {LocalTime(2028, 2, 29, 23, 59, 59), 11, 2},
        {LocalTime(2028, 2, 29, 23, 59, 59), 12, 3},
        {LocalTime(2028, 2, 29, 23, 59, 59), 21, 4},
        {LocalTime(2027, 2, 28, 23, 59, 59), 12, 5},
        {LocalTime(2026, 3, 29, 0, 0, 0), 11, 6},      // the spring-forward day's midnight
        {LocalTime(2026, 3, 29, 3, 0, 0), 11, 7},      // its 03:00, not answered
        {LocalTime(2026, 10, 25, 0, 0, 0), 21, 8},     // the fall-back day's midnight
        {LocalTime(2026, 10, 25, 2, 0, 0), 21, 9},     // not answered
        {LocalTime(2026, 10, 31, 23, 59, 59), 12, 10},
        {LocalTime(2026, 10, 31, 22, 59, 59), 12, 11}, // UTC's month end, not local
    };
    for (const auto& s : summed)
        Sample(s.nBox, s.nTime, s.nStored);

    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const int64_t nEnd = nStart + 12 * 20 * 60;
    // Interval 60: the day's first, then full hours; 00:00 passes once.
    EXPECT_EQ(Points(History(viewer, 0, 0, 11, nStart, nEnd, 60)),
              "03.06 22:00:00 11 100/1000, 03.06 23:00:00 11 103/1030, 04.06 00:00:00 11 106/1060, "
              "04.06 01:00:00 11 109/1090");
    // Interval 0: every sample within From (inclusive) and To (exclusive).
    const StorageHistory_Response_Msg all = History(viewer, 0, 0, 11, nStart + 20 * 60, nStart + 3 * 20 * 60);
    EXPECT_EQ(Points(all), "03.06 22:20:00 11 101/1010, 03.06 22:40:00 11 102/1020");
    ASSERT_EQ(all.m_Items.size(), 2u);
    const StorageHistoryList& item = all.m_Items[0];
    const double fields[] = {item.m_dStoredAvg,          item.m_dProtectedAvg,     item.m_dStoredMax,
                             item.m_dProtectedMax,       item.m_dArchivedStoredSize, item.m_dArchivedProtSize,
                             item.m_dArchivedStoredAvg, item.m_dArchivedProtAvg,  item.m_dArchivedStoredMax,
                             item.m_dArchivedProtMax,    item.m_dNativeSize,        item.m_dNativeAvg,
                             item.m_dNativeMax};
    const double expected[] = {1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1101, 2101, 3101, 4101};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        EXPECT_EQ(fields[i], expected[i]) << "field " << i + 5;

    const int64_t nFrom = LocalTime(2026, 1, 1);
    const int64_t nTo = LocalTime(2029, 1, 1);
    // Customer 1 (clients 11 and 12), summed per time; the thinned client
    // samples of June fall on no midnight but 00:00 of the 4th.
    EXPECT_EQ(Points(History(viewer, 1, 1, 0, nFrom, nTo)),
              "29.03 00:00:00 0 6/60, 04.06 00:00:00 0 106/1060, 31.10 23:59:59 0 10/100, "
              "28.02 23:59:59 0 5/50, 29.02 23:59:59 0 5/50");
    // The whole server.
    EXPECT_EQ(Points(History(viewer, 2, 0, 0, nFrom, nTo)),
              "29.03 00:00:00 0 6/60, 04.06 00:00:00 0 106/1060, 25.10 00:00:00 0 8/80, "
              "31.10 23:59:59 0 10/100, 28.02 23:59:59 0 5/50, 29.02 23:59:59 0 9/90");
    // To is exclusive here too.
    EXPECT_EQ(Points(History(viewer, 2, 0, 0, nFrom, LocalTime(2026, 3, 29))), "");
}

TEST_F(OperStorageHistoryPg, SettingsTakeTheirDefaultsAreAuditedAndRefusalsChangeNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    StorageHistorySettings_Response_Msg answer =
        Settings(manager, 0, {Setting(0, 0, 0, -2), Setting(5, 0, 60, 12), Setting(5, 9, -1, 0)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT cust_id, box_id, interval, keeplog FROM storage_his_settings ORDER BY cust_id, box_id"),
              "0|0|1440|3\n5|0|60|12\n5|9|1440|3");
    EXPECT_EQ(QueryText("SELECT userid, type, table_id, table_name, remark FROM qv_audit ORDER BY id"),
              "acctmgr|1|36|storage_his_settings|Insert: cust_id='0', box_id='0', interval='1440', keeplog='3'\n"
              "acctmgr|1|36|storage_his_settings|Insert: cust_id='5', box_id='0', interval='60', keeplog='12'\n"
              "acctmgr|1|36|storage_his_settings|Insert: cust_id='5', box_id='9', interval='1440', keeplog='3'");

    // A change, with the defaults again.
    answer = Settings(manager, 1, {Setting(5, 0, 0, 24)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(QueryText("SELECT remark FROM qv_audit WHERE type = 3"),
              "Update: cust_id='5', box_id='0', interval: '60'->'1440', keeplog: '12'->'24'");
    EXPECT_EQ(Rows(Settings(viewer, 2)), "0/0:1440,3 5/9:1440,3 5/0:1440,24");
    // One row; negative ids look up 0.
    EXPECT_EQ(Rows(Settings(viewer, 3, {}, 5, 9)), "5/9:1440,3");
    EXPECT_EQ(Rows(Settings(viewer, 3, {}, -5, -1)), "0/0:1440,3");
    EXPECT_EQ(Rows(Settings(viewer, 3, {}, 6, 0)), "");

    const std::string sRows = QueryText("SELECT * FROM storage_his_settings ORDER BY cust_id, box_id");
    const std::string sAudit = QueryText("SELECT count(*) FROM qv_audit");
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const struct {
        const char* pszCase;
        COperatorConsole* pConsole;
        int nOperation;
        const char* pszKey;
    } refusals[] = {
        {"a log viewer adds", &viewer, 0, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a log viewer changes", &viewer, 1, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a data operator adds", &data, 0, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        // Codes the message has no row for are refused before any handler.
        {"operation 4", &manager, 4, nullptr},
        {"operation -1", &manager, -1, nullptr},
    };
    for (const auto& c : refusals) {
        answer = Settings(*c.pConsole, c.nOperation, {Setting(5, 0, 30, 1)});
        if (c.pszKey != nullptr)
            EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << c.pszCase << ": " << answer.m_Error.m_sText;
        else
            EXPECT_NE(answer.m_Error.m_nNumber, 0) << c.pszCase;
    }
    EXPECT_EQ(QueryText("SELECT * FROM storage_his_settings ORDER BY cust_id, box_id"), sRows);
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit"), sAudit);
    // The history's unserved code.
    const StorageHistory_Response_Msg history = History(viewer, 3, 0, 0, 0, 1);
    EXPECT_NE(history.m_Error.m_nNumber, 0);
    EXPECT_TRUE(history.m_Items.empty());
}

} // namespace operstoragehistory_pg
