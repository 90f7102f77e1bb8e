// The client backup policy from consoles against the real qvsystem_dc: a
// long multi-byte text goes in pieces that end at character boundaries and
// come back whole, its cookie is the md5sum of the text, flags 0 removes the
// policy, account managers write and every operator reads.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/runprogram.h"
#include "ombrixapi/operator/schedulesetmessages.h"

namespace operbackuppolicytest {

class OperBackupPolicy : public COperatorServerTest {
protected:
    CApiError Set(COperatorConsole& console, int64_t nFlags, const std::vector<std::string>& pieces,
                  int64_t nBox = 21)
    {
        BackupPolicy_Request_Msg request;
        request.m_Header.m_nAccountId = 11;
        request.m_Header.m_nBoxId = nBox;
        request.m_Header.m_nFlags = nFlags;
        for (const std::string& sPiece : pieces)
            request.m_Items.emplace_back().m_sPolicyText = sPiece;
        BackupPolicy_Response_Msg response;
        return console.Call(request, response, 0);
    }
    CApiError Get(COperatorConsole& console, BackupPolicy_Response_Msg& response, int64_t nBox = 21,
                  int nOperation = 1)
    {
        BackupPolicy_Request_Msg request;
        request.m_Header.m_nAccountId = 11;
        request.m_Header.m_nBoxId = nBox;
        response.m_Items.clear();
        response.m_Error = CApiError();
        response.m_Header.m_nFlags = -1;
        return console.Call(request, response, nOperation);
    }
    static std::vector<std::string> Pieces(const BackupPolicy_Response_Msg& response)
    {
        std::vector<std::string> pieces;
        for (const BackupPolicyList& item : response.m_Items)
            pieces.push_back(item.m_sPolicyText);
        return pieces;
    }
    // The md5sum of the text, in hexadecimal.
    std::string Md5Sum(const std::string& sText)
    {
        const std::string sPath = Path("policy.txt");
        std::ofstream(sPath, std::ios::binary) << sText;
        std::string sOut;
        EXPECT_TRUE(RunProgram({"md5sum", sPath}, "", sOut));
        return sOut.substr(0, 32);
    }
    const std::string m_sRow =
        "SELECT flags, encode(cookie, 'hex'), length(policy_text) FROM client_backup_policy WHERE account_id = 11 "
        "AND box_id = 21";
};

TEST_F(OperBackupPolicy, AMultiByteTextRoundTripsInWholeCharacterPiecesWithTheMd5Cookie)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // A pair without a policy: flags 0, no items; removing it writes nothing.
    BackupPolicy_Response_Msg read;
    ASSERT_EQ(Get(viewer, read).m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Header.m_nFlags, 0);
    EXPECT_TRUE(read.m_Items.empty());
    ASSERT_EQ(Set(manager, 0, {}).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM client_backup_policy"), "0\n");

    // 2500 bytes whose three-byte characters lie across bytes 1024 and
    // 2048 (where a cut by bytes would fall), ending in two-byte ones.
    const std::string sEuro = "\xE2\x82\xAC";
    std::string sText = std::string(1022, 'a') + sEuro + std::string(1020, 'b') + sEuro;
    while (sText.size() < 2500)
        sText += "\xC3\xA4";
    ASSERT_EQ(sText.size(), 2500u);
    ASSERT_EQ(Set(manager, 5, {sText.substr(0, 1000), sText.substr(1000)}).m_nNumber, 0);
    const std::string sMd5 = Md5Sum(sText);
    size_t nCharacters = 0;
    for (const char c : sText)
        nCharacters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_EQ(Query(m_sRow), "5|" + sMd5 + "|" + std::to_string(nCharacters) + "\n");
    EXPECT_EQ(Query("SELECT octet_length(policy_text) FROM client_backup_policy"), "2500\n");

    ASSERT_EQ(Get(viewer, read).m_nNumber, 0) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Header.m_nFlags, 5);
    const std::vector<std::string> pieces = Pieces(read);
    std::vector<size_t> sizes;
    for (const std::string& sPiece : pieces)
        sizes.push_back(sPiece.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{1022, 1023, 455}));
    std::string sJoined;
    for (const std::string& sPiece : pieces) {
        EXPECT_LE(sPiece.size(), 1024u);
        ASSERT_FALSE(sPiece.empty());
        // No piece starts inside a character.
        EXPECT_NE(static_cast<unsigned char>(sPiece[0]) & 0xC0, 0x80);
        sJoined += sPiece;
    }
    EXPECT_EQ(sJoined, sText);
    // The pieces sent back store the same text and cookie.
    const std::string sStored = Query(m_sRow);
    ASSERT_EQ(Set(manager, 5, pieces).m_nNumber, 0);
    EXPECT_EQ(Query(m_sRow), sStored);
    EXPECT_EQ(Query("SELECT count(*) FROM client_backup_policy"), "1\n");

    // An ASCII text of 2500 bytes reads back as 1024, 1024 and 452.
    ASSERT_EQ(Set(manager, 6, {std::string(2500, 'p')}).m_nNumber, 0);
    ASSERT_EQ(Get(viewer, read).m_nNumber, 0);
    ASSERT_EQ(read.m_Items.size(), 3u);
    EXPECT_EQ(read.m_Items[0].m_sPolicyText.size(), 1024u);
    EXPECT_EQ(read.m_Items[1].m_sPolicyText.size(), 1024u);
    EXPECT_EQ(read.m_Items[2].m_sPolicyText.size(), 452u);

    // Items whose texts are all empty: an empty text with a NULL cookie, no
    // items read back.
    ASSERT_EQ(Set(manager, 7, {"", ""}).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT flags, cookie IS NULL, policy_text FROM client_backup_policy"), "7|t|\n");
    ASSERT_EQ(Get(viewer, read).m_nNumber, 0);
    EXPECT_EQ(read.m_Header.m_nFlags, 7);
    EXPECT_TRUE(read.m_Items.empty());

    // Another pair is its own row; flags 0 removes only the named pair.
    ASSERT_EQ(Set(manager, 1, {"other"}, 0).m_nNumber, 0);
    ASSERT_EQ(Set(manager, 0, {"ignored"}).m_nNumber, 0);
    EXPECT_EQ(Query("SELECT box_id, flags, policy_text FROM client_backup_policy"), "0|1|other\n");
    // No audit rows for any of it.
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");
}

