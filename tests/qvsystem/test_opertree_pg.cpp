// The operator's QvTree through the operator table's dispatcher, in one
// process on the test PostgreSQL (customer, qvbox and delete_lock shadowed
// by each case's rows) and a live storage below the case's directory: the
// customer list against psql's rows for every order code, the backup-set and
// item listings over stored descriptions, the scan flag, the lock test, the
// description flag with its refresh notice, the replication check, the
// directory entries and the stored file path; the rights of kinds 8, 11 and
// 12; the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/pgstoragefixture.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/operserver.h"
#include "qvsystem/operator/tree/opertree.h"
#include "qvsystem/operator/tree/treelistings.h"

namespace opertree_pg {

namespace {

// Role bits for SetRoleBits. Ask and AskKind default to kAdmin, so a case names a role only when
// it tests what that role is refused or allowed.
constexpr int32_t kAdmin = COperatorServerManager::kRoleAdministrator;
constexpr int32_t kData = COperatorServerManager::kRoleDataOperator;

// The text comes from the same translation the listings use, so an expectation does not depend on
// the wording or the language.
std::string Text(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_sText;
}

// A row as "account|status|client status|flags|company|client|account
// number|description|client id|type".
std::string CustomerRow(const QvTreeList& row)
{
    // The fields follow the column order of the SELECT in the customer list case, and each row
    // ends in a newline as in Rows, so the two texts compare directly. Changing the order here
    // means changing that SELECT too.
    return std::to_string(row.m_nAccountID) + "|" + std::to_string(row.m_nCustomerStatus) + "|" +
           std::to_string(row.m_nClientStatus) + "|" + std::to_string(row.m_nClientFlags) + "|" + row.m_sCompany +
           "|" + row.m_sBoxSnum + "|" + row.m_sAccountNum + "|" + row.m_sDescription + "|" +
           std::to_string(row.m_nClientID) + "|" + std::to_string(row.m_nClientType) + "\n";
}

// Splits a text into lines that keep their newline: "a\nb\n" gives "a\n" and "b\n", an empty text
// gives none. The last line must end in a newline, as CustomerRow and Rows write it, because the
// next start is computed from the newline found.
std::vector<std::string> Lines(const std::string& sText)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < sText.size()) {
        const size_t nEnd = sText.find('\n', nStart);
        lines.push_back(sText.substr(nStart, nEnd - nStart + 1));
        nStart = nEnd + 1;
    }
    return lines;
}

// The refresh notices the director sends while the case runs.
class CRefreshRecorder : public IOperatorRefreshTarget {
public:
    // Keeps a notice as "kind/first/second", for example "9/11/21". The two texts are not
    // recorded, so no case can check them.
    void SendTreeRefresh(int32_t nKind, int32_t nFirst, int32_t nSecond, const char*, const char*) override
    {
        m_Notices.push_back(std::to_string(nKind) + "/" + std::to_string(nFirst) + "/" + std::to_string(nSecond));
    }
    // In the order of arrival. A case that sends several requests clears it before each one.
    std::vector<std::string> m_Notices;
};

// The replication checks the director is asked for.
std::vector<std::string> g_Checks;
// Stands in for the check of a whole client and only notes the call, as "client CL-21 urgent" or
// "client CL-21". Returning true with the error untouched lets the request end without an error.
bool RecordClientCheck(const std::string& sNumber, CApiError&, bool bUrgent)
{
    g_Checks.push_back("client " + sNumber + (bUrgent ? " urgent" : ""));
    return true;
}
// The same for one backup set, noted as "set account/client/set", so a mix-up of the account and
// client ids shows in the text.
bool RecordSetCheck(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError&, bool bUrgent)
{
    g_Checks.push_back("set " + std::to_string(nAccountId) + "/" + std::to_string(nClientId) + "/" +
                       std::to_string(nSetId) + (bUrgent ? " urgent" : ""));
    return true;
}

