// The runtime upgrades on a server database of the test's own: the level
// rule of the driver, and each database step's rows before and after, with
// a fault injected in the middle of the step: no half change, the level
// unchanged, then a rerun that completes.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/bytescrambler.h"
#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "common/bytes.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/login/unixauthenticator.h"
#include "common/livelocations.h"
#include "common/tempdir.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "system/links/zekcookie.h"
#include "upgradefixture.h"

namespace {

class RuntimeUpgrade : public CUpgradeTest {
protected:
    std::string T(long nOffset) const { return std::to_string(m_nNow + nOffset); }

    long m_nNow = static_cast<long>(std::time(nullptr));
};

// Rows that any step would change: a role outside ".", a client's tools.
TEST_F(RuntimeUpgrade, LevelOutsideTheStepsOrNoLevelRowRunsNothingAndWritesNothing)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO user_role VALUES ('alice', 'MACHINE1', 2, 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools VALUES (10, decode('000000000000', 'hex'))"));
    const std::string sRoles = m_Db.Query("SELECT * FROM user_role");
    const std::string sTools = m_Db.Query("SELECT * FROM clients_tools");
    for (const char* pszLevel : {"10", "11", "-1", "2147483648", "x", ""}) {
        SetLevel(pszLevel);
        Upgrade();
        EXPECT_EQ(Level(), std::string(pszLevel) + "\n") << pszLevel;
        EXPECT_EQ(m_Db.Query("SELECT * FROM user_role"), sRoles) << pszLevel;
        EXPECT_EQ(m_Db.Query("SELECT * FROM clients_tools"), sTools) << pszLevel;
        EXPECT_EQ(Events(), "") << pszLevel;
    }
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qv_config WHERE cfg_id = -11"));
    Upgrade();
    EXPECT_EQ(Level(), "");
    EXPECT_EQ(m_Db.Query("SELECT * FROM user_role"), sRoles);
    EXPECT_EQ(Events(), "");
}

TEST_F(RuntimeUpgrade, AnEmptyDatabaseRisesFromZeroToTheTopLevelWithoutEvents)
{
    SetLevel("0");
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Events(), "");
}

TEST_F(RuntimeUpgrade, AFailedReadOfTheLevelIsLoggedAndRunsNothing)
{
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qv_config RENAME TO qv_config_away"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO user_role VALUES ('alice', 'MACHINE1', 2, 0)"));
    Upgrade();
    EXPECT_EQ(Events(), "Runtime DB upgrade\n");
    EXPECT_EQ(m_Db.Query("SELECT domain FROM user_role"), "MACHINE1\n");
}

// Step 6's result is not looked at: a failing record-file step and a
// failing step 7 leave level 7.
TEST_F(RuntimeUpgrade, FromSixAFailingLastStepLeavesSevenAndTheRerunCompletes)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'A3')"));
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE clients_tools RENAME TO clients_tools_away"));
    SetLevel("6");
    Upgrade();
    EXPECT_EQ(Level(), "7\n");
    EXPECT_EQ(Events(), "Runtime DB upgrade 6 to 7 (1)\nRuntime DB upgrade 7 to 8 (1)\n");

    ASSERT_TRUE(m_Db.Exec("ALTER TABLE clients_tools_away RENAME TO clients_tools"));
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Events(), "");
}

