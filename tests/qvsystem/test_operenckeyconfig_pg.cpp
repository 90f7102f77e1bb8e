// EncKeyConfig from consoles of the real server program: the key-escrow
// setting read, stored (the missing row made, then updated, each change one
// audit row of table 18, the same value nothing), and with bit 0x40 every
// escrowed key deleted with it, while a deletion the database refuses keeps
// the old setting and every key; a client's key status, its keys exactly as
// qvbox_enckey stores them (each read in the event log, the keys never in a
// log) and its three attributes.  Changing and reading the keys are the
// administrator's; refusals change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/enckeyconfigrecords.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"

namespace operenckeyconfig_pg {

// Printable, so that a log holding one would show.
constexpr const char kAccountKey[] = "AccountKey-0123456789abcdefghij";
constexpr const char kClientKey[] = "ClientKey-abcdefghij0123456789";

struct Answer {
    CApiError error;
    int64_t nSetting = 0;
    std::vector<EncKeyConfigList> items;
};

Answer Call(COperatorConsole& console, int nOperation, int64_t nValue, int64_t nBoxId)
{
    EncKeyConfig_Request_Msg request;
    request.m_Header.m_nCfgValue = nValue;
    request.m_Header.m_nBoxId = nBoxId;
    EncKeyConfig_Response_Msg response;
    Answer answer;
    answer.error = console.Call(request, response, nOperation);
    answer.nSetting = response.m_Header.m_nCfgValue;
    for (const EncKeyConfigList& item : response.m_Items)
        answer.items.push_back(item);
    return answer;
}

// The fields of an item as "box|acc kind|acc key|box kind|box key|time|14|15|16".
std::string Fields(const EncKeyConfigList& item)
{
    return std::to_string(item.m_nBoxId) + "|" + std::to_string(item.m_nAccountKeyType) + "|" + item.m_sAccountKey +
           "|" + std::to_string(item.m_nBoxKeyType) + "|" + item.m_sBoxKey + "|" +
           std::to_string(item.m_nReceivedTime) + "|" + std::to_string(item.m_nAttribute14) + "|" +
           std::to_string(item.m_nAttribute15) + "|" + std::to_string(item.m_nAttribute16);
}

class OperEncKeyConfigServer : public COperatorServerTest {
protected:
    std::string Setting() { return Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -21"); }
    std::string AuditRows() { return Query("SELECT userid, remark FROM qv_audit WHERE table_id = 18 ORDER BY id"); }
    std::string KeyRows() { return Query("SELECT box_id, acc_key, box_key FROM qvbox_enckey ORDER BY box_id"); }
    // Whether operation 4 answers the value within the deadline (after the
    // reload).
    bool Reads(COperatorConsole& console, int64_t nValue)
    {
        return WaitUntil([&] { return Call(console, 4, 0, 0).nSetting == nValue; }, kServerDeadline);
    }
};

TEST_F(OperEncKeyConfigServer, TheSettingIsAuditedAndAFailedWipeKeepsTheOldSettingAndEveryKey)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sAccountStored = InstallationStoredSecret(kAccountKey);
    const std::string sClientStored = InstallationStoredSecret(kClientKey);
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key, recv_time) VALUES "
        "(21, 2, '" + sAccountStored + "', 3, '" + sClientStored + "', 1700000000), "
        "(22, 1, '" + sClientStored + "', 0, NULL, 1700000100)"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    const std::string sKeys = KeyRows();

    // Read by anyone: no row yet, value 0.
    const Answer first = Call(viewer, 4, 0, 0);
    EXPECT_EQ(first.error.m_nNumber, 0) << first.error.m_sText;
    EXPECT_EQ(first.nSetting, 0);