// Cases build their data with AddClient (rows), Folder and Describe (stored descriptions), then
// send requests with Ask or AskKind and read the answer or the stored description back with Load.
class OperTreePg : public CPgStorageTest {
protected:
    OperTreePg() : CPgStorageTest("qvopertree_") {}
    void SetUp() override
    {
        CPgStorageTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked for here before the tables are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "delete_lock"})
            ShadowTable(pszTable);
    }

    // One QvTree request through the table's dispatcher as an operator of
    // those roles; the answer.
    template <class Fill>
    QvTree_Response_Msg Ask(int nOperation, Fill fill, int32_t nRoles = kAdmin)
    {
        // A new manager for each request, so no login or role is carried over. Login and roles are
        // set before Dispatch, because the request is judged by them.
        COperatorServerManager op(nullptr, OperatorMessages());
        op.SetLoginEx("opadmin", "", "127.0.0.1");
        op.SetRoleBits(nRoles);
        QvTree_Request_Msg request;
        fill(request);
        QvTree_Response_Msg response;
        // Dispatch returns 0 for refused requests as well. The refusal is in the answer's m_Error,
        // which is what the cases check.
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    // Operation 1 with only the kind and the text filled in. Kinds that need ids go through Ask
    // with their own fill function.
    QvTree_Response_Msg AskKind(int32_t nKind, const std::string& sText = "", int32_t nRoles = kAdmin)
    {
        return Ask(
            1,
            [&](QvTree_Request_Msg& r) {
                r.m_Header.m_nCommand = nKind;
                r.m_Header.m_sText = sText;
            },
            nRoles);
    }

    // The stored folder of the ids, made, and its physical path.
    std::string Folder(int64_t nAccount, int64_t nClient, int64_t nSet, int64_t nApp = 0, int64_t nDir = 0)
    {
        std::string sLogical;
        // Application and directory ids left at 0 give the folder of the level above: 11, 21, 1 is
        // the set's folder, and 11, 21, 1, 3 that of its item 3.
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient, nSet, nApp, nDir);
        std::filesystem::create_directories(Path("loc1/" + sLogical));
        // This is the logical path. Describe and Load take it as it is, while direct file access
        // in the cases puts "loc1/" before it.
        return sLogical;
    }
    // A description saved in the folder of the ids.
    void Describe(const std::string& sFolder, const std::string& sName, uint64_t nFlags = 0, int64_t nType = 0,
                  const std::string& sText3 = "")
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        // The name the listings split into their columns. For a set, text3 is the part shown after
        // the slash in the stored file lookup, as in "Docs/PC1".
        desc.text1 = sName;
        desc.text3 = sText3;
        desc.flags = nFlags;
        desc.headerValue3 = nType;
        // Fixed values, the same for every description. The sync state checks compare with what
        // FillTreeSyncState makes of the loaded description, not with these numbers.
        desc.syncTime = 1700000000;
        desc.headerValue2 = 77;
        desc.stats.counts[1] = 12;
        CApiError error;
        ASSERT_TRUE(desc.Save(sFolder, error)) << error.m_sText;
    }
    CDirDesc Load(const std::string& sFolder)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. After a failure the caller gets the description as Load left it.
        EXPECT_TRUE(desc.Load(sFolder, error)) << error.m_sText;
        return desc;
    }
    void AddClient(int64_t nAccount, const char* pszAccountNum, int64_t nClient, const char* pszNumber)
    {
        // A customer row that conflicts with one already there is skipped, so the helper can be
        // called again for another client of the same account.
        Exec("INSERT INTO customer (account_id, account_num) VALUES (" + std::to_string(nAccount) + ", '" +
             pszAccountNum + "') ON CONFLICT DO NOTHING");
        // The client belongs to its customer by account number, not by account id, which is also
        // how the customer list joins the two tables.
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + std::to_string(nClient) + ", '" +
             pszAccountNum + "', '" + pszNumber + "')");
    }
};

}  // namespace