// Step 1: recent backup sessions point at the client's set of their
// description; old sessions, other session kinds and sessions without a
// client number keep theirs.
TEST_F(RuntimeUpgrade, SessionsOfTheLastMonthAreLinkedToTheirSets)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, qvbox_snum) VALUES (10, 'C10'), (11, 'C11')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name) VALUES "
                          "(100, 10, 1, 'Daily'), (101, 10, 2, 'Weekly'), (102, 11, 1, 'Daily')"));
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO connection_log (session_id, start_session_time, session_type, qvbox_snum, description, "
        "set_id) VALUES "
        "(1, " + T(-100) + ", 1, 'C10', 'Daily', NULL), (2, " + T(-100) + ", 1, 'C11', 'Daily', 7), "
        "(3, " + T(-100) + ", 1, 'C10', 'Monthly', 7), (4, " + T(-2678400 - 100) + ", 1, 'C10', 'Daily', 7), "
        "(5, " + T(-100) + ", 2, 'C10', 'Daily', 7), (6, " + T(-2678400 + 100) + ", 1, 'C10', 'Weekly', 7)"));
    const std::string sAfter = "1|100\n2|102\n3|\n4|7\n5|7\n6|101\n";
    const std::string sSessions = "SELECT session_id, set_id FROM connection_log ORDER BY session_id";

    // The step is one statement: a refused row leaves every row as it was.
    const std::string sBefore = m_Db.Query(sSessions);
    FailOn("connection_log", "UPDATE", "NEW.session_id = 6");
    SetLevel("1");
    Upgrade();
    EXPECT_EQ(Level(), "1\n");
    EXPECT_EQ(m_Db.Query(sSessions), sBefore);
    EXPECT_EQ(Events(), "Runtime DB upgrade\n");

    StopFailing("connection_log");
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(m_Db.Query(sSessions), sAfter);
    EXPECT_EQ(Events(), "");
}

// Step 2: each set's latest backup strictly within the last month; the two
// statements are one change.
TEST_F(RuntimeUpgrade, LastBackupColumnsComeFromTheLatestRecentSession)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (set_id, req_id, lastbkup_time, lastbkup_comp) VALUES "
                          "(100, 1, 5, 0), (101, 2, 5, 0), (102, 3, 5, 0), (103, 4, NULL, 0)"));
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO connection_log (session_id, start_session_time, session_type, set_id, completion) VALUES "
        "(1, " + T(-1000) + ", 1, 100, -10), (2, " + T(-5000) + ", 1, 100, 0), "
        "(3, " + T(-2678400 - 10) + ", 1, 101, -11), (4, " + T(-100) + ", 2, 102, -12), "
        "(5, " + T(3600) + ", 1, 103, -12)"));
    const std::string sSets = "SELECT set_id, lastbkup_time, lastbkup_comp FROM backup_sets ORDER BY set_id";
    const std::string sBefore = m_Db.Query(sSets);

    // The second statement fails: the first one's times are undone too.
    FailOn("backup_sets", "UPDATE", "NEW.lastbkup_comp = -10");
    SetLevel("2");
    Upgrade();
    EXPECT_EQ(Level(), "2\n");
    EXPECT_EQ(m_Db.Query(sSets), sBefore);
    const std::string sEvent = m_Db.Query("SELECT ex_text, position('SET lastbkup_comp' IN ev_text) > 0 "
                                          "FROM event_log");
    EXPECT_EQ(sEvent, "Runtime DB upgrade|t\n");

    StopFailing("backup_sets");
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(m_Db.Query(sSets), "100|" + T(-1000) + "|-10\n101||0\n102||0\n103||0\n");
    EXPECT_EQ(Events(), "");
}

