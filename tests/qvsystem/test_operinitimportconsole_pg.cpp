// StartInitImport from consoles of the real server program, whose import
// root is a directory of the test: a seeded folder is listed with its sets'
// names and key kinds and the location it can be renamed into; a data
// operator's registration writes each set's "reg.qv" (0600) for the client
// with key kinds 0, 1 (the client's cookie) and 2 (a stored-secret key),
// and the files pass the client's check.  Every refusal (the viewer, a
// folder or a set folder outside the root, a 33-byte key, a key that does
// not decode, a missing set folder, set 0, an unknown operation) leaves every
// file below the import root and outside it as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/operatorservertest.h"
#include "common/seedwriter.h"
#include "common/storedsecret.h"
#include "extendfs/dirdesc.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "system/streams/cqvregno.h"

namespace operinitimportconsole_pg {

namespace fs = std::filesystem;

constexpr unsigned char kCookie[16] = {0xC0, 0x0C, 0x1E, 0x01, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
// Printable, so that a log holding it would show.
constexpr const char kSetKey[] = "SeedKey-0123456789abcdefghijklmn";  // 32 bytes

StartInitImportList Item(int64_t nSet, int32_t nKind, const std::string& sKey = "")
{
    StartInitImportList item;
    item.m_nSetNumber = nSet;
    item.m_nKeyKind = nKind;
    item.m_sKey = sKey;
    return item;
}

// A seeded set folder as a client leaves it: a registration of its own
// (written as the server writes one, for a client elsewhere) and the
// set's description.
void WriteSeededSet(const std::string& sFolder, const std::string& sName)
{
    fs::create_directories(sFolder);
    CQvRegNo reg;
    reg.SetClientNumber("ELSEWHERE");
    CApiError error;
    ASSERT_TRUE(reg.Save(sFolder.c_str(), error)) << error.m_sText;
    CDirDesc desc(nullptr);
    desc.text1 = sName;
    ASSERT_TRUE(desc.SaveToEncStream(sFolder, error, nullptr, 0)) << error.m_sText;
}

// The registration file's encryption type, read back as the import reads it.
int RegType(const std::string& sFolder)
{
    unsigned char buffer[CQvRegNo::kBufferSize];
    uint32_t nLength = sizeof buffer;
    CApiError error;
    EXPECT_TRUE(ReadRegFile(GetRegFilePath(sFolder.c_str()).c_str(), buffer, nLength, error)) << error.m_sText;
    EXPECT_GE(nLength, CQvRegNo::kHeaderSize);
    EXPECT_EQ(std::memcmp(buffer, "OMBRIX INITIAL", 14), 0);
    return buffer[16] | buffer[17] << 8;
}

class OperInitImportServer : public COperatorServerTest {
protected:
    CApiError Send(COperatorConsole& console, const std::string& sPath, int nOperation,
                   const std::vector<StartInitImportList>& items, StartInitImport_Response_Msg* pOut = nullptr)
    {
        StartInitImport_Request_Msg request;
        request.m_Header.m_sPath = sPath;
        request.m_Header.m_nAccountId = 11;
        request.m_Header.m_nBoxId = 21;
        std::strcpy(request.m_Header.m_szBoxNumber, "QV000021");
        for (const StartInitImportList& item : items)
            request.m_Items.push_back(item);
        StartInitImport_Response_Msg response;
        StartInitImport_Response_Msg& out = pOut != nullptr ? *pOut : response;
        return console.Call(request, out, nOperation);
    }
};

TEST_F(OperInitImportServer, SeedsAreListedRegisteredForTheClientAndEveryRefusalWritesNothing)
{
    m_sConfigLines = "Import Roots : " + Path("import") + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, enc_cookie) VALUES "
                        "(21, 'A011', 'QV000021', '\\xc00c1e0102030405060708090a0b0c0d')"));
    const std::string sSeed = Path("import/seed");
    for (int nSet : {3, 5, 7})
        WriteSeededSet(sSeed + "/" + std::to_string(nSet), "Set " + std::to_string(nSet));
    ASSERT_FALSE(HasFatalFailure());
    WriteFileBytes(sSeed + "/notes.txt", std::string("not a set"));
    fs::create_directories(sSeed + "/drafts");
    fs::create_directories(Path("outside/9"));
    fs::create_directories(Path("import/elsewhere"));
    fs::create_directory_symlink(Path("outside/9"), Path("import/elsewhere/9"));
    const std::string sLocation = Query("SELECT id FROM storage_locations "
                                        "WHERE ext_group_id = 0 OR ext_group_id IS NULL ORDER BY id LIMIT 1");
    ASSERT_FALSE(sLocation.empty());

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The listing of seeds without keys: the sets, and the location the
    // folder can be renamed into (on the same file system here).
    StartInitImport_Response_Msg listed;
    ASSERT_EQ(Send(data, sSeed, 0, {}, &listed).m_nNumber, 0) << listed.m_Error.m_sText;
    std::map<int64_t, std::string> names;
    for (const StartInitImportList& item : listed.m_Items) {
        EXPECT_EQ(item.m_nKeyKind, 0);
        names[item.m_nSetNumber] = item.m_sDescName;
    }
    EXPECT_EQ(names, (std::map<int64_t, std::string>{{3, "Set 3"}, {5, "Set 5"}, {7, "Set 7"}}));
    EXPECT_EQ(std::to_string(listed.m_Header.m_nSuggestedLocationId) + "\n", sLocation);

    // Refusals: each leaves the import root and the outside as they were.
    const std::string sStoredKey = InstallationStoredSecret(kSetKey);
    const std::string sLongKey = InstallationStoredSecret(std::string(33, 'k'));
    struct Refusal {
        const char* pszWhat;
        bool bViewer;
        std::string sPath;
        int nOperation;
        std::vector<StartInitImportList> items;
        const char* pszKey;  // null: any error
    };
    const Refusal refusals[] = {
        {"a viewer", true, sSeed, 2, {Item(3, 0)}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"a 33-byte key after a good one", false, sSeed, 2, {Item(3, 2, sStoredKey), Item(5, 2, sLongKey)},
         "QVERR_INVALID_DATA_LEN"},
        {"a 33-byte key, importing", false, sSeed, 1, {Item(5, 2, sLongKey)}, "QVERR_INVALID_DATA_LEN"},
        {"a key that does not decode", false, sSeed, 2, {Item(3, 0), Item(5, 2, "aes-256-cbc$00zz")}, nullptr},
        {"an empty key", false, sSeed, 2, {Item(3, 2, "")}, nullptr},
        {"a missing set folder", false, sSeed, 2, {Item(3, 1), Item(4, 1)}, "RODOZIRIZ_DIR_NOT_FOUND_ERR"},
        {"set 0", false, sSeed, 2, {Item(0, 0)}, "QVERR_INIT_IMPORT_SET_NUMBER_INVALID"},
        {"a folder outside the root", false, Path("outside"), 2, {Item(9, 0)}, "QVERR_PATH_OUTSIDE_ROOTS"},
        {"a set folder linked outside", false, Path("import/elsewhere"), 2, {Item(9, 0)},
         "QVERR_PATH_OUTSIDE_ROOTS"},
        {"listing a set folder linked outside", false, Path("import/elsewhere"), 0, {}, "QVERR_PATH_OUTSIDE_ROOTS"},
        // The operator table serves operations 0 to 2 only.
        {"an unknown operation", false, sSeed, 3, {Item(3, 0)}, "QVERR_OPER_GET_FAILED"},
    };
    const auto importBefore = ReadTree(Path("import"));
    const auto outsideBefore = ReadTree(Path("outside"));
    for (const Refusal& r : refusals) {
        StartInitImport_Response_Msg response;
        const CApiError error = Send(r.bViewer ? viewer : data, r.sPath, r.nOperation, r.items, &response);
        if (r.pszKey != nullptr)
            EXPECT_TRUE(HasKey(error, r.pszKey)) << r.pszWhat << ": " << error.m_sText;
        else
            EXPECT_NE(error.m_nNumber, 0) << r.pszWhat;
        EXPECT_EQ(error.m_sText.find(kSetKey), std::string::npos) << r.pszWhat;
        EXPECT_EQ(TreeChanges(importBefore, ReadTree(Path("import"))), "") << r.pszWhat;
        EXPECT_EQ(TreeChanges(outsideBefore, ReadTree(Path("outside"))), "") << r.pszWhat;
    }

    // The registration: one file per set, 0600, for this client, each key
    // kind as asked; the client's check of the same record passes.
    const CApiError registered = Send(data, sSeed, 2, {Item(3, 0), Item(5, 1), Item(7, 2, sStoredKey)});
    ASSERT_EQ(registered.m_nNumber, 0) << registered.m_sText;
    struct Written {
        int nSet;
        int nType;
        const unsigned char* pKey;
        size_t nKeyLength;
    };
    const Written written[] = {
        {3, 0, nullptr, 0},
        {5, 1, kCookie, sizeof kCookie},
        {7, 2, reinterpret_cast<const unsigned char*>(kSetKey), std::strlen(kSetKey)},
    };
    for (const Written& w : written) {
        const std::string sFolder = sSeed + "/" + std::to_string(w.nSet);
        EXPECT_EQ(RegType(sFolder), w.nType) << w.nSet;
        struct stat st {};
        ASSERT_EQ(stat(GetRegFilePath(sFolder.c_str()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << w.nSet;
        CQvRegNo client;
        client.SetClientNumber("QV000021");
        client.SetClientCookie(kCookie, sizeof kCookie);
        client.SetKey(static_cast<int16_t>(w.nType), w.pKey, w.nKeyLength);
        CApiError error;
        EXPECT_TRUE(client.Check(sFolder.c_str(), error)) << w.nSet << ": " << error.m_sText;
        if (w.nType != 0) {
            // Enciphered under that key: another key does not open it.
            const unsigned char other[16] = {1};
            client.SetKey(static_cast<int16_t>(w.nType), other, sizeof other);
            EXPECT_FALSE(client.Check(sFolder.c_str(), error)) << w.nSet;
        }
    }

    // Listed again: the kinds as registered, and no rename is offered.
    StartInitImport_Response_Msg relisted;
    ASSERT_EQ(Send(data, sSeed, 0, {}, &relisted).m_nNumber, 0) << relisted.m_Error.m_sText;
    std::map<int64_t, int32_t> kinds;
    for (const StartInitImportList& item : relisted.m_Items)
        kinds[item.m_nSetNumber] = item.m_nKeyKind;
    EXPECT_EQ(kinds, (std::map<int64_t, int32_t>{{3, 0}, {5, 1}, {7, 2}}));
    EXPECT_EQ(relisted.m_Header.m_nSuggestedLocationId, 0);

    // The import: registered again, then the activity is started.
    fs::remove(GetRegFilePath((sSeed + "/3").c_str()));
    const CApiError imported = Send(data, sSeed, 1, {Item(3, 0)});
    EXPECT_EQ(imported.m_nNumber, 0) << imported.m_sText;
    EXPECT_EQ(RegType(sSeed + "/3"), 0);

    // The key reached neither the server's log nor the event log.
    EXPECT_EQ(ReadFileText(ErrorFile()).find(kSetKey), std::string::npos);
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM event_log WHERE ev_text LIKE '%") + kSetKey + "%'"), "0\n");
}

// StartInitImport 1 on a generated seed: the real server imports it, each
// generation ends in storage with its bytes, and the set's row and
// description show a finished import.
TEST_F(OperInitImportServer, TheConsolesImportStoresTheSeed)
{
    m_sConfigLines = "Import Roots : " + Path("import") + "\n";
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    CServerDatabase& db = m_Install.Database();
    ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
    ASSERT_TRUE(db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021')"));
    const std::string sSeed = Path("import/seed");
    seedwriter::SeedSet set;
    set.nSet = 4;
    set.sName = "Seeded documents";
    set.generations = {{1, 3, 1, 1, "a small file", false, false}, {1, 3, 2, 1, std::string(90000, 'z'), false, true}};
    std::string sWhy;
    ASSERT_TRUE(seedwriter::Write(sSeed, set, sWhy)) << sWhy;
    const std::string sRoot = Query("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
    ASSERT_FALSE(sRoot.empty());
    std::string sLarge = sRoot.substr(0, sRoot.size() - 1);
    if (sLarge.back() != '/')
        sLarge += '/';
    sLarge += "data/1/11/21/4/1/1/3/2.1";

    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const CApiError imported = Send(data, sSeed, 1, {Item(4, 0)});
    ASSERT_EQ(imported.m_nNumber, 0) << imported.m_sText;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Query("SELECT count(*) FROM event_log WHERE error = 134100") == "0\n" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE error = 134100 AND type = 0"), "1\n");
    EXPECT_EQ(ReadFileText(sLarge), seedwriter::GenerationBytes(set.generations[1]));
    EXPECT_EQ(Query("SELECT set_name FROM backup_sets WHERE box_id = 21 AND req_id = 4"), "Seeded documents\n");
}

}  // namespace operinitimportconsole_pg
