// Media orders from consoles of the real server program, whose media root is
// a directory of the test: OperatorCD makes an order with the set's name,
// the client's numbers, the medium's prices, its audit row and the set's
// persistent lock (none after a refusal); RestoreCD's close as mailed grants
// the SLA credit of a late order (a charges row of item 162, the notice as
// the answer and its event); the buffer check and the start of writing
// refuse paths outside the roots and keys over 32 bytes with nothing
// changed; viewers read but change nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "util/bytescrambler.h"

namespace opermediaordersconsole_pg {

namespace fs = std::filesystem;

// The local time of now - nSecondsAgo as orders store it.
std::string OrderTimeAgo(long nSecondsAgo)
{
    // A negative nSecondsAgo gives a time in the future: -3600 yields an hour from now, which the
    // SLA test uses for an order received after it was produced.
    const time_t t = time(nullptr) - nSecondsAgo;
    struct tm local {};
    localtime_r(&t, &local);
    char sz[32] = {};
    // The pattern gives 19 characters, as in "01/02/2026 10:00:00", so the buffer of 32 has room
    // for it and the terminating zero. The text carries no zone, so its reader has to use the same
    // local time as the test.
    strftime(sz, sizeof sz, "%m/%d/%Y %H:%M:%S", &local);
    return sz;
}

// The scrambled tools bytes of a tools word, as an SQL value.
std::string StoredTools(uint32_t nWord)
{
    // The word goes into the first four bytes lowest byte first, and the last two stay zero: 0x2
    // becomes 02 00 00 00 00 00 before scrambling.
    unsigned char bytes[6] = {static_cast<unsigned char>(nWord), static_cast<unsigned char>(nWord >> 8),
                              static_cast<unsigned char>(nWord >> 16), static_cast<unsigned char>(nWord >> 24), 0, 0};
    // Scrambles the six bytes in place, so the hex text below has to be built after this call.
    ScrambleBuffer(bytes, 6);
    static const char kHex[] = "0123456789abcdef";
    std::string sHex;
    for (unsigned char b : bytes) {
        // The high half of the byte comes first, as decode expects for 'hex': 0x2f is written
        // "2f".
        sHex += kHex[b >> 4];
        sHex += kHex[b & 15];
    }
    // The result is an SQL expression, not a literal. Callers paste it into the statement without
    // quotes around it.
    return "decode('" + sHex + "', 'hex')";
}

// Fixture of one server with a single media root, and an outside directory beside it that is not a
// root. A test calls Start first, then checks HasFatalFailure itself, because a fatal assertion in
// a helper returns only from that helper. Rows are written straight into the server's database,
// while the media requests go through a logged-in console.
class OperMediaOrdersServer : public COperatorServerTest {
protected:
    void Start()
    {
        fs::create_directories(Path("media"));
        fs::create_directories(Path("outside"));
        // The configuration lines have to be set before StartServer for the server to start with
        // this root. Only media is listed; outside exists on the disk so that a refusal of it is
        // not just a missing directory.
        m_sConfigLines = "Media Roots : " + Path("media") + "\n";
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_Install.Database().Exec(
            "INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
    }
    bool Exec(const std::string& sSQL) { return m_Install.Database().Exec(sSQL); }

    // An order of client nClient received nSecondsAgo, ready to be mailed.
    void AddOrder(int64_t nId, int64_t nClient, long nSecondsAgo)
    {
        // The row has the state 2 that the mailing requests name, a buffer directory with its
        // trailing slash and a zero produce time. Account 11 is the customer made by Start, and
        // set 1 is the one whose backup_sets row is added below. The client number is stored as it
        // comes, so the test inserts the qvbox row itself.
        ASSERT_TRUE(Exec("INSERT INTO cdrequests (id, state, boxid, accountid, setid, media, username, buf_dir, "
                         "receivedtime, producetime) VALUES (" +
                         std::to_string(nId) + ", 2, " + std::to_string(nClient) + ", 11, 1, 'DVD', 'op', '" +
                         Path("media/buf/") + "', '" + OrderTimeAgo(nSecondsAgo) + "', '00/00/0000 00:00:00')"));
        // The order's backup set: a closed order keeps its history copy.
        ASSERT_TRUE(Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (" + std::to_string(nClient) +
                         ", 1) ON CONFLICT DO NOTHING"));
    }

    // Sends one RestoreCD request and returns its error. This file uses operation 1 to mail an
    // order, 4 to start writing and 5 to check an image. The answer's own fields reach the caller
    // only through pOut; without it they land in a local that is dropped.
    CApiError RestoreCD(COperatorConsole& console, int nOperation, const RestoreCDReq& header,
                        RestoreCD_Response_Msg* pOut = nullptr)
    {
        RestoreCD_Request_Msg request;
        request.m_Header = header;
        RestoreCD_Response_Msg response;
        return console.Call(request, pOut != nullptr ? *pOut : response, nOperation);
    }
};

// Runs the refusals first, while the order and lock tables are still empty, then makes one order
// and tries the same set again. Later steps count rows in whole tables, so an order added in
// between changes the expected numbers.
TEST_F(OperMediaOrdersServer, AnOperatorsOrderHoldsTheSetsLockAndAFailedOneLeavesNothing)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021')"));
    // The two prices add up to the 9.5 expected in the order row: 7.5 + 2.
    ASSERT_TRUE(Exec("INSERT INTO cdspecs (media, capacity, unitprice, fixedprice) VALUES ('DVD', 4400, 7.5, 2)"));
    // Set 1 has its description on the first storage location; set 2 none.
    std::string sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    // The paths below add their own slash, so trailing ones are cut. A root of "/" alone, or no
    // storage location at all, ends up empty and stops the test at the next assertion instead of
    // writing under "/data".
    while (!sRoot.empty() && sRoot.back() == '/')
        sRoot.pop_back();
    ASSERT_FALSE(sRoot.empty());
    // The text "Docs" set here is what the order row has to show as bsetname, and the audit remark
    // has to contain it too.
    CDirDesc desc(nullptr);
    desc.text1 = "Docs";
    const std::vector<unsigned char> file = desc.BuildFile(3);
    // Below data the path ends in account 11, client 21 and the set's number. Set 2 gets its
    // directory but no _dirdesc file, so what its order lacks is the description and not the
    // directory.
    fs::create_directories(sRoot + "/data/1/11/21/1");
    fs::create_directories(sRoot + "/data/1/11/21/2");
    WriteFileBytes(sRoot + "/data/1/11/21/1/_dirdesc", std::string(file.begin(), file.end()));

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const auto order = [](int64_t nSet, const char* pszMedia) {
        OperatorCD_Request_Msg request;
        OperatorCDReq& h = request.m_Header;
        h.m_nAccountID = 11;
        h.m_nBoxId = 21;
        h.m_nSetId = nSet;
        // The text fields are copied with strcpy, which checks no length: a longer test value has
        // to fit the message's array together with its terminating zero.
        std::strcpy(h.m_szMedia, pszMedia);
        h.m_nOptions = 5;
        std::strcpy(h.m_szMailing, "1 Main St");
        std::strcpy(h.m_szPerson, "Ann");
        std::strcpy(h.m_szTelephone, "555-0100");
        return request;
    };
    struct Case {
        const char* pszWhat;
        COperatorConsole* pConsole;
        int64_t nSet;
        int nOperation;
        const char* pszKey;  // null: made; "": an error of the description's
    };
    const Case refusals[] = {
        {"a viewer", &viewer, 1, 0, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"another operation", &data, 1, 1, "QVERR_OPER_GET_FAILED"},
        {"a set without its description", &data, 2, 0, ""},
    };
    for (const Case& c : refusals) {
        OperatorCD_Request_Msg request = order(c.nSet, "DVD");
        OperatorCD_Response_Msg response;
        const CApiError error = c.pConsole->Call(request, response, c.nOperation);
        EXPECT_NE(error.m_nNumber, 0) << c.pszWhat;
        // An empty key accepts whatever error comes, so that case is held only to a nonzero number
        // and to the empty tables.
        if (*c.pszKey != '\0') {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        }
        EXPECT_EQ(Query("SELECT count(*) FROM cdrequests"), "0\n") << c.pszWhat;
        EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "0\n") << c.pszWhat;
    }