    // Refused changes write nothing.
    for (COperatorConsole* pConsole : {&viewer, &data, &manager}) {
        const Answer refused = Call(*pConsole, 0, 0x41, 0);
        EXPECT_TRUE(HasKey(refused.error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.error.m_sText;
    }
    EXPECT_EQ(Setting(), "");
    EXPECT_EQ(AuditRows(), "");
    EXPECT_EQ(KeyRows(), sKeys);

    struct Change {
        const char* pszWhat;
        int64_t nValue;
        const char* pszSetting;  // stored afterwards
        size_t nAuditRows;       // table 18's rows afterwards
    };
    const Change changes[] = {
        {"the first value makes the row", 1, "1\n", 1},
        {"the same value changes nothing", 1, "1\n", 1},
        {"another value updates it", 5, "5\n", 2},
    };
    for (const Change& c : changes) {
        const Answer stored = Call(root, 0, c.nValue, 0);
        EXPECT_EQ(stored.error.m_nNumber, 0) << c.pszWhat << ": " << stored.error.m_sText;
        EXPECT_EQ(Setting(), c.pszSetting) << c.pszWhat;
        const std::string sAudit = AuditRows();
        EXPECT_EQ(static_cast<size_t>(std::count(sAudit.begin(), sAudit.end(), '\n')), c.nAuditRows)
            << c.pszWhat << ": " << sAudit;
        EXPECT_EQ(sAudit.find("viewer"), std::string::npos);
        EXPECT_TRUE(Reads(viewer, c.nValue)) << c.pszWhat;
        EXPECT_EQ(KeyRows(), sKeys) << c.pszWhat;
    }
    EXPECT_NE(AuditRows().find("root|"), std::string::npos);

    // The database refuses the deletion: the setting, its audit rows and
    // every key stay as they were.
    ASSERT_TRUE(m_Install.Database().Exec(
        "CREATE FUNCTION keep_keys() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'keys are kept'; END$$; "
        "CREATE TRIGGER keep_keys BEFORE DELETE ON qvbox_enckey FOR EACH STATEMENT EXECUTE FUNCTION keep_keys()"));
    const std::string sAudit = AuditRows();
    const Answer kept = Call(root, 0, 0x45, 0);
    EXPECT_EQ(kept.error.m_nType, 0x304) << kept.error.m_sText;
    EXPECT_NE(kept.error.m_sText.find("keys are kept"), std::string::npos) << kept.error.m_sText;
    EXPECT_EQ(Setting(), "5\n");
    EXPECT_EQ(AuditRows(), sAudit);
    EXPECT_EQ(KeyRows(), sKeys);
    EXPECT_EQ(Call(viewer, 4, 0, 0).nSetting, 5);

    // Allowed: the keys go with the change, bit 0x40 stays in the value.
    ASSERT_TRUE(m_Install.Database().Exec("DROP TRIGGER keep_keys ON qvbox_enckey"));
    const Answer wiped = Call(root, 0, 0x45, 0);
    EXPECT_EQ(wiped.error.m_nNumber, 0) << wiped.error.m_sText;
    EXPECT_EQ(Setting(), "69\n");
    EXPECT_EQ(KeyRows(), "");
    EXPECT_TRUE(Reads(viewer, 0x45));
    const Answer none = Call(root, 2, 0, 21);
    EXPECT_EQ(none.error.m_nNumber, 0) << none.error.m_sText;
    EXPECT_TRUE(none.items.empty());
}

TEST_F(OperEncKeyConfigServer, KeysLeaveOnlyInTheirStoredFormAndOnlyToTheAdministrator)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sAccountStored = InstallationStoredSecret(kAccountKey);
    const std::string sClientStored = InstallationStoredSecret(kClientKey);
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key, recv_time) "
                        "VALUES (21, 2, '" + sAccountStored + "', 3, '" + sClientStored + "', 1700000000), "
                        "(22, 1, '" + sAccountStored + "', 0, NULL, 1700000100)"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvclientinfo (box_id, attr_id, attrname, attrvalue) VALUES "
                        "(21, 14, 'a', '5'), (21, 15, 'b', '7'), (21, 16, 'c', '1'), (21, 3, 'd', '99'), "
                        "(22, 15, 'b', '-4')"));
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    struct Read {
        const char* pszWhat;
        COperatorConsole* pConsole;
        int nOperation;
        int64_t nBoxId;
        std::string sItems;  // Fields of each item, a line each
    };
    const Read reads[] = {
        {"status: no key texts", &viewer, 1, 21, "21|2||3||1700000000|0|0|0\n"},
        {"status of a client without a client key", &viewer, 1, 22, "22|1||0||1700000100|0|0|0\n"},
        {"status of a client that escrowed nothing", &viewer, 1, 23, ""},
        {"keys as stored", &root, 2, 21,
         "21|2|" + sAccountStored + "|3|" + sClientStored + "|1700000000|0|0|0\n"},
        {"a missing client key stays empty", &root, 2, 22, "22|1|" + sAccountStored + "|0||1700000100|0|0|0\n"},
        {"keys of a client that escrowed nothing", &root, 2, 23, ""},
        {"attributes", &viewer, 3, 21, "0|0||0||0|5|7|1\n"},
        {"one attribute", &viewer, 3, 22, "0|0||0||0|0|-4|0\n"},
        {"no attributes: one row of zeros", &viewer, 3, 23, "0|0||0||0|0|0|0\n"},
    };
    for (const Read& r : reads) {
        const Answer answer = Call(*r.pConsole, r.nOperation, 0, r.nBoxId);
        EXPECT_EQ(answer.error.m_nNumber, 0) << r.pszWhat << ": " << answer.error.m_sText;
        std::string sItems;
        for (const EncKeyConfigList& item : answer.items)
            sItems += Fields(item) + "\n";
        EXPECT_EQ(sItems, r.sItems) << r.pszWhat;
    }
    EXPECT_EQ(Query("SELECT acc_key FROM qvbox_enckey WHERE box_id = 21"), sAccountStored + "\n");

    // The viewer is refused the keys; an unknown operation is refused.
    const Answer refused = Call(viewer, 2, 0, 21);
    EXPECT_TRUE(HasKey(refused.error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.error.m_sText;
    EXPECT_TRUE(refused.items.empty());
    EXPECT_NE(Call(root, 5, 0, 21).error.m_nNumber, 0);

    // Each read that returned keys is in the event log, with the client's
    // id; no log holds a key.
    EXPECT_TRUE(EventsBecome("QVERR_OPER_ESCROW_KEYS_READ", "root|\nroot|\n"))
        << EventsOf("QVERR_OPER_ESCROW_KEYS_READ");
    EXPECT_EQ(Query("SELECT ex_long FROM event_log WHERE error = " + KeyNumberText("QVERR_OPER_ESCROW_KEYS_READ") +
                    " ORDER BY ev_id"),
              "21\n22\n");
    const std::string sLog = ReadWholeTestFile(ErrorFile());
    for (const std::string& sSecret :
         {std::string(kAccountKey), std::string(kClientKey), sAccountStored, sClientStored}) {
        EXPECT_EQ(sLog.find(sSecret), std::string::npos);
        EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE position('" + sSecret + "' in ev_text || ex_text) > 0"),
                  "0\n");
    }
}

}  // namespace operenckeyconfig_pg