TEST_F(OperTreePg, TheCustomerListEqualsPsqlsRowsForEveryOrderCode)
{
    // Two companies are called "Alpha", so an order by company alone has ties. Customer 103 gets
    // no client. Status 65541 is 65536 + 5 and tests that only the low 16 bits are shown.
    Exec("INSERT INTO customer (account_id, account_num, company_name, status, flag) VALUES "
         "(101, 'A100', 'Zeta', 3, 2), (102, 'A200', 'Alpha', 65541, 0), (103, 'A050', 'Alpha', 1, 1), "
         "(104, 'A300', 'Mid', 0, 0)");
    // The clients of A100 and A300 are inserted against the order of their numbers, so a list that
    // merely followed the ids would fail the orders that sort by client number.
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, status, flags, type) VALUES "
         "(201, 'A100', 'C-2', 'second', 1, 4, 3), (202, 'A100', 'C-1', 'first', 2, 0, 1), "
         "(203, 'A200', 'B-9', '', 0, 1, 0), (204, 'A300', 'Z-1', 'locked', 0, 16, 2), "
         "(205, 'A300', 'A-0', 'a0', 5, 0, 0)");
    // In force: the account lock of 104 and the client lock of 204; the
    // superseded and unlocked rows count for nothing.
    Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (104, NULL, 1), (104, NULL, 3), "
         "(102, 203, 0), (104, 204, 1), (101, NULL, 0)");
    // The expected row worked out by SQL: the status keeps its low 16 bits, the customer's flag is
    // shifted above them, and an account lock adds bit 23 (8388608). A client lock adds 128 to the
    // client's flags. An account lock is a row without box_id, and only state 1 counts. COALESCE
    // turns the missing client of a customer into zeros and empty texts.
    const std::string sFields =
        "SELECT c.account_id, (c.status & 65535) | (c.flag << 16) | CASE WHEN EXISTS (SELECT 1 FROM delete_lock d "
        "WHERE d.account_id = c.account_id AND d.box_id IS NULL AND d.state = 1) THEN 8388608 ELSE 0 END, "
        "COALESCE(b.status, 0), COALESCE(b.flags, 0) | CASE WHEN EXISTS (SELECT 1 FROM delete_lock d WHERE "
        "d.box_id = b.box_id AND d.state = 1) THEN 128 ELSE 0 END, c.company_name, COALESCE(b.qvbox_snum, ''), "
        "c.account_num, COALESCE(b.description, ''), COALESCE(b.box_id, 0), COALESCE(b.type, 0) "
        "FROM customer c LEFT JOIN qvbox b ON c.account_num = b.account_num ";
    // Codes -1, 2 and 9 have no order of their own and fall back to account number, then client
    // number. Code 0 is total although customer 103 has no client number, because only one row
    // lacks it.
    const struct {
        int nOrder;
        const char* pszOrder;
        bool bTotal;  // the order's keys decide every pair of rows
    } kCases[] = {
        {0, "b.qvbox_snum", true},
        {1, "c.company_name", false},
        {5, "c.company_name, b.qvbox_snum", true},
        {6, "c.account_num", false},
        {-1, "c.account_num, b.qvbox_snum", true},
        {2, "c.account_num, b.qvbox_snum", true},
        {9, "c.account_num, b.qvbox_snum", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nOrder);
        QvTree_Response_Msg response;
        // Left-over values in the header, so that the checks after the call prove that the listing
        // resets it.
        response.m_Header.m_nValue = 5;
        response.m_Header.m_sText = "old";
        ListTreeCustomers(response, c.nOrder);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nValue, 0);
        EXPECT_EQ(response.m_Header.m_sText, "");
        std::string sRows;
        for (const QvTreeList& row : response.m_Items)
            sRows += CustomerRow(row);
        const std::string sExpected = Rows(sFields + "ORDER BY " + c.pszOrder, 10);
        if (c.bTotal) {
            EXPECT_EQ(sRows, sExpected);
            continue;
        }
        // Rows that tie on the keys come in any order: the same rows, and
        // the keys in psql's order.
        std::vector<std::string> got = Lines(sRows), expected = Lines(sExpected);
        // Only the orders with a single key, 1 and 6, get here, so one column is selected and the
        // lambda picks the company or the account number to match. PostgreSQL sorts the
        // expectation, so its collation decides the order of the keys.
        EXPECT_EQ(Rows("SELECT " + std::string(c.pszOrder) + " FROM customer c LEFT JOIN qvbox b ON "
                       "c.account_num = b.account_num ORDER BY " + c.pszOrder, 1),
                  [&] {
                      std::string sKeys;
                      for (const QvTreeList& row : response.m_Items)
                          sKeys += (c.nOrder == 1 ? row.m_sCompany : row.m_sAccountNum) + "\n";
                      return sKeys;
                  }());
        // Sorting both sides removes the order of tied rows but keeps duplicates, so a row listed
        // twice or missing is still noticed.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
    // The fixture's cases themselves: a customer without clients once, with
    // empty client fields; the account lock's bit in each of its rows; the
    // client lock's flag.
    QvTree_Response_Msg response = AskKind(kQvTreeListCustomers);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    // Five clients give a row each and customer 103, who has none, gives the sixth. They come by
    // account number, then client number: A050, A100 twice, A200, A300 twice.
    ASSERT_EQ(response.m_Items.size(), 6u);
    // 65537 is status 1 plus flag 1 shifted by 16 bits.
    EXPECT_EQ(CustomerRow(response.m_Items[0]), "103|65537|0|0|Alpha||A050||0|0\n");
    // Status 65541 is shown as 5. The lock row of client 203 has state 0, so its flags stay 1.
    EXPECT_EQ(CustomerRow(response.m_Items[3]), "102|5|0|1|Alpha|B-9|A200||203|0\n");
    EXPECT_EQ(CustomerRow(response.m_Items[4]), "104|8388608|5|0|Mid|A-0|A300|a0|205|0\n");
    // 144 is the client's own flag 16 plus 128 for its lock. The row also carries the account
    // lock's bit, as does the row of client 205.
    EXPECT_EQ(CustomerRow(response.m_Items[5]), "104|8388608|0|144|Mid|Z-1|A300|locked|204|2\n");
}