// Step 3: a role outside "." with its twin at home, one without, a group, a
// row already at home; the authenticator reloads afterwards.
TEST_F(RuntimeUpgrade, RoleAssignmentsMoveToTheHomeDomain)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO user_role VALUES ('alice', 'MACHINE1', 2, 0), ('alice', '.', 2, 0), "
                          "('bob', 'MACHINE1', 1, 0), ('staff', 'CORP', 16, 1), ('carol', 'CORP', 32, 0), "
                          "('dave', '.', 1, 0)"));
    std::vector<UserRoleEntry> roles;
    CApiError error;
    ASSERT_TRUE(g_LoginAuthenticator.GetUserRoles(roles, error)) << error.m_sText;
    ASSERT_TRUE(g_LoginAuthenticator.IsLoaded());
    const std::string sRoles = "SELECT username, domain, role_ids, isgroup FROM user_role ORDER BY username, domain";

    // Carol's row is refused: the rows read before hers have moved, hers and
    // the later ones have not.
    FailOn("user_role", "UPDATE OR DELETE", "OLD.username = 'carol'");
    SetLevel("3");
    Upgrade();
    EXPECT_EQ(Level(), "3\n");
    EXPECT_EQ(m_Db.Query(sRoles),
              "alice|.|2|0\nbob|.|1|0\ncarol|CORP|32|0\ndave|.|1|0\nstaff|.|16|1\n");
    EXPECT_EQ(Events(), "Runtime DB upgrade 3 to 4 (3)\n");

    StopFailing("user_role");
    ASSERT_TRUE(g_LoginAuthenticator.GetUserRoles(roles, error)) << error.m_sText;
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(m_Db.Query(sRoles), "alice|.|2|0\nbob|.|1|0\ncarol|.|32|0\ndave|.|1|0\nstaff|.|16|1\n");
    EXPECT_EQ(Events(), "");
    EXPECT_FALSE(g_LoginAuthenticator.IsLoaded());
    ASSERT_TRUE(g_LoginAuthenticator.GetUserRoles(roles, error)) << error.m_sText;
    ASSERT_EQ(roles.size(), 5u);
    for (const UserRoleEntry& role : roles)
        EXPECT_EQ(role.m_sDomain, ".") << role.m_sUserName;
}

TEST_F(RuntimeUpgrade, ARoleOutsideHomeWithoutATwinIsMovedNotDeleted)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO user_role VALUES ('alice', 'MACHINE1', 2, 0), ('alice', '.', 4, 0), "
                          "('alice', '.', 2, 1)"));
    ASSERT_TRUE(UpgradeUserRoleDomains());
    EXPECT_EQ(m_Db.Query("SELECT username, domain, role_ids, isgroup FROM user_role "
                         "ORDER BY role_ids, isgroup"),
              "alice|.|2|0\nalice|.|2|1\nalice|.|4|0\n");
}

// Step 4: keys to the current stored-secret form: a current text kept, an
// older one converted, an unreadable one stopping the step, untyped keys
// NULL.
class EncryptionKeysUpgrade : public RuntimeUpgrade {
protected:
    void SetUp() override
    {
        RuntimeUpgrade::SetUp();
        CEncryptedValue::SetStoredSecretsKey(m_Key.data());
    }
    void TearDown() override { CEncryptedValue::ClearStoredSecretsKey(); }

    std::string Current(const std::string& sPlain)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        CApiError error;
        EXPECT_TRUE(value.SetValue(sPlain.c_str(), false, error)) << error.m_sText;
        return value.GetStoredText();
    }
    // The older form: AES-256-CBC of the text with its zero fill, zero IV.
    std::string Older(const std::string& sPlain)
    {
        Bytes block = FromText(sPlain);
        block.resize((block.size() + 15) / 16 * 16, 0);
        CAESEncryption aes(32);
        CApiError error;
        const Bytes iv(16, 0);
        EXPECT_TRUE(aes.SetKey(m_Key.data(), error) && aes.SetIV(iv.data(), error) &&
                    aes.Encrypt(block.data(), block.data(), static_cast<uint32_t>(block.size()), error))
            << error.m_sText;
        std::string sHex = ToHex(block);
        for (char& c : sHex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return sHex;
    }
    // The plain value of a stored text, without its zero fill.
    std::string Plain(const std::string& sStored)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        unsigned char buffer[256] = {};
        size_t nLength = sizeof(buffer);
        CApiError error;
        EXPECT_TRUE(value.Decode(sStored, buffer, nLength, error)) << error.m_sText;
        return std::string(reinterpret_cast<const char*>(buffer), nLength).c_str();
    }
    std::string Keys(int nBox)
    {
        return m_Db.Query("SELECT COALESCE(acc_key, 'NULL') || '|' || COALESCE(box_key, 'NULL') FROM qvbox_enckey "
                          "WHERE box_id = " + std::to_string(nBox));
    }

    Bytes m_Key = Pattern(32, 4711);
};

