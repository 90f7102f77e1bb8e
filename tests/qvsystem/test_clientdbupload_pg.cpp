// The upload of a client's own database end to end, through the server
// started as scripts/run.sh starts it: AdminFile with the client's sets
// (the reconciled list against the sets in storage, for a client of each
// platform group), then dumps of 0, 32800 and 32801 bytes and 50 MiB, each stored beside the
// client's sets as "<name>_<header time>" with the very bytes sent; a last part whose transmitted count is off abandons its file
// with both counts; names that are not one path component write nothing;
// the end of the upload keeps the newest two days of each name; what an
// upload stored, a Recovery on a later connection sends back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/backupclient/clientstream.h"
#include "common/backupclient/dbupload.h"
#include "common/backupclient/recoverysession.h"
#include "common/buildpaths.h"
#include "api/compression.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

using namespace backupclient;

class ClientDbUploadTest : public RoundTripFixture {
protected:
    void SetUp() override
    {
        RoundTripFixture::SetUp();
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
        m_Key.fill(0x3C);
    }
    void TearDown() override
    {
        m_Locations.Clear();
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    // The server's storage location installed in this process too, so that
    // the test lays out sets (folders, descriptions) where the server looks.
    void InstallLocation() { UseServerLocation(m_sRoot); }
    // The set's folder, with a description when pDesc is given.
    void MakeSet(int64_t nSetId, const CDirDesc* pDesc = nullptr)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kRoundTripAccount, kRoundTripBox, nSetId);
        std::filesystem::create_directories(m_sRoot + "/" + sPath);
        if (pDesc != nullptr) {
            CApiError error;
            ASSERT_TRUE(pDesc->Save(sPath, error)) << error.m_sText;
        }
    }
    // The client's sets in the order the storage walk yields them.
    static std::vector<int64_t> WalkOrder()
    {
        std::vector<int64_t> ids;
        CSimpleErrorHolder holder;
        auto pSets = g_sPathManager.NewDirectoryIterator(&holder, kRoundTripAccount, kRoundTripBox);
        int64_t nId = 0;
        while (pSets && pSets->Next(&nId, nullptr))
            ids.push_back(nId);
        return ids;
    }

    // The stored files below the run's storage whose name starts so.
    std::vector<std::filesystem::path> StoredNamed(const std::string& sPrefix)
    {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_sRun + "/backup", ec)) {
            const std::string sName = e.path().filename().string();
            // Deleted files wait in the location's trash as "<name>.DEL_<time>".
        if (e.is_regular_file() && sName.compare(0, sPrefix.size(), sPrefix) == 0 &&
            sName.find(".DEL_") == std::string::npos)
                found.push_back(e.path());
        }
        return found;
    }
    // A logged-in connection whose AdminFile started the upload.
    void StartUpload(CTestClient& client, CDbUpload& upload)
    {
        LogIn(client);
        ASSERT_FALSE(HasFatalFailure());
        const auto pAnswer = upload.AdminFile({}, 0);
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    }
    Bytes Dump(const std::string& sName, int64_t tTime, const Bytes& plain)
    {
        Bytes stream;
        std::string sWhy;
        EXPECT_TRUE(EncodeDump(sName, tTime, plain, m_Key, stream, sWhy)) << sWhy;
        return stream;
    }

    std::array<unsigned char, 32> m_Key{};
    std::string m_sRoot;
};