TEST_F(OperTreePg, BackupSetsAreListedFromTheirDescriptionsAndAParenthesisedNameIsConverted)
{
    // The listing is asked for by client number, so this row is what leads from "CL-21" to the
    // folders of account 11 and client 21.
    AddClient(11, "ACC11", 21, "CL-21");
    const std::string sPlain = Folder(11, 21, 1);
    Describe(sPlain, "\\\\PC1\\Users\\Docs", 0x45, 0x3007);
    const std::string sParen = Folder(11, 21, 2);
    Describe(sParen, "Docs(PC2)");
    Folder(11, 21, 3);  // no description
    const std::string sBusy = Folder(11, 21, 4);
    Describe(sBusy, "Mail(PC3)");
    // Set 4 is in use: its name is shown converted and left as it is.
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError lockError;
    // Taken before the listing and held until the stored name has been checked. Without the lock,
    // set 4 would be rewritten as set 2 is.
    ASSERT_TRUE(GetQvDirector().LockBackupSet(11, 21, 4, kLockModeReadWrite, 10, "TEST", pLock, lockError))
        << lockError.m_sText;

    QvTree_Response_Msg response = AskKind(kQvTreeListBackupSets, "CL-21");
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 4u);
    // Set rows carry the set's number in m_nClientID. Indexing by it makes the order of the
    // listing irrelevant. Slot 0 stays unused, and at() throws on a number above 4. Four rows that
    // fill slots 1 to 4 also exclude a duplicate.
    std::vector<const QvTreeList*> rows(5, nullptr);
    for (const QvTreeList& row : response.m_Items)
        rows.at(static_cast<size_t>(row.m_nClientID)) = &row;
    for (int64_t nSet = 1; nSet <= 4; ++nSet) {
        ASSERT_NE(rows[nSet], nullptr) << nSet;
        EXPECT_EQ(rows[nSet]->m_sDescription, "11\\21\\" + std::to_string(nSet));
    }
    // Set rows reuse the customer fields: m_nAccountID holds the description's flags and
    // m_nCustomerStatus its type. Of the type 0x3007 the 0x3000 bits are not shown.
    EXPECT_EQ(rows[1]->m_nAccountID, 0x45);
    EXPECT_EQ(rows[1]->m_nCustomerStatus, 0x0007);
    EXPECT_EQ(rows[1]->m_sCompany + "|" + rows[1]->m_sBoxSnum + "|" + rows[1]->m_sAccountNum, "PC1|Users|Docs");
    // Fatal on purpose: the comparison below reads 108 bytes. It gives that length explicitly
    // because the state is binary and may contain zero bytes.
    ASSERT_EQ(rows[1]->m_nField11Length, 108);
    QvTreeList expectedState;
    FillTreeSyncState(Load(sPlain), expectedState);
    EXPECT_EQ(std::string(rows[1]->m_Field11, 108), std::string(expectedState.m_Field11, 108));

    // A name of the form "Docs(PC2)" has no middle part, so that column is empty. Listing the set
    // also rewrites the stored name with a backslash.
    EXPECT_EQ(rows[2]->m_sCompany + "|" + rows[2]->m_sBoxSnum + "|" + rows[2]->m_sAccountNum, "Docs||PC2");
    EXPECT_EQ(Load(sParen).text1, "Docs\\PC2");

    const std::string sUnknown = Text("STATUS_UNKNOWN");
    // A set without a description is still listed, with its number as the name, the unknown text
    // in the other two columns and no sync state.
    EXPECT_EQ(rows[3]->m_sCompany + "|" + rows[3]->m_sBoxSnum + "|" + rows[3]->m_sAccountNum,
              "3|" + sUnknown + "|" + sUnknown);
    EXPECT_EQ(rows[3]->m_nField11Length, 0);

    EXPECT_EQ(rows[4]->m_sCompany + "|" + rows[4]->m_sAccountNum, "Mail|PC3");
    EXPECT_EQ(Load(sBusy).text1, "Mail(PC3)");
    pLock.reset();

    // An unknown client number: the key with the number, no rows.
    response = AskKind(kQvTreeListBackupSets, "NO-SUCH");
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_GET_QVBOX_INFO"));
    EXPECT_NE(response.m_Error.m_sText.find("NO-SUCH"), std::string::npos) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Items.size(), 0u);
}