TEST_F(EncryptionKeysUpgrade, KeysMoveToTheCurrentFormAndUntypedKeysBecomeNull)
{
    const std::string sKept = Current("account-key-1");
    const std::string sClient = Current("client-key-2");
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO qvbox_enckey VALUES (1, 1, '" + sKept + "', 0, 'junk'), "
        "(2, 2, '" + Older("account-key-2") + "', 1, '" + sClient + "'), "
        "(3, 1, 'ZZ-not-a-key', 1, '" + Older("client-key-3") + "'), (4, 0, 'junk', -1, NULL), "
        "(5, 1, NULL, 2, NULL)"));

    // Row 3's account key cannot be read: rows 1 and 2 are done, 3 and 4
    // untouched, and no key text reaches the event log.
    const std::string sRow3 = Keys(3);
    const std::string sRow4 = Keys(4);
    SetLevel("4");
    Upgrade();
    EXPECT_EQ(Level(), "4\n");
    EXPECT_EQ(Keys(1), sKept + "|NULL\n");
    const std::string sRow2 = Keys(2);
    EXPECT_EQ(sRow2.substr(0, 12), "aes-256-cbc$");
    EXPECT_EQ(Plain(sRow2.substr(0, sRow2.find('|'))), "account-key-2");
    EXPECT_EQ(sRow2.substr(sRow2.find('|') + 1), sClient + "\n");
    EXPECT_EQ(Keys(3), sRow3);
    EXPECT_EQ(Keys(4), sRow4);
    EXPECT_EQ(Events(), "Runtime DB upgrade 4 to 5 (2)\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE position('ZZ-not' IN ev_text) > 0 OR "
                         "position('aes-256' IN ev_text) > 0"),
              "0\n");

    // Repaired, the rerun keeps what is current and finishes the rest.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox_enckey SET acc_key = '" + Older("account-key-3") + "' WHERE box_id = 3"));
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Events(), "");
    EXPECT_EQ(Keys(1), sKept + "|NULL\n");
    EXPECT_EQ(Keys(2), sRow2);
    const std::string sRow3After = Keys(3);
    const size_t nBar = sRow3After.find('|');
    EXPECT_EQ(Plain(sRow3After.substr(0, nBar)), "account-key-3");
    EXPECT_EQ(Plain(sRow3After.substr(nBar + 1, sRow3After.size() - nBar - 2)), "client-key-3");
    EXPECT_EQ(Keys(4), "NULL|NULL\n");
    // A typed key that is missing has nothing to convert.
    EXPECT_EQ(Keys(5), "NULL|NULL\n");
}

TEST_F(EncryptionKeysUpgrade, AFailedUpdateStopsTheStepWithTheRowUnchanged)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_enckey VALUES (1, 2, '" + Older("k1") + "', 0, NULL), "
                          "(2, 2, '" + Older("k2") + "', 0, NULL)"));
    const std::string sRow2 = Keys(2);
    FailOn("qvbox_enckey", "UPDATE", "NEW.box_id = 2");
    EXPECT_FALSE(UpgradeEncryptionKeys());
    EXPECT_EQ(Plain(Keys(1).substr(0, Keys(1).find('|'))), "k1");
    EXPECT_EQ(Keys(2), sRow2);
    EXPECT_EQ(Events(), "Runtime DB upgrade 4 to 5 (6)\n");
}