    // Made: the row in the operator's name, the set's name, the client's
    // numbers and the medium's prices; one audit row; the lock of type 2;
    // the operator's restore activity closes it as received (2).
    OperatorCD_Request_Msg request = order(1, "DVD");
    OperatorCD_Response_Msg response;
    ASSERT_EQ(data.Call(request, response, 0).m_nNumber, 0) << response.m_Error.m_sText;
    // The state is left out of this comparison because the restore activity changes it on its own
    // time; it is waited for further down.
    EXPECT_EQ(Query("SELECT username, accountid, accountnum, boxid, qvboxnumber, setid, settype, bsetname, "
                    "producetime, price, media, options, mailing, person, telephone, disknums, numfiles FROM cdrequests"),
              "dataop|11|A011|21|QV000021|1|0|Docs|00/00/0000 00:00:00|9.5|DVD|5|1 Main St|Ann|555-0100|0|0\n");
    // The moment of receipt can't be predicted, so only the length of the "MM/DD/YYYY HH:MM:SS"
    // form is compared.
    EXPECT_EQ(QueryText("SELECT length(receivedtime) FROM cdrequests"), "19");
    EXPECT_EQ(Query("SELECT account_id, box_id, req_id, lock_type FROM persistent_locks"), "11|21|1|2\n");
    const std::string sAudit = QueryText("SELECT userid || ' ' || type || ' ' || table_id || ' ' || remark "
                                         "FROM qv_audit WHERE table_id = 25");
    // rfind with position 0 matches only at the start, so this is a prefix test: user dataop, type
    // 1, table 25, then the remark.
    EXPECT_EQ(sAudit.rfind("dataop 1 25 Insert: ", 0), 0u) << sAudit;
    EXPECT_NE(sAudit.find("Docs"), std::string::npos) << sAudit;
    EXPECT_NE(sAudit.find("QV000021"), std::string::npos) << sAudit;
    EXPECT_TRUE(WaitUntil([&] { return QueryText("SELECT state FROM cdrequests") == "2"; }, kServerDeadline));