TEST_F(OperTreePg, SetItemsAreListedTwoLevelsDeepWithTheSetsFileFlag)
{
    // Item 1 "System State on", with directories 5 (described) and 6 (not:
    // left out); item 2 without a description; a stored file whose header
    // says case-sensitive names.
    Describe(Folder(11, 21, 1, 1), "PC1", 0, 8);
    // The listing drops the leading computer name, so this directory appears as
    // "Windows\System32".
    Describe(Folder(11, 21, 1, 1, 5), "PC1\\Windows\\System32");
    Folder(11, 21, 1, 1, 6);
    Folder(11, 21, 1, 2);
    std::string sFile;
    // The stored file lies in directory 5 of item 1, but its header decides the flag for the whole
    // set: item 2, which has no files, shows flag 1 as well.
    g_sPathManager.GetSetPath(sFile, 11, 21, 1, 1, 5, 9, 1);
    extendfs::CDataHeader header = NoCipherHeader();
    header.fileFlags = extendfs::kFileFlagCaseSensitive;
    WriteFileBytes(Path("loc1/" + sFile), StoredFileOf(header, "a.txt"));

    QvTree_Response_Msg response = AskKind(kQvTreeListSetItems, "11/21/1");
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    // Each row becomes one text "item/directory kind level flag: name", with directory 0 for the
    // item itself. The texts are sorted so that the order of the listing does not matter.
    std::vector<std::string> rows;
    for (const QvTreeList& row : response.m_Items)
        rows.push_back(std::to_string(row.m_nAccountID) + "/" + std::to_string(row.m_nClientID) + " kind " +
                       std::to_string(row.m_nCustomerStatus) + " level " + std::to_string(row.m_nClientStatus) +
                       " flag " + std::to_string(row.m_nClientType) + ": " + row.m_sCompany);
    std::sort(rows.begin(), rows.end());
    // The 2 is the id of the item without a description, which the text names.
    const std::string sUnknown = CTranslatedLocalizedString("QVERR_UNKNOWN_FILENAME", CFormattableData(2)).m_sText;
    EXPECT_EQ(rows, (std::vector<std::string>{"1/0 kind 8 level 0 flag 1: System State on PC1",
                                              "1/5 kind 0 level 1 flag 1: Windows\\System32",
                                              "2/0 kind -1 level 0 flag 1: " + sUnknown}));

    // The file flag of a set without files, or of a text without three ids,
    // is yes; of a file without the flag no.
    header.fileFlags = 0;
    // Overwrites the same file with the flag cleared, so the header is the only thing that changes
    // between the two readings.
    WriteFileBytes(Path("loc1/" + sFile), StoredFileOf(header, "a.txt"));
    EXPECT_FALSE(ReadSetFileFlag("11/21/1"));
    EXPECT_TRUE(ReadSetFileFlag("11/21/2"));
    EXPECT_TRUE(ReadSetFileFlag("11/21"));
    EXPECT_TRUE(ReadSetFileFlag("11/0/1"));

    // Texts that name no set: the rest that could not be read, or nothing
    // of a text past the limit.
    const struct {
        // The error text quotes the unread rest in parentheses: "11/21" gives "(21)", while a text
        // with a negative, zero or non-numeric id is quoted whole. A null rest means that the
        // quote is not checked.
        std::string sText;
        const char* pszRest;
    } kBad[] = {{"11", "11"},
                {"11/21", "21"},
                {"", ""},
                {"-1/21/1", "-1/21/1"},
                {"11/0/1", "11/0/1"},
                {"11/21/x", "11/21/x"},
                {"11/21/" + std::string(1100, '1'), nullptr}};
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.sText.substr(0, 20));
        response = AskKind(kQvTreeListSetItems, c.sText);
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_PARSE_PATH"));
        EXPECT_EQ(response.m_Items.size(), 0u);
        if (c.pszRest != nullptr && *c.pszRest != '\0') {
            EXPECT_NE(response.m_Error.m_sText.find(std::string("(") + c.pszRest + ")"), std::string::npos)
                << response.m_Error.m_sText;
        }
    }
}

TEST_F(OperTreePg, TheScanFlagIsBitSixteenAndAMissingClientIsNamed)
{
    // 65536 is bit 16 alone, and 196609 is bits 0, 16 and 17. Value 1 of client 302 shows that a
    // nonzero flag without bit 16 counts as no.
    Exec("INSERT INTO qvbox (box_id, scan_flag) VALUES (301, 65536), (302, 1), (303, 196609), (304, 0)");
    const struct {
        int64_t nClient;
        int32_t nValue;
    } kCases[] = {{301, 1}, {302, 0}, {303, 1}, {304, 0}};
    for (const auto& c : kCases) {
        QvTree_Response_Msg response = Ask(1, [&](QvTree_Request_Msg& r) {
            r.m_Header.m_nCommand = kQvTreeScanFlag;
            r.m_Header.m_nBoxId = c.nClient;
        });
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Header.m_nValue, c.nValue) << c.nClient;
    }
    QvTree_Response_Msg response = Ask(1, [&](QvTree_Request_Msg& r) {
        r.m_Header.m_nCommand = kQvTreeScanFlag;
        r.m_Header.m_nBoxId = 399;
    });
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_GET_QVBOX_INFO"));
    EXPECT_NE(response.m_Error.m_sText.find("399"), std::string::npos) << response.m_Error.m_sText;
}

