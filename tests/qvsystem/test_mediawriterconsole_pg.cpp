// A media order written by the real server program: an operator's order
// (OperatorCD) of a stored set on the server's storage location, then the
// start of writing (RestoreCD) into a buffer below the media root.  The
// writer's disks are read back as a media restore reads them: every file
// of the set rejoined across the tiny disks equals the named stream of its
// stored file (header, UTF-16 name, data); the order ends in state 4 with
// its files, bytes, disks and price, the run's restore_log row, and the
// set's lock given back.  A second order of the same set writes only what
// its selection file names.  A server killed while it writes an order
// resumes it after its restart into the catalogue of an uninterrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/mediareader.h"
#include "common/operatorservertest.h"
#include "common/storedfile.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/mediaitemset.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/mediabackupreportmessages.h"
#include "ombrixapi/records/noderequestrecords.h"

namespace mediawriterconsole_pg {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 11;
constexpr int64_t kClient = 21;
constexpr int64_t kSet = 1;
constexpr int64_t kApp = 1;

// Deterministic contents.
std::string Fill(size_t nBytes, unsigned nSeed)
{
    std::string s(nBytes, '\0');
    uint32_t x = nSeed * 2246822519u + 3;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

struct StoredFile {
    int64_t nDir;
    int64_t nFile;
    int64_t nGeneration;
    std::string sBytes;  // the stored file: header, name, data
};

class MediaWriterServer : public COperatorServerTest {
protected:
    void Start()
    {
        fs::create_directories(Path("media"));
        m_sConfigLines = "Media Roots : " + Path("media") + "\n";
        StartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme')"));
        ASSERT_TRUE(Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV000021')"));
        // 1 MiB disks charged byte by byte: the set spans several.
        ASSERT_TRUE(Exec("INSERT INTO cdspecs (media, capacity, blocksize, unitprice, fixedprice) "
                         "VALUES ('TINY', 1, 1, 2.5, 4)"));
        m_sRoot = QueryText("SELECT path FROM storage_locations ORDER BY id LIMIT 1");
        while (!m_sRoot.empty() && m_sRoot.back() == '/')
            m_sRoot.pop_back();
        ASSERT_FALSE(m_sRoot.empty());
    }
    bool Exec(const std::string& sSQL) { return m_Install.Database().Exec(sSQL); }

    std::string Logical(int64_t nDir = 0, int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, nDir > 0 ? kApp : 0, nDir, nFile, nGeneration);
        return s;
    }
    void WriteDesc(const std::string& sLogical, const std::string& sName)
    {
        CDirDesc desc(nullptr);
        desc.text1 = sName;
        const std::vector<unsigned char> file = desc.BuildFile(3);
        fs::create_directories(m_sRoot + "/" + sLogical);
        WriteFileBytes(m_sRoot + "/" + sLogical + "/_dirdesc", std::string(file.begin(), file.end()));
    }
    void StoreSet()
    {
        WriteDesc(Logical(), "Docs");
        WriteDesc(Logical(20), "C:\\work");
        WriteDesc(Logical(40000), "C:\\work\\deep");
        const struct {
            int64_t nDir, nFile, nGeneration;
            size_t nBytes;
        } files[] = {{20, 1, 1, 400000}, {20, 2, 2, 900000}, {20, 3, 1, 0}, {40000, 4, 1, 1500000},
                     {40000, 5, 3, 1234}};
        for (const auto& f : files) {
            const std::string sData = Fill(f.nBytes, static_cast<unsigned>(f.nFile));
            StoredFile stored{f.nDir, f.nFile, f.nGeneration,
                              StoredHeaderBytes(23, 0, sData.size(), "file" + std::to_string(f.nFile) + ".bin") +
                                  sData};
            const std::string sPath = m_sRoot + "/" + Logical(f.nDir, f.nFile, f.nGeneration);
            fs::create_directories(fs::path(sPath).parent_path());
            WriteFileBytes(sPath, stored.sBytes);
            m_Files[f.nFile] = stored;
        }
    }
    // OperatorCD of the set; returns the new order's id once it is received.
    int64_t Order(COperatorConsole& console, int64_t nOptions)
    {
        OperatorCD_Request_Msg request;
        OperatorCDReq& h = request.m_Header;
        h.m_nAccountID = kAccount;
        h.m_nBoxId = kClient;
        h.m_nSetId = kSet;
        std::strcpy(h.m_szMedia, "TINY");
        h.m_nOptions = nOptions;
        std::strcpy(h.m_szMailing, "1 Main St");
        std::strcpy(h.m_szPerson, "Ann");
        std::strcpy(h.m_szTelephone, "555-0100");
        OperatorCD_Response_Msg response;
        EXPECT_EQ(console.Call(request, response, 0).m_nNumber, 0) << response.m_Error.m_sText;
        const std::string sId = QueryText("SELECT max(id) FROM cdrequests");
        EXPECT_TRUE(WaitUntil([&] { return QueryText("SELECT state FROM cdrequests WHERE id = " + sId) == "2"; },
                              kServerDeadline));
        return std::stoll(sId);
    }
    // RestoreCD's start of writing (nStartFlags 1: a resume).
    void StartWriting(COperatorConsole& console, int64_t nId, const std::string& sBuffer, int64_t nStartFlags = 0)
    {
        RestoreCD_Request_Msg request;
        request.m_Header.m_nRequestId = nId;
        request.m_Header.m_sBufferDir = sBuffer;
        request.m_Header.m_nReason = 3;
        request.m_Header.m_nOptions = nStartFlags;
        RestoreCD_Response_Msg response;
        EXPECT_EQ(console.Call(request, response, 4).m_nNumber, 0) << response.m_Error.m_sText;
    }
    // RestoreCD's start of writing of an order that was never stopped;
    // returns once the order left state 3.
    std::string Write(COperatorConsole& console, int64_t nId, const std::string& sBuffer)
    {
        StartWriting(console, nId, sBuffer);
        const std::string sState = "SELECT state FROM cdrequests WHERE id = " + std::to_string(nId);
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string s = QueryText(sState);
                return s == "4" || s == "6";
            },
            kServerDeadline));
        return QueryText(sState);
    }
    // The files a media restore finds on the order's disks, by file id.
    std::map<int64_t, std::string> ReadBack(const std::string& sRequestDir, size_t& nDisks)
    {
        mediareader::CMediaReader reader(sRequestDir, "");
        std::map<int64_t, std::string> out;
        EXPECT_TRUE(reader.Read()) << reader.Error();
        nDisks = reader.Disks().size();
        for (const mediareader::FileRow& row : reader.Files()) {
            std::string sContent;
            EXPECT_TRUE(reader.Rejoin(row, sContent)) << reader.Error();
            EXPECT_EQ(out.count(row.nFileId), 0u) << "file " << row.nFileId << " written twice";
            out[row.nFileId] = sContent;
        }
        return out;
    }

    std::string m_sRoot;
    std::map<int64_t, StoredFile> m_Files;
};