// Step 5: location 7 shared by customer 3 and clients 10 and 12, a
// location of one owner, and location 9 shared by clients 20 and 21 whose
// row is missing.
class LocationsUpgrade : public RuntimeUpgrade {
protected:
    void SetUp() override
    {
        RuntimeUpgrade::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_LocalQvDirector.SetSequenceStore(nullptr);
        g_LocalQvDirector.setSysID(CQvDirector::kLocationIds, 100);
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location VALUES (7, 'Head office', 'Main St 1', 'Floor 2', 'Bern', "
                              "'BE', '3000', 'CH', '031', '032', 5, 'office@example.org'), "
                              "(8, 'Branch', '', '', '', '', '', '', '', '', 0, '')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, location_id) VALUES (3, 7), (4, 8)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, location_id) VALUES (10, 7), (12, 7), (20, 9), (21, 9)"));
    }

    std::string Owners()
    {
        return m_Db.Query("SELECT 'c' || account_id, location_id FROM customer UNION ALL "
                          "SELECT 'b' || box_id, location_id FROM qvbox ORDER BY 1");
    }
    std::string Locations()
    {
        return m_Db.Query("SELECT id, name, addr1, addr2, city, prov_state, postal_zip, country, phone, fax, "
                          "location_billing_id, email_addr FROM location ORDER BY id");
    }
    // Location 8 as the fixture holds it.
    const std::string kBranch = "8|Branch" + std::string(9, '|') + "0|\n";

    static std::string Copy(int nId)
    {
        return std::to_string(nId) + "|Head office|Main St 1|Floor 2|Bern|BE|3000|CH|031|032|5|office@example.org\n";
    }
};

TEST_F(LocationsUpgrade, TheHighestClientKeepsASharedLocationAndTheOthersGetCopies)
{
    ASSERT_TRUE(UpgradeSplitSharedLocations());
    EXPECT_EQ(Owners(), "b10|101\nb12|7\nb20|9\nb21|9\nc3|102\nc4|8\n");
    EXPECT_EQ(Locations(), Copy(7) + kBranch + Copy(101) + Copy(102));
    EXPECT_EQ(Events(), "");
}

TEST_F(LocationsUpgrade, AFailedOwnerUpdateLeavesNoOrphanLocationAndTheRerunFinishes)
{
    FailOn("customer", "UPDATE", "NEW.account_id = 3");
    SetLevel("5");
    Upgrade();
    EXPECT_EQ(Level(), "5\n");
    EXPECT_EQ(Owners(), "b10|101\nb12|7\nb20|9\nb21|9\nc3|7\nc4|8\n");
    EXPECT_EQ(Locations(), Copy(7) + kBranch + Copy(101));
    EXPECT_EQ(Events(), "Runtime DB upgrade 5 to 6 (4)\n");

    StopFailing("customer");
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Owners(), "b10|101\nb12|7\nb20|9\nb21|9\nc3|103\nc4|8\n");
    EXPECT_EQ(Locations(), Copy(7) + kBranch + Copy(101) + Copy(103));
}

TEST_F(LocationsUpgrade, AFailedCopyStopsTheStepBeforeTheOwnerMoves)
{
    FailOn("location", "INSERT", "NEW.id = 101");
    EXPECT_FALSE(UpgradeSplitSharedLocations());
    EXPECT_EQ(Owners(), "b10|7\nb12|7\nb20|9\nb21|9\nc3|7\nc4|8\n");
    EXPECT_EQ(Events(), "Runtime DB upgrade 5 to 6 (3)\n");
}

// Step 7: bit 0x20 of the second byte, the other bits kept.
class ClientToolsUpgrade : public RuntimeUpgrade {
protected:
    static std::string Scrambled(Bytes plain)
    {
        ScrambleBuffer(plain.data(), plain.size());
        return ToHex(plain);
    }
    // The unscrambled bitmap of the client, as hex.
    std::string Tools(int nBox)
    {
        std::string sHex = m_Db.Query("SELECT encode(tools, 'hex') FROM clients_tools WHERE box_id = " +
                                      std::to_string(nBox));
        Bytes bytes = FromHex(sHex.substr(0, sHex.size() - 1));
        UnscrambleBuffer(bytes.data(), bytes.size());
        return ToHex(bytes);
    }
    void Insert(int nBox, const std::string& sPlainHex)
    {
        ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools VALUES (" + std::to_string(nBox) + ", decode('" +
                              Scrambled(FromHex(sPlainHex)) + "', 'hex'))"));
    }
};