// The reconciled list through the server: the client's sets 5, 3 and 9
// against 3, 4, 7 and 8 in storage.  The stored sets come first in the
// walk's order: 3 the client's item marked, 4 built from its description,
// 7 (no description, no row) the placeholder of the client's platform
// group, 8 (no description) its backup_sets row; then 5 and 9 as sent.
// The rows follow storage and the size rows of inactive sets go.
TEST_F(ClientDbUploadTest, TheListCoversBothSidesWithEachPlatformGroupsPlaceholder)
{
    ASSERT_NO_FATAL_FAILURE(InstallLocation());
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.flags = 0x30;
    desc.headerValue3 = 0x10007;
    desc.trailerValues[0] = 11;
    desc.trailerValues[1] = -1;
    desc.trailerValues[2] = 33;
    desc.trailerValues[3] = 44;
    desc.trailerValues[4] = 55;
    desc.text1 = "OFFICE-PC\\Letters\\2024\\ann";
    desc.text2 = "second text";
    desc.text3 = "Net type";
    ASSERT_NO_FATAL_FAILURE(MakeSet(3));
    ASSERT_NO_FATAL_FAILURE(MakeSet(4, &desc));
    ASSERT_NO_FATAL_FAILURE(MakeSet(7));
    ASSERT_NO_FATAL_FAILURE(MakeSet(8));
    const std::string sBox = std::to_string(kRoundTripBox);
    ASSERT_TRUE(Sql("INSERT INTO backup_sets (box_id, req_id, active, set_name, set_type, lastbkup_time) VALUES (" +
                    sBox + ", 8, 0, 'HOST\\Photos\\eve', 65540, 200), (" + sBox + ", 9, 1, '', 0, 0)"));
    ASSERT_TRUE(Sql("INSERT INTO qvset_size (box_id, req_id) VALUES (" + sBox + ", 9)"));
    std::vector<int64_t> expected = WalkOrder();
    ASSERT_EQ(expected.size(), 4u);
    expected.insert(expected.end(), {5, 9});

    struct Case {
        int16_t nPlatform;
        const char* pszComputer;
        const char* pszSetName;
        const char* pszNetwork;   // of the sets without a readable description
    };
    const Case cases[] = {
        {1, "_RECOVER_PC_", "_RECOVER_SET_7_", "Microsoft Windows Network"},
        {3, "_RECOVER_FS_", "_RECOVER_PC_\\_RECOVER_SET_7_", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nPlatform);
        CTestClient client;
        LogIn(client, c.nPlatform);
        ASSERT_FALSE(HasFatalFailure());
        CDbUpload upload(client);
        std::vector<AdminFileList> items;
        for (int64_t nId : {5, 3, 9}) {
            AdminFileList& item = items.emplace_back();
            item.m_nBackupSetId = nId;
            item.m_nField1 = 100 + static_cast<int32_t>(nId);
            item.m_nTypeAndMarks = 0x5;
        }
        // Bit 0: the list alone, no upload follows.
        const auto pAnswer = upload.AdminFile(items, 1);
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
        EXPECT_EQ(pAnswer->m_Header.m_nRetryDelay, 0);
        std::vector<int64_t> ids;
        for (const AdminFileList& item : pAnswer->m_Items)
            ids.push_back(item.m_nBackupSetId);
        ASSERT_EQ(ids, expected);
        for (const AdminFileList& item : pAnswer->m_Items) {
            SCOPED_TRACE(item.m_nBackupSetId);
            switch (item.m_nBackupSetId) {
            case 4:
                EXPECT_EQ(item.m_nField1, -1);
                EXPECT_EQ(item.m_nTypeAndMarks, 0x7 | kAdminFileSetEnded);
                EXPECT_EQ(item.m_nOptionBits, 0x280);
                EXPECT_STREQ(item.m_szComputer, "OFFICE-PC");
                EXPECT_STREQ(item.m_szSetName, "Letters\\2024");
                EXPECT_STREQ(item.m_szUser, "ann");
                EXPECT_STREQ(item.m_szNetworkName, "Net type");
                EXPECT_EQ(item.m_sDescText, "second text");
                EXPECT_EQ(item.m_nDescValue1, 11);
                EXPECT_EQ(item.m_nDescValue3, 33);
                EXPECT_EQ(item.m_nDescValue4, 44);
                EXPECT_EQ(item.m_nDescValue5, 55);
                break;
            case 7:
            case 8:
                EXPECT_EQ(item.m_nField1, -1);
                EXPECT_STREQ(item.m_szNetworkName, c.pszNetwork);
                EXPECT_STREQ(item.m_szComputer, item.m_nBackupSetId == 7 ? c.pszComputer : "HOST");
                EXPECT_STREQ(item.m_szSetName, item.m_nBackupSetId == 7 ? c.pszSetName : "Photos");
                EXPECT_STREQ(item.m_szUser, item.m_nBackupSetId == 7 ? "_RECOVER_USER_" : "eve");
                EXPECT_EQ(item.m_nTypeAndMarks, item.m_nBackupSetId == 7 ? 0 : 4) << "the row's type, low 16 bits";
                break;
            default:
                EXPECT_EQ(item.m_nField1, 100 + item.m_nBackupSetId) << "the client's item is passed through";
                EXPECT_EQ(item.m_nTypeAndMarks, item.m_nBackupSetId == 3 ? 0x805 : 0x5);
            }
        }
        client.Connection().Close();
        ASSERT_TRUE(SessionsClosed());
    }
    EXPECT_EQ(Query("SELECT req_id, active FROM backup_sets WHERE box_id = " + sBox + " ORDER BY req_id"),
              "8|1\n9|0");
    EXPECT_EQ(Query("SELECT count(*) FROM qvset_size WHERE box_id = " + sBox + " AND req_id = 9"), "0");
    // The unreadable descriptions went to the event log.
    EXPECT_NE(Query("SELECT count(*) FROM event_log WHERE userid = '" + std::string(kRoundTripClient) + "'"), "0");
}