TEST_F(OperTreePg, TheLockTestTakesTheAdministrationsLockAndGivesItBack)
{
    AddClient(11, "ACC11", 21, "CL-21");
    // Sends one lock test as the administrator and returns only the error. Set 0 asks about the
    // client as a whole.
    auto test = [&](int64_t nClient, int64_t nSet) {
        return Ask(1, [&](QvTree_Request_Msg& r) {
            r.m_Header.m_nCommand = kQvTreeLockTest;
            r.m_Header.m_nAccountID = 11;
            r.m_Header.m_nBoxId = nClient;
            r.m_Header.m_nSetId = nSet;
        }).m_Error;
    };
    EXPECT_EQ(test(21, 0).m_nNumber, 0) << test(21, 0).m_sText;
    EXPECT_EQ(test(99, 0).m_nNumber, KeyNumber("QVERR_FAILED_TO_GET_QVBOX_INFO"));
    // Given back: another holder gets the client's lock, and while it holds
    // it the test is refused.
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError error;
    // Set id -1 takes the lock for the whole client, so it collides with the lock test. It could
    // not be had if the test above had kept its own.
    ASSERT_TRUE(GetQvDirector().LockBackupSet(11, 21, -1, kLockModeReadWrite, 10, "TEST", pLock, error))
        << error.m_sText;
    EXPECT_NE(test(21, 0).m_nNumber, 0);
    pLock.reset();
    EXPECT_EQ(test(21, 0).m_nNumber, 0);
}

TEST_F(OperTreePg, TheDescriptionFlagTurnsMarkedSetsAndTellsTheConsoles)
{
    // The listener is attached to the local director's class, so the case cannot run against
    // another kind of director.
    auto* pDirector = dynamic_cast<CLocalQvDirector*>(&GetQvDirector());
    ASSERT_NE(pDirector, nullptr);
    auto pRecorder = std::make_shared<CRefreshRecorder>();
    pDirector->AttachOperatorListener(pRecorder);
    // Bit 0x40 is the mark: it is cleared and 0x04 is set, with other bits kept, so 0x41 becomes
    // 0x05 and 0x44 becomes 0x04. Without the mark nothing is written and no notice goes out. The
    // data operator is refused even for a marked set.
    const struct {
        int64_t nSet;
        uint64_t nBefore;
        uint64_t nAfter;
        int32_t nRoles;
        const char* pszKey;
        bool bNotice;
    } kCases[] = {
        {1, 0x41, 0x05, kAdmin, nullptr, true},
        {2, 0x44, 0x04, kAdmin, nullptr, true},
        {3, 0x04, 0x04, kAdmin, nullptr, false},
        {4, 0x00, 0x00, kAdmin, nullptr, false},
        {5, 0x40, 0x40, kData, "QVERR_USER_NOT_ALLOWED_OPERATION", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nSet);
        const std::string sFolder = Folder(11, 21, c.nSet);
        Describe(sFolder, "Set", c.nBefore);
        // The raw bytes are kept because equal flags alone would not show whether the description
        // had been saved again.
        const std::string sBefore = ReadFileText(Path("loc1/" + sFolder + "_dirdesc"));
        pRecorder->m_Notices.clear();
        // Kind 12 names the client in the first id, the account in the
        // second.
        QvTree_Response_Msg response = Ask(
            1,
            [&](QvTree_Request_Msg& r) {
                r.m_Header.m_nCommand = kQvTreeDescriptionFlag;
                r.m_Header.m_nAccountID = 21;
                r.m_Header.m_nBoxId = 11;
                r.m_Header.m_nSetId = c.nSet;
            },
            c.nRoles);
        EXPECT_EQ(response.m_Error.m_nNumber, c.pszKey ? KeyNumber(c.pszKey) : 0) << response.m_Error.m_sText;
        EXPECT_EQ(Load(sFolder).flags, c.nAfter);
        if (c.nBefore == c.nAfter) {
            EXPECT_EQ(ReadFileText(Path("loc1/" + sFolder + "_dirdesc")), sBefore) << "rewritten";
        }
        // The notice has kind 9 with the account first and then the client, although the request
        // named them the other way round.
        EXPECT_EQ(pRecorder->m_Notices,
                  c.bNotice ? std::vector<std::string>{"9/11/21"} : std::vector<std::string>{});
    }
    // The director outlives this case, so the recorder is detached before it goes out of scope.
    pDirector->DetachOperatorListener(pRecorder.get());
}