TEST_F(ClientToolsUpgrade, EveryClientGetsTheBitAndARefusedRowIsRetriedAtTheNextStart)
{
    Insert(10, "010000000000");
    Insert(11, "ff00ff0000ff");
    Insert(12, "000000000001");
    ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools VALUES (13, NULL)"));

    // The loop goes on past the refused row, but the level stays.
    FailOn("clients_tools", "UPDATE", "NEW.box_id = 11");
    SetLevel("7");
    Upgrade();
    EXPECT_EQ(Level(), "7\n");
    EXPECT_EQ(Tools(10), "012000000000");
    EXPECT_EQ(Tools(11), "ff00ff0000ff");
    EXPECT_EQ(Tools(12), "002000000001");
    EXPECT_EQ(Tools(13), "002000000000");
    EXPECT_EQ(Events(), "Runtime DB upgrade 7 to 8 (2)\n");

    StopFailing("clients_tools");
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Tools(10), "012000000000");
    EXPECT_EQ(Tools(11), "ff20ff0000ff");
    EXPECT_EQ(Events(), "");
}

// Step 8: an older server's retire_storage (one row per location, keyed on
// it) becomes the pieces' table: the key gives way to the unique index on
// the four ids, the location is scanned and its pieces go in beside the old
// row; an insert refused half way leaves the rows as they were, and the
// next start completes.
class RetireStorageUpgrade : public CUpgradeTest, protected CTestDir {
protected:
    RetireStorageUpgrade() : CTestDir("qvretireupgrade_") {}
    void SetUp() override
    {
        CUpgradeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        for (const char* pszLoc : {"loc1/data", "loc2/data"})
            std::filesystem::create_directories(Path(pszLoc));
        // Location 1 is retired (out of the owners' group 0).
        m_Locations.Use({new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 9),
                         new extendfs::CStorageLocation(2, Path("loc2"), 1000000, 1LL << 40, 0, 0, 0, 0, 0)});
        std::string sSet, sLibrary;
        g_sPathManager.GetSetPath(sSet, 5, 7, 3);
        g_sPathManager.GetAccountPath(sLibrary, 5, 7);
        for (const std::string& sFile : {sSet + "1/1/1.1", sLibrary + "/1/1/2"}) {
            const std::filesystem::path file = Path("loc1/" + sFile);
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "stored " << sFile;
        }
        ASSERT_TRUE(m_Db.Exec("DROP TABLE retire_storage"));
        ASSERT_TRUE(m_Db.Exec("CREATE TABLE retire_storage (loc_id bigint PRIMARY KEY, acc_id bigint NOT NULL "
                              "DEFAULT 0, box_id bigint NOT NULL DEFAULT 0, req_id bigint NOT NULL DEFAULT 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO retire_storage VALUES (1, 5, 7, -6)"));
        SetLevel("8");
    }
    std::string Pieces() { return m_Db.Query("SELECT * FROM retire_storage ORDER BY 1, 2, 3, 4"); }
    std::string Indexes()
    {
        return m_Db.Query("SELECT indexname FROM pg_indexes WHERE tablename = 'retire_storage' ORDER BY 1");
    }

    CLiveLocations m_Locations;
};