    // The set is locked now: a second order is refused and writes nothing.
    OperatorCD_Request_Msg again = order(1, "TAPE");
    OperatorCD_Response_Msg refused;
    // The second order asks for TAPE, which has no cdspecs row, and still the lock's error is the
    // one expected.
    EXPECT_TRUE(HasKey(data.Call(again, refused, 0), "ACCESS_DENIED_LOCKED_ERR")) << refused.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM cdrequests"), "1\n");
    EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "1\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 25"), "1\n");
}

// Each case gets its own client and order, mails the order as a viewer (refused) and then as
// dataop, and compares answer, charge, audit row, event and history. The cases without a credit
// must still be mailed.
TEST_F(OperMediaOrdersServer, MailingALateOrderGrantsTheSlaCreditOnceWithItsNoticeAndEvent)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    // Scales: 1 two hours for 12.50; 2 no hours; 3 no price.
    ASSERT_TRUE(Exec("INSERT INTO sla_credit_scale (slascale_id, disctape_time, disctape_price) VALUES "
                     "(1, 2, 12.5), (2, 0, 12.5), (3, 2, 0)"));
    // The row's id 77 and its item number 162 differ on purpose of the comparison: the charge has
    // to carry both, as "162|77".
    ASSERT_TRUE(Exec("INSERT INTO charge_items (id, item_name, item_num) VALUES (77, 'Media SLA credit', 162)"));
    struct Case {
        const char* pszWhat;
        int64_t nScale;
        bool bTool;
        long nSecondsAgo;
        const char* pszCurrency;  // null: no var_data row
        int nCurrencyPos;
        const char* pszKey;       // null: no credit
        const char* pszText;      // a part of the notice
    };
    // The notice counts whole minutes: 3 * 3600 + 150 seconds is 3 hours and 2 minutes, with 30
    // seconds dropped. An order ages while the test runs, so that text holds for about 29 more
    // seconds, and the "1 minute" case for 59. A hex escape in a literal runs on over following
    // hex digits, so the text after the currency bytes must not begin with one; here a space ends
    // it.
    const Case cases[] = {
        {"exactly the allowed hours", 1, true, 2 * 3600, "EUR ", 0, nullptr, nullptr},
        {"a minute more", 1, true, 2 * 3600 + 60, "EUR ", 0, "QVERR_SLA_CREDIT_CD_PROCESS",
         "has received EUR 12.50 as SLA Credit for Disc/Tape Processing time greater than 2 hours.\n"
         "The processing  time was 2 hours and 1 minute(s)."},
        {"the currency after the amount", 1, true, 3 * 3600 + 150, "\xE2\x82\xAC", 1, "QVERR_SLA_CREDIT_CD_PROCESS_S",
         "has received 12.50\xE2\x82\xAC as SLA Credit for Disc/Tape Processing time greater than 2 hours.\n"
         "The processing  time was 3 hours and 2 minute(s)."},
        {"no var_data row", 1, true, 26 * 3600, nullptr, 0, "QVERR_SLA_CREDIT_CD_PROCESS",
         "has received $12.50 as SLA Credit"},
        {"received after produced", 1, true, -3600, "EUR ", 0, nullptr, nullptr},
        {"a client without tool bit 1", 1, false, 30 * 3600, "EUR ", 0, nullptr, nullptr},
        {"a client without a scale", 0, true, 30 * 3600, "EUR ", 0, nullptr, nullptr},
        {"a scale without hours", 2, true, 30 * 3600, "EUR ", 0, nullptr, nullptr},
        {"a scale without a price", 3, true, 30 * 3600, "EUR ", 0, nullptr, nullptr},
    };
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    // Raised before use, so the nine cases take 101 to 109. The same number serves as client and
    // order, and the name built from it, such as QV101, picks out the case's own charge, audit and
    // event rows.
    int64_t nId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ++nId;
        const std::string sClient = "QV" + std::to_string(nId);
        ASSERT_TRUE(Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, credit_scale) VALUES (" +
                         std::to_string(nId) + ", 'A011', '" + sClient + "', " + std::to_string(c.nScale) + ")"));
        // 0x2 has bit 1 set; 0x1 has only bit 0, so the client without the tool still has a tools
        // row and differs in that bit alone.
        ASSERT_TRUE(Exec("INSERT INTO clients_tools (box_id, tools) VALUES (" + std::to_string(nId) + ", " +
                         StoredTools(c.bTool ? 0x2 : 0x1) + ")"));
        // Clears the previous case's currency. With a null currency the table stays empty, and the
        // notice is expected to show "$12.50".
        ASSERT_TRUE(Exec("DELETE FROM var_data"));
        if (c.pszCurrency != nullptr) {
            ASSERT_TRUE(Exec("INSERT INTO var_data (stop_type, currency, currency_pos) VALUES (0, '" +
                             std::string(c.pszCurrency) + "', " + std::to_string(c.nCurrencyPos) + ")"));
        }
        AddOrder(nId, nId, c.nSecondsAgo);
        // The order's folder is its number below the order's buf_dir. It is made here so that its
        // absence at the end of the case shows a removal.
        fs::create_directories(Path("media/buf/" + std::to_string(nId)));
        RestoreCDReq header;
        header.m_nRequestId = nId;
        header.m_nState = 2;
        header.m_nBoxId = nId;
        // This price has to turn up in the history row as 20, while the credit is the scale's
        // 12.5; different numbers keep the two apart.
        header.m_dPrice = 20;

        // A viewer may not mail it: nothing changes.
        EXPECT_TRUE(HasKey(RestoreCD(viewer, 1, header), "QVERR_USER_NOT_ALLOWED_OPERATION"));
        EXPECT_EQ(QueryText("SELECT state FROM cdrequests WHERE id = " + std::to_string(nId)), "2");

        const CApiError answer = RestoreCD(data, 1, header);
        const std::string sCharges = "SELECT item_num, id, amount, quantity, remark FROM charges WHERE qvbox_snum = '" +
                                     sClient + "'";
        if (c.pszKey == nullptr) {
            EXPECT_EQ(answer.m_nNumber, 0) << answer.m_sText;
            EXPECT_EQ(Query(sCharges), "");
        } else {
            // With a credit the answer has a nonzero number although the order was mailed, so a
            // caller can't take every nonzero number for a failure.
            EXPECT_EQ(answer.m_nNumber, KeyNumber(c.pszKey)) << answer.m_sText;
            EXPECT_EQ(answer.m_nType, 0x301);
            EXPECT_EQ(answer.m_sText.rfind(sClient + " has received", 0), 0u) << answer.m_sText;
            EXPECT_NE(answer.m_sText.find(c.pszText), std::string::npos) << answer.m_sText;
            EXPECT_EQ(Query(sCharges), "162|77|12.5|1|Media SLA credit\n");
            const std::string sAudit = QueryText("SELECT userid || ' ' || type || ' ' || table_id FROM qv_audit "
                                                 "WHERE table_id = 5 AND remark LIKE '%" + sClient + "%'");
            // The charge is audited under "system", not under dataop who mailed the order.
            EXPECT_EQ(sAudit, "system 1 5");
            // The event may reach the log after the answer, so it is polled for. Exactly one row
            // for this client and key is wanted.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return QueryText("SELECT count(*) FROM event_log WHERE error = " + KeyNumberText(c.pszKey) +
                                     " AND userid = '" + sClient + "'") == "1";
                },
                kServerDeadline));
        }
        // Mailed either way: the history copy, the buffer removed, state 5.
        EXPECT_EQ(Query("SELECT state, price FROM cdrequests_history WHERE id = " + std::to_string(nId)), "-4|20\n");
        // The live row moves to 5 after the answer, so it is polled for. The folder check that
        // follows has no wait of its own and relies on the removal being done by then.
        EXPECT_TRUE(WaitUntil([&] { return QueryText("SELECT state FROM cdrequests WHERE id = " +
                                                     std::to_string(nId)) == "5"; },
                              kServerDeadline));
        EXPECT_FALSE(fs::exists(Path("media/buf/" + std::to_string(nId))));
    }

    // Without charge item 162 a late order is mailed without a credit.
    ASSERT_TRUE(Exec("DELETE FROM charge_items"));
    ++nId;
    // Scale 1, tool bit 1 and 30 hours would earn a credit as in the cases above, so the deleted
    // charge item is the only thing lacking.
    ASSERT_TRUE(Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, credit_scale) VALUES (" +
                     std::to_string(nId) + ", 'A011', 'QVNOITEM', 1)"));
    ASSERT_TRUE(Exec("INSERT INTO clients_tools (box_id, tools) VALUES (" + std::to_string(nId) + ", " +
                     StoredTools(0x2) + ")"));
    AddOrder(nId, nId, 30 * 3600);
    RestoreCDReq header;
    header.m_nRequestId = nId;
    header.m_nState = 2;
    header.m_nBoxId = nId;
    EXPECT_EQ(RestoreCD(data, 1, header).m_nNumber, 0);
    // The three rows are those of the cases with a key: a minute more, the currency after the
    // amount, and no var_data row. A new case with a credit raises this number.
    EXPECT_EQ(Query("SELECT count(*) FROM charges"), "3\n");
}