TEST_F(OperTreePg, TheReplicationCheckAndTheAdministrationRunAreTheAdministrators)
{
    // With the recorders in place the director only notes what it was asked for, and no
    // replication is started.
    SetReplicationSetChecks({&RecordClientCheck, &RecordSetCheck});
    g_Checks.clear();
    // Only the word "true", in upper or lower case, makes a check urgent; "yes" and "True " with a
    // trailing blank do not. Set 0 asks for the whole client by its number, any other set for that
    // set by its ids.
    const struct {
        const char* pszText;
        int64_t nSet;
        const char* pszCheck;
    } kCases[] = {
        {"True", 0, "client CL-21 urgent"}, {"tRUE", 7, "set 11/21/7 urgent"}, {"", 0, "client CL-21"},
        {"yes", 7, "set 11/21/7"},          {"True ", 0, "client CL-21"},
    };
    for (const auto& c : kCases) {
        QvTree_Response_Msg response = Ask(1, [&](QvTree_Request_Msg& r) {
            r.m_Header.m_nCommand = kQvTreeReplicationCheck;
            r.m_Header.m_sText = c.pszText;
            // Kind 11 names the client in the first id, the account in the
            // second.
            r.m_Header.m_nAccountID = 21;
            r.m_Header.m_nBoxId = 11;
            std::snprintf(r.m_Header.m_szBoxNumber, sizeof(r.m_Header.m_szBoxNumber), "CL-21");
            r.m_Header.m_nSetId = c.nSet;
        });
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    }
    std::vector<std::string> expected;
    for (const auto& c : kCases)
        expected.push_back(c.pszCheck);
    // Comparing the complete list also proves that each request led to exactly one check, in the
    // order sent.
    EXPECT_EQ(g_Checks, expected);

    // The data operator and a log viewer are refused kinds 8, 11 and 12
    // before anything happens; kind 13 reads for everyone.
    AddClient(11, "ACC11", 21, "CL-21");
    // Emptied here so that the check after the loops covers the refused requests alone.
    g_Checks.clear();
    for (const int32_t nRoles : {kData, COperatorServerManager::kRoleViewLogs}) {
        for (const int32_t nKind : {kQvTreeStartAdministration, kQvTreeReplicationCheck, kQvTreeDescriptionFlag}) {
            QvTree_Response_Msg response = Ask(
                1,
                [&](QvTree_Request_Msg& r) {
                    r.m_Header.m_nCommand = nKind;
                    r.m_Header.m_nAccountID = 11;
                    r.m_Header.m_nBoxId = 21;
                },
                nRoles);
            EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_USER_NOT_ALLOWED_OPERATION")) << nKind;
        }
        QvTree_Response_Msg response = Ask(
            1,
            [&](QvTree_Request_Msg& r) {
                r.m_Header.m_nCommand = kQvTreeLockTest;
                r.m_Header.m_nAccountID = 11;
                r.m_Header.m_nBoxId = 21;
            },
            nRoles);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    }
    EXPECT_TRUE(g_Checks.empty());
    // The checks are held outside the fixture, so they are taken out again; otherwise later cases
    // would still reach the recorders.
    SetReplicationSetChecks({});
}

TEST_F(OperTreePg, KindsAndOperationsOutsideTheTreeAnswerAsTheyShould)
{
    // A kind without work under operation 1 is no error: the answer is empty with value 0. This
    // differs from an operation that does not fit, which is refused below.
    for (const int32_t nKind : {1, 3, 4, 5, 6, 14, 99, -1}) {
        QvTree_Response_Msg response = AskKind(nKind, "x");
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << nKind << ": " << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Items.size(), 0u);
        EXPECT_EQ(response.m_Header.m_nValue, 0);
    }
    QvTree_Response_Msg response = AskKind(kQvTreeSharedAttached);
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("RODOZIRIZ_DISABLED_FEATURE_ERR"));
    EXPECT_NE(response.m_Error.m_sText.find("Shared/Attached"), std::string::npos) << response.m_Error.m_sText;
    // Operation 3 has parts in the table but nothing to do; 4 only for kind
    // 0.
    for (const std::pair<int, int32_t>& c : std::vector<std::pair<int, int32_t>>{{3, 0}, {4, 2}, {4, 8}, {0, 0}}) {
        response = Ask(c.first, [&](QvTree_Request_Msg& r) { r.m_Header.m_nCommand = c.second; });
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION")) << c.first << "/" << c.second;
    }
}