// The upload and the recovery meet at the stored dumps: each name uploaded
// twice, the older copy with other bytes, then a Recovery on a new
// connection gets every name's newest copy, deciphered byte for byte.
TEST_F(ClientDbUploadTest, RecoveryReturnsTheNewestUploadedCopyOfEachName)
{
    struct Case {
        const char* pszName;
        size_t nSize;
    };
    const Case cases[] = {{"empty.db", 0},          {"empty.cfg", 0},          {"block.db", 32800},
                          {"block.cfg", 32800},     {"block1.db", 32801},      {"block1.cfg", 32801},
                          {"large.db", 3u << 20},   {"large.cfg", (3u << 20) + 5}};
    const int64_t tNew = static_cast<int64_t>(time(nullptr)) - 60;
    const int64_t tOld = tNew - 3600;
    std::vector<Bytes> newest;
    {
        CTestClient client;
        CDbUpload upload(client);
        ASSERT_NO_FATAL_FAILURE(StartUpload(client, upload));
        unsigned nSeed = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pszName);
            const Bytes older = SeededBytes(c.nSize, ++nSeed);
            newest.push_back(SeededBytes(c.nSize, ++nSeed));
            // The newer copy goes first: the recovery picks by the stored
            // time, not by the order of arrival.
            const std::pair<int64_t, const Bytes*> copies[] = {{tNew, &newest.back()}, {tOld, &older}};
            for (const auto& [tTime, pPlain] : copies) {
                const auto pStored = upload.Upload(Dump(c.pszName, tTime, *pPlain), pPlain->size());
                ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
            }
            EXPECT_EQ(StoredNamed(std::string(c.pszName) + "_").size(), 2u);
        }
        EXPECT_EQ(upload.Complete(0)->m_Error.m_nNumber, 0);
        upload.End();
        ASSERT_TRUE(SessionsClosed());
    }

    CRecoverySession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.pszName);
    const auto pAnswer = session.Recover(names);
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    ASSERT_TRUE(session.WaitFilesEnded(names.size(), std::chrono::seconds(120)));
    const std::vector<SRecoveredFile> files = session.Files();
    ASSERT_EQ(files.size(), names.size());
    CClientCompressors codecs;
    for (size_t n = 0; n < files.size(); ++n) {
        SCOPED_TRACE(names[n]);
        const SRecoveredFile& file = files[n];
        EXPECT_EQ(file.sName, names[n]);
        ASSERT_TRUE(file.bComplete && !file.bError && !file.bOutOfOrder) << file.sError;
        Bytes plain;
        std::string sWhy;
        ASSERT_TRUE(DecodeClientStream(codecs, m_Key, file.bytes, plain, sWhy)) << sWhy;
        EXPECT_EQ(plain.size(), newest[n].size());
        EXPECT_TRUE(plain == newest[n]) << "not the newest copy as it was sent";
    }
    session.End();
    EXPECT_TRUE(SessionsClosed());
}