// Checks images first, then tries to start writing, all on order 12. The refused starts are
// compared with the state set up here, so nothing before them may change the order or create
// media/new.
TEST_F(OperMediaOrdersServer, BufferPathsOutsideTheRootsAndLongKeysAreRefusedWithNothingChanged)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021')"));
    AddOrder(12, 21, 60);
    // AddOrder stores a buffer directory; it is emptied so that a refused start can be seen to
    // leave it empty and the accepted one to fill it.
    ASSERT_TRUE(Exec("UPDATE cdrequests SET buf_dir = '' WHERE id = 12"));
    // A finished image outside the root, and one inside it.
    fs::create_directories(Path("outside/12"));
    WriteFileBytes(Path("outside/12/meta.db"), std::string("x"));
    fs::create_directories(Path("media/done/12"));
    WriteFileBytes(Path("media/done/12/meta.db"), std::string("x"));
    // The link's own path lies below the root but leads outside it, so comparing the path's text
    // alone would let it through.
    fs::create_directory_symlink(Path("outside"), Path("media/out"));

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The check of an image: any operator, only inside the roots.
    struct CheckCase {
        std::string sPath;
        int64_t nState;  // the answer when inside (a refusal carries only its error)
        bool bInside;
    };
    // The second path also begins with the root's text and leaves it by "..", and the fourth is
    // relative. Inside the root, -1 stands for an image found and 0 for none; media/none does not
    // even exist and still gets an answer without error.
    const CheckCase checks[] = {
        {Path("outside"), 0, false},
        {Path("media/../outside"), 0, false},
        {Path("media/out"), 0, false},
        {"outside", 0, false},
        {Path("media/done"), -1, true},
        {Path("media/none"), 0, true},
    };
    for (const CheckCase& c : checks) {
        RestoreCDReq header;
        header.m_nRequestId = 12;
        header.m_sBufferDir = c.sPath;
        RestoreCD_Response_Msg response;
        // 99 is neither expected answer, so a field the call never filled can't pass for 0.
        response.m_Header.m_nImageState = 99;
        const CApiError error = RestoreCD(viewer, 5, header, &response);
        // One comparison covers both directions: an outside path must give this key and an inside
        // path must not.
        EXPECT_EQ(HasKey(error, "QVERR_PATH_OUTSIDE_ROOTS"), !c.bInside) << c.sPath << ": " << error.m_sText;
        if (c.bInside) {
            EXPECT_EQ(error.m_nNumber, 0) << c.sPath << ": " << error.m_sText;
            EXPECT_EQ(response.m_Header.m_nImageState, c.nState) << c.sPath;
        }
    }

    // The start of writing: every refusal leaves the order, the node's
    // buffer path and the directory as they were.
    const std::string sKey32 = InstallationStoredSecret(std::string(32, 'k'));
    // One byte over the limit. The length that counts is that of the plain key, before it is put
    // into its stored form.
    const std::string sKey33 = InstallationStoredSecret(std::string(33, 'k'));
    struct StartCase {
        const char* pszWhat;
        COperatorConsole* pConsole;
        std::string sPath;
        int32_t nKeyKind;
        std::string sKey;
        const char* pszKey;  // null: started; "": the decoder's error
    };
    // The accepted start has to stay last: it fills buf_dir and cd_buffer_path and may create the
    // directory, after which the checks for a refusal would fail.
    const StartCase starts[] = {
        {"a viewer", &viewer, Path("media/new"), 0, "", "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"outside", &data, Path("outside/new"), 0, "", "QVERR_PATH_OUTSIDE_ROOTS"},
        {"through a link out", &data, Path("media/out/new"), 0, "", "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a 33-byte key", &data, Path("media/new"), 2, sKey33, "QVERR_INVALID_DATA_LEN"},
        {"a key that does not decode", &data, Path("media/new"), 2, "aes-256-cbc$zz", ""},
        {"a 32-byte key", &data, Path("media/new"), 2, sKey32, nullptr},
    };
    for (const StartCase& c : starts) {
        RestoreCDReq header;
        header.m_nRequestId = 12;
        header.m_sBufferDir = c.sPath;
        header.m_nKeyMode = c.nKeyKind;
        header.m_sKeyText = c.sKey;
        const CApiError error = RestoreCD(*c.pConsole, 4, header);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(error.m_nNumber, 0) << c.pszWhat << ": " << error.m_sText;
            // The directory is sent without a trailing slash and stored with one. The state is not
            // compared here, since writing has been started and may change it.
            EXPECT_EQ(QueryText("SELECT buf_dir FROM cdrequests WHERE id = 12"), Path("media/new/"));
            EXPECT_EQ(QueryText("SELECT buffer_path FROM cd_buffer_path"), Path("media/new/"));
            continue;
        }
        EXPECT_NE(error.m_nNumber, 0) << c.pszWhat;
        if (*c.pszKey != '\0') {
            EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        }
        // An empty directory and state 2 join to "|2". In SQL a null directory would make the
        // whole text null, so this also tells empty from null.
        EXPECT_EQ(QueryText("SELECT buf_dir || '|' || state FROM cdrequests WHERE id = 12"), "|2") << c.pszWhat;
        EXPECT_EQ(Query("SELECT count(*) FROM cd_buffer_path"), "0\n") << c.pszWhat;
        EXPECT_FALSE(fs::exists(Path("media/new"))) << c.pszWhat;
        // A start through the link media/out/new would create its directory here, so this covers
        // both the direct path and the linked one.
        EXPECT_FALSE(fs::exists(Path("outside/new"))) << c.pszWhat;
    }
}

}  // namespace opermediaordersconsole_pg