TEST_F(OperTreePg, DirectoryEntriesGiveTheirSyncStatesUntilTheFirstMiss)
{
    Describe(Folder(11, 21, 1), "Set");
    const std::string sApp = Folder(11, 21, 1, 3);
    Describe(sApp, "C:", 0, 0);
    Describe(Folder(11, 21, 1, 3, 8), "C:\\Data");
    QvTreeList expected;
    // Made from the description of item 3 itself, which is what a request without rows must
    // return.
    FillTreeSyncState(Load(sApp), expected);

    // No rows: the directory itself.
    QvTree_Response_Msg response = Ask(2, [&](QvTree_Request_Msg& r) { r.m_Header.m_sText = "11/21/1/3"; });
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    EXPECT_EQ(std::string(response.m_Items[0].m_Field11, 108), std::string(expected.m_Field11, 108));
    EXPECT_EQ(response.m_Items[0].m_sCompany, "");

    // Rows 8, 4 (none), 8: the first, then the miss ends it.  A fifth part
    // of the text is not read.
    response = Ask(2, [&](QvTree_Request_Msg& r) {
        // The text names account, client, set and item; the directories come from the rows. The
        // command 55 has no effect on operation 2.
        r.m_Header.m_sText = "11/21/1/3/9";
        r.m_Header.m_nCommand = 55;
        for (const int64_t nId : {8, 4, 8})
            r.m_Items.emplace_back().m_nClientID = nId;
    });
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    // Directory 8 is answered, the missing 4 stops the run, and the second 8 is not reached. The
    // miss is not reported as an error, so a caller can only tell it from the number of rows.
    EXPECT_EQ(response.m_Items.size(), 1u);
    EXPECT_EQ(response.m_Header.m_nValue, 0);

    // Ids of 0 name no set: nothing looked up.
    response = Ask(2, [&](QvTree_Request_Msg& r) { r.m_Header.m_sText = "0/21/1/3"; });
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Items.size(), 0u);

    // The text is 1028 characters long, which is past the limit, so it is refused instead of being
    // cut.
    response = Ask(2, [&](QvTree_Request_Msg& r) { r.m_Header.m_sText = "11/21/1/" + std::string(1020, '3'); });
    EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_PARSE_PATH"));
    EXPECT_EQ(response.m_Items.size(), 0u);
}

TEST_F(OperTreePg, AStoredFilePathGivesTheFilesDirectoryAndSetNames)
{
    Describe(Folder(11, 21, 1), "Docs", 0, 0, "PC1");
    Describe(Folder(11, 21, 1, 3), "C:");
    Describe(Folder(11, 21, 1, 3, 8), "C:\\Data");
    std::string sFile;
    // File 9 with the last number 2 is what the request below writes as "9.2".
    g_sPathManager.GetSetPath(sFile, 11, 21, 1, 3, 8, 9, 2);
    WriteFileBytes(Path("loc1/" + sFile), StoredFileOf(NoCipherHeader(4321), "report.txt"));

    QvTree_Response_Msg response = Ask(4, [&](QvTree_Request_Msg& r) { r.m_Header.m_sText = "11/21/1/3/8/9.2"; });
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 1u);
    // The directory's name comes from its description and the file's name from the stored file,
    // joined with a backslash.
    EXPECT_EQ(response.m_Items[0].m_sBoxSnum, "C:\\Data\\report.txt");
    EXPECT_EQ(response.m_Items[0].m_sCompany, "Docs/PC1");
    // The number given to the file's header comes back in m_nClientID, so in this answer the field
    // is not a client's id.
    EXPECT_EQ(response.m_Items[0].m_nClientID, 4321);

    // A file that is not stored: the stored-data error, no row.
    response = Ask(4, [&](QvTree_Request_Msg& r) { r.m_Header.m_sText = "11/21/1/3/8/10.2"; });
    // Only the presence of an error is checked: the path itself is readable, so the failure comes
    // from the storage and not from parsing.
    EXPECT_NE(response.m_Error.m_nNumber, 0);
    EXPECT_EQ(response.m_Items.size(), 0u);
    // Unreadable, outside a set, or past the limit.
    for (const std::string& sText : {std::string("no numbers"), std::string(""), std::string("11/21"),
                                     std::string("-11/21/1/3/8/9.2"), std::string("11/21/0/3/8/9.2"),
                                     std::string(1200, '1')}) {
        // The texts fail for different reasons, among them a negative account, a set id of 0 and
        // too few ids, yet they share one error key.
        response = Ask(4, [&](QvTree_Request_Msg& r) { r.m_Header.m_sText = sText; });
        EXPECT_EQ(response.m_Error.m_nNumber, KeyNumber("QVERR_FAILED_TO_PARSE_PATH")) << sText.substr(0, 20);
    }
}

}  // namespace opertree_pg