TEST_F(MediaWriterServer, AnOrderIsWrittenOntoSpanningDisksAndASelectionOrderTakesOnlyItsFiles)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    StoreSet();
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // The whole set.
    const int64_t nFirst = Order(data, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "1\n");
    ASSERT_EQ(Write(data, nFirst, Path("media/buf")), "4");
    size_t nDisks = 0;
    const std::map<int64_t, std::string> written =
        ReadBack(Path("media/buf/") + std::to_string(nFirst), nDisks);
    ASSERT_EQ(written.size(), m_Files.size());
    int64_t nBytes = 0;
    for (const auto& [nFile, stored] : m_Files) {
        const auto found = written.find(nFile);
        ASSERT_NE(found, written.end()) << nFile;
        EXPECT_TRUE(found->second == stored.sBytes) << "file " << nFile << ": " << found->second.size() << " bytes, "
                                                    << stored.sBytes.size() << " stored";
        nBytes += static_cast<int64_t>(stored.sBytes.size());
    }
    EXPECT_GE(nDisks, 3u);
    EXPECT_EQ(Query("SELECT numfiles, fbytes::bigint, disknums, price = 4 + 2.5 * disknums FROM cdrequests WHERE id = " +
                    std::to_string(nFirst)),
              std::to_string(m_Files.size()) + "|" + std::to_string(nBytes) + "|" + std::to_string(nDisks) + "|t\n");
    EXPECT_EQ(Query("SELECT rst_type, rst_size::bigint, box_id, req_id, reason FROM restore_log"),
              "1001|" + std::to_string(nBytes) + "|21|1|3\n");
    EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "0\n");
    EXPECT_FALSE(fs::exists(Path("media/buf/") + std::to_string(nFirst) + "/meta.db"));

    // A second order, from a selection: two files, one of them twice.
    const int64_t nSecond = Order(data, 1);
    extendfs::SetMediaItemSetRoot(m_Install.BackupRoot());
    extendfs::CMediaItemSet selection;
    selection.Insert({static_cast<int32_t>(kApp), 20, 2, 2});
    selection.Insert({static_cast<int32_t>(kApp), 40000, 5, 3});
    selection.Insert({static_cast<int32_t>(kApp), 40000, 5, 3});
    CApiError error;
    ASSERT_TRUE(selection.Save(static_cast<int32_t>(nSecond), error)) << error.m_sText;
    extendfs::SetMediaItemSetRoot("");
    ASSERT_EQ(Write(data, nSecond, Path("media/buf")), "4");
    const std::map<int64_t, std::string> chosen = ReadBack(Path("media/buf/") + std::to_string(nSecond), nDisks);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_TRUE(chosen.at(2) == m_Files.at(2).sBytes);
    EXPECT_TRUE(chosen.at(5) == m_Files.at(5).sBytes);
    EXPECT_EQ(Query("SELECT state, numfiles FROM cdrequests WHERE id = " + std::to_string(nSecond)), "4|2\n");
    EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "0\n");
}