TEST_F(RetireStorageUpgrade, OldRowsBecomePiecesAndARefusedInsertIsRetried)
{
    FailOn("retire_storage", "INSERT", "NEW.req_id = 3");
    Upgrade();
    EXPECT_EQ(Level(), "8\n");
    EXPECT_EQ(Pieces(), "1|5|7|-6\n");
    EXPECT_EQ(Indexes(), "retire_storage_piece\n");
    EXPECT_EQ(Events(), "Runtime DB upgrade 8 to 9 (3)\n");

    StopFailing("retire_storage");
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Pieces(), "1|0|0|0\n1|5|0|0\n1|5|7|-6\n1|5|7|0\n1|5|7|3\n");
    EXPECT_EQ(Indexes(), "retire_storage_piece\n");
    EXPECT_EQ(Events(), "");
    // A piece is one row now.
    EXPECT_FALSE(m_Db.Exec("INSERT INTO retire_storage VALUES (1, 5, 7, 3)"));
    EXPECT_TRUE(m_Db.Exec("INSERT INTO retire_storage VALUES (1, 5, 7, 4)"));
}

// Step 9: the archiving server's login cookies from raw bytes to the
// stored-secret form; a stored one stays as it is, a refused update leaves
// its row raw (and its bytes out of the event log), and the rerun finishes.
class ZekCookiesUpgrade : public RuntimeUpgrade {
protected:
    void SetUp() override
    {
        RuntimeUpgrade::SetUp();
        CEncryptedValue::SetStoredSecretsKey(m_Key.data());
    }
    void TearDown() override { CEncryptedValue::ClearStoredSecretsKey(); }

    std::string Column(int nSystem)
    {
        std::string s = m_Db.Query("SELECT encode(cookie, 'hex') FROM zek_server WHERE sys_id = " +
                                   std::to_string(nSystem));
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // The row's cookie as the link reads it.
    Bytes Cookie(int nSystem)
    {
        unsigned char cookie[kZekCookieBytes] = {};
        CApiError error;
        EXPECT_TRUE(ReadZekCookie(Column(nSystem), cookie, error)) << error.m_sText;
        return Bytes(cookie, cookie + kZekCookieBytes);
    }
    static bool IsStored(const std::string& sColumnHex)
    {
        return sColumnHex.rfind(ToHex(FromText("aes-256-cbc$")), 0) == 0;
    }

    Bytes m_Key = Pattern(32, 815);
};

TEST_F(ZekCookiesUpgrade, RawCookiesTakeTheStoredFormRowByRow)
{
    const Bytes first = Pattern(16, 1), second = Pattern(16, 2), third = Pattern(16, 3);
    std::string sStoredThird;
    CApiError error;
    ASSERT_TRUE(EncodeZekCookie(third.data(), sStoredThird, error)) << error.m_sText;
    ASSERT_TRUE(m_Db.Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES "
                          "('a', 1, 1, decode('" + ToHex(first) + "', 'hex'), 1), "
                          "('b', 1, 2, decode('" + ToHex(second) + "', 'hex'), 0), "
                          "('c', 1, 3, decode('" + ToHex(FromText(sStoredThird)) + "', 'hex'), 0), "
                          "('d', 1, 4, NULL, 0)"));
    FailOn("zek_server", "UPDATE", "NEW.sys_id = 2");
    SetLevel("9");
    Upgrade();
    EXPECT_EQ(Level(), "9\n");
    EXPECT_EQ(Column(2), ToHex(second)) << "the refused row stays raw";
    EXPECT_EQ(Events(), "Runtime DB upgrade 9 to 10 (2)\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE position('" + ToHex(second) +
                         "' IN lower(ev_text)) > 0"),
              "0\n");

    StopFailing("zek_server");
    ClearEvents();
    Upgrade();
    EXPECT_EQ(Level(), "10\n");
    EXPECT_EQ(Events(), "");
    for (const int nSystem : {1, 2, 3})
        EXPECT_TRUE(IsStored(Column(nSystem))) << nSystem;
    EXPECT_EQ(Column(3), ToHex(FromText(sStoredThird)));
    EXPECT_EQ(Cookie(1), first);
    EXPECT_EQ(Cookie(2), second);
    EXPECT_EQ(Cookie(3), third);
    EXPECT_EQ(Column(4), "");
}

} // namespace