TEST_F(ClientDbUploadTest, DumpsAreStoredUnderNameAndTimeAndReadBackTheSame)
{
    // The list first: storage holds none of the client's sets, so its items
    // come back unchanged and its row turns inactive.
    ASSERT_TRUE(Sql("INSERT INTO backup_sets (box_id, req_id, active) VALUES (" + std::to_string(kRoundTripBox) +
                    ", 3, 1)"));
    CTestClient client;
    LogIn(client);
    ASSERT_FALSE(HasFatalFailure());
    CDbUpload upload(client);
    std::vector<AdminFileList> items(3);
    items[0].m_nBackupSetId = 5;
    items[1].m_nBackupSetId = 3;
    items[2].m_nBackupSetId = 9;
    const auto pAnswer = upload.AdminFile(items, 0);
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    ASSERT_EQ(pAnswer->m_Items.size(), 3u);
    EXPECT_EQ(pAnswer->m_Items[0].m_nBackupSetId, 3);
    EXPECT_EQ(pAnswer->m_Items[2].m_nBackupSetId, 9);
    EXPECT_EQ(pAnswer->m_Items[0].m_nTypeAndMarks & kAdminFileInStorage, 0);
    EXPECT_EQ(Query("SELECT active FROM backup_sets WHERE req_id = 3"), "0");

    const int64_t tTime = static_cast<int64_t>(time(nullptr)) - 60;
    struct Case {
        const char* pszName;
        size_t nSize;
    };
    const Case cases[] = {{"empty.db", 0}, {"block.db", 32800}, {"block1.db", 32801}, {"large.db", 50u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes plain = SeededBytes(c.nSize, static_cast<unsigned>(c.nSize));
        const Bytes stream = Dump(c.pszName, tTime, plain);
        const auto pStored = upload.Upload(stream, plain.size());
        ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText;
        const std::string sStored = std::string(c.pszName) + "_" + std::to_string(tTime);
        const auto found = StoredNamed(sStored);
        ASSERT_EQ(found.size(), 1u) << "stored as " << sStored;
        EXPECT_EQ(found[0].filename().string(), sStored);
        // The stored file is the stream as the client sent it (its header,
        // name, ACL and enciphered data), which the recovery sends back.
        const Bytes stored = ReadFileBytes(found[0].string());
        EXPECT_EQ(stored.size(), stream.size());
        EXPECT_TRUE(stored == stream) << "the stored dump differs from the one sent";
    }
    EXPECT_EQ(upload.Complete(0)->m_Error.m_nNumber, 0);
    upload.End();
    EXPECT_TRUE(SessionsClosed());
}

TEST_F(ClientDbUploadTest, MiscountedFilesAndNamesOutsideTheFolderWriteNothing)
{
    CTestClient client;
    CDbUpload upload(client);
    ASSERT_NO_FATAL_FAILURE(StartUpload(client, upload));
    const int64_t tTime = static_cast<int64_t>(time(nullptr)) - 60;
    const Bytes plain = SeededBytes(100000, 7);

    const Bytes stream = Dump("count.db", tTime, plain);
    const auto pOff = upload.Upload(stream, plain.size(), 1);
    EXPECT_EQ(pOff->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR"));
    // Both counts, whatever grouping the language gives the numbers.
    std::string sText;
    for (char ch : pOff->m_Error.m_sText)
        if (ch != ',' && ch != '.' && ch != ' ')
            sText += ch;
    const std::string sCounts = "(" + std::to_string(stream.size() + 1) + "!=" + std::to_string(stream.size()) + ")";
    EXPECT_NE(sText.find(sCounts), std::string::npos) << pOff->m_Error.m_sText;
    EXPECT_NE(pOff->m_Error.m_sText.find("<client_db_dmp>"), std::string::npos) << pOff->m_Error.m_sText;
    EXPECT_TRUE(StoredNamed("count.db").empty());

    for (const char* pszName : {"../x", "a/b"}) {
        SCOPED_TRACE(pszName);
        for (size_t nSize : {size_t{10}, size_t{100000}}) {
            const auto pRefused = upload.Upload(Dump(pszName, tTime, SeededBytes(nSize, 3)), nSize);
            EXPECT_EQ(pRefused->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_CLIENT_FILE_NAME"))
                << pRefused->m_Error.m_sText;
        }
    }
    EXPECT_TRUE(StoredNamed("x_").empty());
    EXPECT_TRUE(StoredNamed("b_").empty());

    // The upload goes on after the refusals.
    const auto pGood = upload.Upload(Dump("after.db", tTime, plain), plain.size());
    EXPECT_EQ(pGood->m_Error.m_nNumber, 0) << pGood->m_Error.m_sText;
    EXPECT_EQ(StoredNamed("after.db_").size(), 1u);
    upload.End();
    EXPECT_TRUE(SessionsClosed());
}

TEST_F(ClientDbUploadTest, TheEndOfAnUploadKeepsTheNewestTwoDaysOfEachName)
{
    CTestClient client;
    CDbUpload upload(client);
    ASSERT_NO_FATAL_FAILURE(StartUpload(client, upload));
    const int64_t tNow = static_cast<int64_t>(time(nullptr));
    const int64_t kDay = 86400;
    const Bytes plain = SeededBytes(5000, 11);
    for (const int64_t tTime : {tNow - 6 * kDay, tNow - 4 * kDay, tNow - kDay, tNow})
        ASSERT_EQ(upload.Upload(Dump("main.db", tTime, plain), plain.size())->m_Error.m_nNumber, 0);
    ASSERT_EQ(upload.Upload(Dump("side.db", tNow - 9 * kDay, plain), plain.size())->m_Error.m_nNumber, 0);
    EXPECT_EQ(StoredNamed("main.db_").size(), 4u);
    upload.End();
    ASSERT_TRUE(SessionsClosed());

    std::vector<std::string> names;
    for (const auto& path : StoredNamed("main.db_"))
        names.push_back(path.filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"main.db_" + std::to_string(tNow - kDay),
                                               "main.db_" + std::to_string(tNow)}));
    EXPECT_EQ(StoredNamed("side.db_").size(), 1u) << "a name with one day keeps it";
}

}  // namespace roundtrip_pg