// The server is killed (SIGKILL) while it writes an order across many tiny
// disks; after its restart the order is stopped (6) and a resumed write
// completes it.  Its catalogue equals that of an uninterrupted order of the
// same set, every file is on the disks once and equals its stored file,
// and no disk beyond the last is left behind.
TEST_F(MediaWriterServer, AnOrderWhoseServerIsKilledWhileWritingResumesIntoTheWholeCatalogue)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    WriteDesc(Logical(), "Docs");
    WriteDesc(Logical(20), "C:\\work");
    for (int64_t nFile = 1; nFile <= 120; ++nFile) {
        const std::string sData = Fill(600000 + static_cast<size_t>(nFile) * 101, static_cast<unsigned>(nFile));
        StoredFile stored{20, nFile, 1,
                          StoredHeaderBytes(23, 0, sData.size(), "file" + std::to_string(nFile) + ".bin") + sData};
        const std::string sPath = m_sRoot + "/" + Logical(20, nFile, 1);
        fs::create_directories(fs::path(sPath).parent_path());
        WriteFileBytes(sPath, stored.sBytes);
        m_Files[nFile] = stored;
    }
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const int64_t nWhole = Order(data, 0);
    ASSERT_EQ(Write(data, nWhole, Path("media/buf")), "4");
    mediareader::CMediaReader whole(Path("media/buf/") + std::to_string(nWhole), "");
    ASSERT_TRUE(whole.Read()) << whole.Error();
    const std::string sUninterrupted = mediareader::CatalogueListing(whole);

    const int64_t nKilled = Order(data, 0);
    const std::string sDir = Path("media/buf/") + std::to_string(nKilled);
    StartWriting(data, nKilled, Path("media/buf"));
    // Killed once the writer is well into the order: its third disk begun.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(sDir + "/DISK003"); }, kServerDeadline));
    ASSERT_EQ(QueryText("SELECT state FROM cdrequests WHERE id = " + std::to_string(nKilled)), "3")
        << "the order ended before the server could be killed";
    RestartServer(SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(QueryText("SELECT state FROM cdrequests WHERE id = " + std::to_string(nKilled)), "6");
    EXPECT_TRUE(fs::exists(sDir + "/meta.db"));

    COperatorConsole again;
    ASSERT_TRUE(LogIn(again, "dataop"));
    // The order stands at 6 until the resumed writer claims it: wait for
    // its end, not for a state it already has.
    StartWriting(again, nKilled, Path("media/buf"), 1);
    ASSERT_TRUE(WaitUntil(
        [&] { return QueryText("SELECT state FROM cdrequests WHERE id = " + std::to_string(nKilled)) == "4"; },
        kServerDeadline));
    size_t nDisks = 0;
    const std::map<int64_t, std::string> written = ReadBack(sDir, nDisks);
    ASSERT_EQ(written.size(), m_Files.size());
    for (const auto& [nFile, stored] : m_Files)
        EXPECT_TRUE(written.at(nFile) == stored.sBytes) << "file " << nFile;
    EXPECT_EQ(nDisks, whole.Disks().size());
    mediareader::CMediaReader resumed(sDir, "");
    ASSERT_TRUE(resumed.Read()) << resumed.Error();
    EXPECT_EQ(mediareader::CatalogueListing(resumed), sUninterrupted);
    EXPECT_EQ(Query("SELECT numfiles, disknums FROM cdrequests WHERE id = " + std::to_string(nKilled)),
              std::to_string(m_Files.size()) + "|" + std::to_string(nDisks) + "\n");
    EXPECT_EQ(Query("SELECT count(*) FROM persistent_locks"), "0\n");
    EXPECT_FALSE(fs::exists(sDir + "/meta.db"));
}

}  // namespace mediawriterconsole_pg