TEST_F(OperBackupPolicy, OnlyAccountManagersWriteAndFailuresAreAnswered)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    EXPECT_TRUE(HasKey(Set(data, 3, {"x"}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Set(viewer, 3, {"x"}), "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_EQ(Query("SELECT count(*) FROM client_backup_policy"), "0\n");
    ASSERT_EQ(Set(root, 3, {"by root"}).m_nNumber, 0);
    BackupPolicy_Response_Msg read;
    ASSERT_EQ(Get(data, read).m_nNumber, 0);
    EXPECT_EQ(read.m_Header.m_nFlags, 3);
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_EQ(read.m_Items[0].m_sPolicyText, "by root");

    // A table that cannot be read or written: the database's error.
    Query("ALTER TABLE client_backup_policy RENAME COLUMN policy_text TO policy_away");
    const CApiError readFailure = Get(viewer, read);
    EXPECT_EQ(readFailure.m_nType, 0x304);
    EXPECT_NE(readFailure.m_nNumber, 0);
    EXPECT_EQ(Set(root, 4, {"y"}).m_nType, 0x304);
    Query("ALTER TABLE client_backup_policy RENAME COLUMN policy_away TO policy_text");
    EXPECT_EQ(Query("SELECT flags, policy_text FROM client_backup_policy"), "3|by root\n");
}

}  // namespace operbackuppolicytest
