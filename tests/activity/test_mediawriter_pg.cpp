// The media writer over a stored set on a storage location of the case and
// the test PostgreSQL (the order's tables in shadow tables): the files it
// puts on the disks equal the restorer's named stream of each stored file,
// parts rejoined across disks; tiny media kinds make files span disks; the
// order's result, its restore_log row and the set's lock; a selection
// file; a stop and the resumed run that finishes it.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/media/mediacatalog.h"
#include "activity/media/mediaorderactivities.h"
#include "activity/media/mediaorderhooks.h"
#include "activity/media/mediapartfiles.h"
#include "common/buildpaths.h"
#include "common/filetree.h"
#include "common/mediareader.h"
#include "common/pgstoragefixture.h"
#include "common/storedfile.h"
#include "common/storedsecret.h"
#include "common/timezone.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/mediaitemset.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/ombrixitemxml.h"
#include "system/streams/encfilestream.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "system/chain/activity.h"

namespace mediawritertest {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 7;
constexpr int64_t kSet = 11;
constexpr int64_t kApp = 1;
constexpr int64_t kRequest = 41;

std::string g_sMediaRoot;

bool AcceptUnderMediaRoot(const std::string& sPath, CApiError& error)
{
    if (!g_sMediaRoot.empty() && sPath.compare(0, g_sMediaRoot.size(), g_sMediaRoot) == 0)
        return true;
    error.SetError(-1, "outside the media root", 0x301);
    return false;
}

// Deterministic contents.
std::string Fill(size_t nBytes, unsigned nSeed)
{
    std::string s(nBytes, '\0');
    uint32_t x = nSeed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

std::string ReadWhole(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A component entry as the component information lists it: three numbers
// and three texts (UTF-16LE with their byte counts).
std::string ComponentEntry(int32_t nFile, int32_t nGeneration, int32_t nFlags, const std::string& sName)
{
    std::string s;
    auto add32 = [&](uint32_t n) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>(n >> (8 * i)));
    };
    add32(static_cast<uint32_t>(nFile));
    add32(static_cast<uint32_t>(nGeneration));
    add32(static_cast<uint32_t>(nFlags));
    for (const std::string& sText : {sName, std::string(), std::string()}) {
        add32(static_cast<uint32_t>(sText.size() * 2));
        for (char c : sText) {
            s.push_back(c);
            s.push_back('\0');
        }
    }
    return s;
}

struct StoredCase {
    int64_t nDir;
    int64_t nFile;
    int64_t nGeneration;
    size_t nBytes;
};

class MediaWriterRunPgTest : public CPgStorageTest {
protected:
    MediaWriterRunPgTest() : CPgStorageTest("qvmediawriter_") {}

    void SetUp() override
    {
        CPgStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"cdrequests", "cdspecs", "restore_log", "backup_sets", "persistent_locks",
                                     "customer", "qvbox"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'A003')");
        Exec("INSERT INTO qvbox (box_id) VALUES (7)");
        g_sMediaRoot = Path("media");
        fs::create_directories(g_sMediaRoot);
        SetMediaBufferCheck(&AcceptUnderMediaRoot);
        extendfs::SetMediaItemSetRoot(Path("root"));
        g_LocalQvDirector.LockTable().SetPersistentStore(std::make_shared<CPersistentLockStore>());
        CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
        // meta.db keeps an order's key in the stored-secrets form.
        UseInstallationSecretsKey();
        SaveDesc(SetPath(), "Files", 0);
    }
    void TearDown() override
    {
        GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, 2);
        g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
        extendfs::SetMediaItemSetRoot("");
        SetMediaBufferCheck(nullptr);
        g_sMediaRoot.clear();
        CEncryptedValue::ClearStoredSecretsKey();
        CPgStorageTest::TearDown();
    }

    std::string SetPath(int64_t nDir = 0, int64_t nFile = 0, int64_t nGeneration = 0)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, nDir > 0 ? kApp : 0, nDir, nFile, nGeneration);
        return s;
    }
    void SaveDesc(const std::string& sLogical, const std::string& sName, int64_t nKind)
    {
        fs::create_directories(Path("loc1/" + sLogical));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = sName;
        desc.headerValue3 = nKind;
        CApiError error;
        ASSERT_TRUE(desc.Save(sLogical, error)) << error.m_sText;
    }
    void Store(const StoredCase& c)
    {
        const std::string sData = Fill(c.nBytes, static_cast<unsigned>(c.nFile * 31 + c.nGeneration));
        const fs::path path(Path("loc1/" + SetPath(c.nDir, c.nFile, c.nGeneration)));
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << StoredHeaderBytes(23, 0, sData.size(), "f" + std::to_string(c.nFile) + ".txt") + sData;
    }
    // A stored generation with its own backup time and ACL stream.
    void StoreWith(const StoredCase& c, int64_t nBackupTime, const std::string& sAcl = "")
    {
        const std::string sData = Fill(c.nBytes, static_cast<unsigned>(c.nFile * 31 + c.nGeneration));
        extendfs::CDataHeader h = NoCipherHeader(sData.size());
        h.backupTime = nBackupTime;
        h.aclLength = sAcl.size();
        // Modified at 2023-11-14 22:13:20 UTC (a Windows file time).
        const uint64_t nModified = 1700000000ULL * 10000000ULL + 116444736000000000ULL;
        h.modifyTimeLow = static_cast<uint32_t>(nModified);
        h.modifyTimeHigh = static_cast<uint32_t>(nModified >> 32);
        const fs::path path(Path("loc1/" + SetPath(c.nDir, c.nFile, c.nGeneration)));
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << StoredFileOf(h, "f" + std::to_string(c.nFile) + ".txt", sAcl + sData);
    }
    // An item-level set (type 24): files 1 (generation 1) and 2
    // (generations 3 and 4) in directory 30, two component information
    // files in directory 60, 100 of generation 5 and 101 of generation 7,
    // the newest naming file 1, generation 3 of file 2 and a file the set
    // does not hold.
    void StoreComponentSet()
    {
        SaveDesc(SetPath(), "System state", 24);
        AddOrder("", "");
        AddFiles({});
        SaveDesc(SetPath(60), "C:\\components", 5);
        StoreWith({30, 1, 1, 100}, 1001);
        StoreWith({30, 2, 3, 300}, 1003);
        StoreWith({30, 2, 4, 400}, 1004);
        auto storeComponents = [&](int64_t nFile, int64_t nGeneration, const std::string& sList) {
            const std::string sBody = sList + std::string(1, '\x01');
            std::string sSignature(16, '\0');
            CryptoPP::Weak::MD5().CalculateDigest(reinterpret_cast<unsigned char*>(sSignature.data()),
                                                  reinterpret_cast<const unsigned char*>(sList.data()), sList.size());
            extendfs::CDataHeader h = NoCipherHeader(sBody.size());
            h.fileFlags = 0x2000000 | extendfs::kFileFlagSigned;
            h.backupTime = 2000 + nGeneration;
            const fs::path path(Path("loc1/" + SetPath(60, nFile, nGeneration)));
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                << StoredFileOf(h, "components.dat", sBody + sSignature);
        };
        // The older component file names file 1 only; the newest names file 1
        // again and the older generation 3 of file 2.
        storeComponents(100, 5, std::string(1, '\x01') + ComponentEntry(1, 1, 0, "one"));
        storeComponents(101, 7,
                        std::string(1, '\x01') + ComponentEntry(1, 1, 0, "one") + ComponentEntry(2, 3, 0, "two") +
                            ComponentEntry(77, 1, 0, "not in the set"));
    }
    // A set of two directories and the order on a media kind.
    void AddOrder(const std::string& sMediaColumns, const std::string& sMediaValues, int64_t nOptions = 0)
    {
        Exec("INSERT INTO cdspecs (media" + sMediaColumns + ") VALUES ('TINY'" + sMediaValues + ")");
        Exec("INSERT INTO cdrequests (id, state, boxid, accountid, setid, media, username, bsetname, buf_dir, "
             "options) VALUES (" +
             std::to_string(kRequest) + ", 2, 7, 3, 11, 'TINY', 'op', 'Files', '" + g_sMediaRoot + "/buf/', " +
             std::to_string(nOptions) + ")");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name) VALUES (901, 7, 11, 'Files')");
        CApiError error;
        ASSERT_TRUE(GetQvDirector().PersistentLock(kAccount, kClient, kSet, 2, 4, "media", error, false))
            << error.m_sText;
    }
    void AddFiles(const std::vector<StoredCase>& files)
    {
        SaveDesc(SetPath(20), "C:\\docs", 0);
        SaveDesc(SetPath(30), "D:\\more\\deep", 0);
        for (const StoredCase& c : files)
            Store(c);
    }

    // Runs the writer to its end on this thread.
    std::shared_ptr<CCDWriterActivity> RunWriter(int64_t nStartFlags = 0, int64_t nThreads = 1)
    {
        auto pWriter = std::make_shared<CCDWriterActivity>(kRequest, nThreads, 5, nStartFlags, 0, nullptr, 0);
        pWriter->SetCheckpointInterval(std::chrono::milliseconds(0));
        pWriter->Run();
        return pWriter;
    }

    // What the restorer gives of the stored file as the named stream.
    std::string Restored(const StoredCase& c)
    {
        CRestorerFactory factory;
        CGenericRestorer* pRestorer = factory.GetRestorer(0, &g_sPathManager, 0, 0, -1, 0, 0, 0);
        StoredFileKey key{kAccount, kClient, kSet, kApp, c.nDir, c.nFile, c.nGeneration};
        CApiError error;
        EXPECT_TRUE(pRestorer->Open(key, kRestoreNamedStream, error, nullptr, 0)) << error.m_sText;
        std::string sOut;
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            bool bEof = false;
            const int n = pRestorer->Read(buffer.data(), static_cast<int>(buffer.size()), bEof, error);
            EXPECT_GE(n, 0) << error.m_sText;
            if (n <= 0)
                break;
            sOut.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
        }
        pRestorer->Close();
        return sOut;
    }
    // The file's parts on disks 1..nDisks joined, and the disks holding one.
    std::string Rejoined(const StoredCase& c, int64_t nDisks, std::vector<int64_t>* pDisks = nullptr)
    {
        std::string sOut;
        for (int64_t nDisk = 1; nDisk <= nDisks; ++nDisk) {
            const std::string sPart = MediaPartFileName(
                MediaPartDirectory(g_sMediaRoot + "/buf/", kRequest, nDisk, kApp, c.nDir), c.nFile, 7, 0);
            if (!fs::exists(sPart))
                continue;
            if (pDisks)
                pDisks->push_back(nDisk);
            sOut += ReadWhole(sPart);
        }
        return sOut;
    }
    std::string Row(const std::string& sSQL) { return Rows(sSQL, 1); }
    // The file count of the writer's monitor record (what operators see).
    static int64_t FilesToWrite(CCDWriterActivity& writer)
    {
        SysMonitorLogList record;
        writer.GetMonitorInfo(record);
        return record.m_nValue1;
    }
    std::string RequestDir() { return g_sMediaRoot + "/buf/" + std::to_string(kRequest); }
    int64_t DiskCount()
    {
        int64_t n = 0;
        while (fs::is_directory(RequestDir() + "/DISK" + (n + 1 < 10 ? "00" : "0") + std::to_string(n + 1)))
            ++n;
        return n;
    }
};

// A scan of the set onto 1 MiB disks charged byte by byte: every file's
// parts rejoined equal its restored stream, a file spans disks, the order
// records its files, bytes, disks and price, the run its restore_log row,
// and the set's lock and the spill file are gone.
TEST_F(MediaWriterRunPgTest, AScanSpansTinyDisksAndRecordsTheOrdersResult)
{
    const std::vector<StoredCase> files = {
        {20, 1, 1, 700000}, {20, 2, 3, 500000}, {30, 5, 2, 0}, {30, 6, 1, 900000}};
    AddOrder(", capacity, blocksize, fixedprice, unitprice", ", 1, 1, 10, 2.5");
    AddFiles(files);
    auto pWriter = RunWriter();

    EXPECT_EQ(Row("SELECT state FROM cdrequests"), "4\n");
    const int64_t nDisks = DiskCount();
    ASSERT_GE(nDisks, 3);
    double dBytes = 0;
    bool bSpanned = false;
    for (const StoredCase& c : files) {
        std::vector<int64_t> disks;
        const std::string sRestored = Restored(c);
        EXPECT_EQ(Rejoined(c, nDisks, &disks), sRestored) << c.nFile;
        EXPECT_FALSE(disks.empty()) << c.nFile;
        bSpanned = bSpanned || disks.size() > 1;
        dBytes += static_cast<double>(sRestored.size());
    }
    EXPECT_TRUE(bSpanned);
    EXPECT_EQ(Row("SELECT numfiles || '|' || fbytes::bigint || '|' || disknums || '|' || "
                  "(price = 10 + 2.5 * disknums) FROM cdrequests"),
              std::to_string(files.size()) + "|" + std::to_string(static_cast<int64_t>(dBytes)) + "|" +
                  std::to_string(nDisks) + "|true\n");
    EXPECT_EQ(Row("SELECT rst_type || '|' || rst_size::bigint || '|' || box_id || '|' || req_id || '|' || reason "
                  "FROM restore_log"),
              "1001|" + std::to_string(static_cast<int64_t>(dBytes)) + "|7|11|5\n");
    EXPECT_EQ(Row("SELECT count(*) FROM persistent_locks"), "0\n");
    EXPECT_FALSE(fs::exists(RequestDir() + "/meta.db"));
    EXPECT_TRUE(fs::exists(RequestDir() + "/DISK001/catalog/schema.ini"));
    // The label starts with its mark and the request id in UTF-16LE.
    EXPECT_EQ(ReadWhole(RequestDir() + "/DISK001/disk.001").compare(0, 6, std::string("\xFF\xFE" "4\0" "1\0", 6)),
              0);
    EXPECT_EQ(pWriter->GetFilesWritten(), static_cast<int64_t>(files.size()));
    // What operators watching the run see: the files to write and the
    // bytes written.
    EXPECT_EQ(FilesToWrite(*pWriter), static_cast<int64_t>(files.size()));
    SysMonitorLogList record;
    pWriter->GetMonitorInfo(record);
    EXPECT_EQ(record.m_dCounter4, static_cast<double>(static_cast<int64_t>(dBytes)));

    // A media restore's reading of the disks finds the same files through
    // the catalogue, and the directories with their shares.
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    ASSERT_EQ(reader.Files().size(), files.size());
    for (const mediareader::FileRow& row : reader.Files()) {
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const StoredCase& c) { return c.nFile == row.nFileId; });
        ASSERT_NE(found, files.end()) << row.nFileId;
        std::string sContent;
        EXPECT_TRUE(reader.Rejoin(row, sContent)) << reader.Error();
        EXPECT_EQ(sContent, Restored(*found)) << row.nFileId;
        EXPECT_EQ(row.nPathId, found->nDir);
        EXPECT_EQ(row.sFileName, "f" + std::to_string(row.nFileId) + ".txt");
        EXPECT_EQ(row.nBackupTime, 1700000000);
        EXPECT_EQ(row.nOriginalSize, static_cast<int64_t>(found->nBytes));
    }
    std::vector<std::string> paths;
    for (const mediareader::PathRow& row : reader.Paths())
        paths.push_back(std::to_string(row.nShareId) + "|" + std::to_string(row.nDirId) + "|" + row.sShareName +
                        "|" + row.sDirName);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"1|20|C:|\\docs", "1|30|D:|\\more\\deep"}));
}

// Without a capacity several writers share one disk and every file is one
// part on it.
TEST_F(MediaWriterRunPgTest, UnlimitedMediaTakeEveryFileWholeOntoTheFirstDisk)
{
    std::vector<StoredCase> files;
    for (int64_t n = 1; n <= 12; ++n)
        files.push_back({n % 2 == 0 ? 20 : 30, n, 1, static_cast<size_t>(n * 40000)});
    AddOrder("", "");
    AddFiles(files);
    RunWriter(0, 4);
    EXPECT_EQ(Row("SELECT state || '|' || numfiles || '|' || disknums FROM cdrequests"), "4|12|1\n");
    for (const StoredCase& c : files) {
        std::vector<int64_t> disks;
        EXPECT_EQ(Rejoined(c, 1, &disks), Restored(c)) << c.nFile;
        EXPECT_EQ(disks, std::vector<int64_t>{1}) << c.nFile;
    }
}

// A selection file names what goes onto the media: one record twice, a
// directory without a description reported and left out.
TEST_F(MediaWriterRunPgTest, ASelectionFileChoosesTheFilesAndGenerations)
{
    const std::vector<StoredCase> files = {{20, 1, 1, 1000}, {20, 2, 1, 2000}, {30, 3, 2, 3000}};
    AddOrder("", "", 1);
    AddFiles(files);
    Store({20, 2, 4, 500});
    extendfs::CMediaItemSet selection;
    selection.Insert({kApp, 20, 2, 1});
    selection.Insert({kApp, 20, 2, 1});
    selection.Insert({kApp, 30, 3, 2});
    selection.Insert({kApp, 99, 9, 1});
    CApiError error;
    ASSERT_TRUE(selection.Save(static_cast<int32_t>(kRequest), error)) << error.m_sText;
    auto pWriter = RunWriter();
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|2\n");
    EXPECT_EQ(FilesToWrite(*pWriter), 3);
    EXPECT_EQ(Rejoined(files[1], 1), Restored(files[1]));
    EXPECT_EQ(Rejoined(files[2], 1), Restored(files[2]));
    EXPECT_EQ(Rejoined(files[0], 1), "");
    EXPECT_GE(pWriter->GetErrorCount(), 1);
}

// A set without stored files still gives one disk with its label, ship-to
// and catalogue, and the price of one disk; an empty selection file as
// well.
TEST_F(MediaWriterRunPgTest, ASetWithoutFilesGivesOneDiskAtThePriceOfOne)
{
    for (int64_t nOptions : {0, 1}) {
        Exec("DELETE FROM cdrequests");
        Exec("DELETE FROM cdspecs");
        Exec("DELETE FROM backup_sets");
        Exec("DELETE FROM restore_log");
        GetQvDirector().PersistentUnlock(kAccount, kClient, kSet, 2);
        AddOrder(", capacity, blocksize, fixedprice, unitprice", ", 700, 2048, 6, 1.5", nOptions);
        if (nOptions != 0) {
            extendfs::CMediaItemSet empty;
            CApiError error;
            ASSERT_TRUE(empty.Save(static_cast<int32_t>(kRequest), error)) << error.m_sText;
        }
        RunWriter();
        EXPECT_EQ(Row("SELECT state || '|' || numfiles || '|' || disknums || '|' || price FROM cdrequests"),
                  "4|0|1|7.5\n")
            << nOptions;
        EXPECT_EQ(DiskCount(), 1) << nOptions;
        EXPECT_TRUE(fs::exists(RequestDir() + "/DISK001/ship.to")) << nOptions;
        mediareader::CMediaReader reader(RequestDir(), "");
        EXPECT_TRUE(reader.Read()) << reader.Error();
        EXPECT_TRUE(reader.Files().empty()) << nOptions;
        EXPECT_EQ(Row("SELECT count(*) FROM restore_log"), "1\n") << nOptions;
    }
}

// A set without a description (no such set stored) fails before anything
// is written: state 6, nothing laid out, the lock kept.
TEST_F(MediaWriterRunPgTest, AMissingSetFailsWithTheOrderStopped)
{
    AddOrder("", "");
    fs::remove_all(Path("loc1/" + SetPath()));
    RunWriter();
    EXPECT_EQ(Row("SELECT state FROM cdrequests"), "6\n");
    EXPECT_FALSE(fs::exists(RequestDir()));
    EXPECT_EQ(Row("SELECT count(*) FROM persistent_locks"), "1\n");
    EXPECT_EQ(Row("SELECT count(*) FROM restore_log"), "0\n");
}

// A file that fails after its parts already span two disks leaves none of
// them and no record; the next file continues where the last recorded one
// ended, and the run still completes.
TEST_F(MediaWriterRunPgTest, AFileThatFailsMidwayGivesBackItsPartsAndSpace)
{
    const std::vector<StoredCase> files = {{20, 1, 1, 700000}, {20, 2, 1, 500000}, {20, 3, 1, 20000}};
    AddOrder(", capacity, blocksize", ", 1, 1");
    AddFiles(files);
    // Once file 1 is recorded, file 2's part on disk 2 is made impossible
    // (a directory in its place): file 2 fails after its first blocks went
    // onto disk 1.
    auto pWriter = std::make_shared<CCDWriterActivity>(kRequest, 1, 5, 0, 0, nullptr, 0);
    pWriter->SetCheckpointInterval(std::chrono::milliseconds(0));
    pWriter->SetFileRecordedHook([](int64_t nFiles) {
        if (nFiles == 1)
            fs::create_directories(
                MediaPartFileName(MediaPartDirectory(g_sMediaRoot + "/buf/", kRequest, 2, kApp, 20), 2, 7, 0) +
                "/blocked");
    });
    pWriter->Run();

    // The disk started for the failed file went with it.
    EXPECT_EQ(Row("SELECT state || '|' || numfiles || '|' || disknums FROM cdrequests"), "4|2|1\n");
    EXPECT_EQ(DiskCount(), 1);
    EXPECT_GE(pWriter->GetErrorCount(), 1);
    EXPECT_FALSE(fs::is_regular_file(
        MediaPartFileName(MediaPartDirectory(g_sMediaRoot + "/buf/", kRequest, 1, kApp, 20), 2, 7, 0)));
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    ASSERT_EQ(reader.Files().size(), 2u);
    for (const mediareader::FileRow& row : reader.Files()) {
        // Both recorded files lie on disk 1: the failed one gave its space back.
        EXPECT_EQ(row.nDiskFirst, 1) << row.nFileId;
        EXPECT_EQ(row.nDiskLast, 1) << row.nFileId;
        std::string sContent;
        EXPECT_TRUE(reader.Rejoin(row, sContent)) << reader.Error();
        EXPECT_EQ(sContent, Restored(row.nFileId == 1 ? files[0] : files[2]));
    }
}

// A set of type 3 keeps, per directory, only the files of the newest
// backup time; a file's generation is the first with its newest backup
// time (ascending generations), whatever its number.
TEST_F(MediaWriterRunPgTest, ALatestOnlySetTakesTheNewestFilesOfEachDirectory)
{
    SaveDesc(SetPath(), "Latest", 3);
    AddOrder("", "");
    AddFiles({});
    StoreWith({20, 1, 1, 100}, 7);
    StoreWith({20, 2, 1, 200}, 9);
    StoreWith({20, 3, 1, 300}, 9);
    StoreWith({30, 4, 3, 400}, 40);
    StoreWith({30, 4, 5, 500}, 90);
    StoreWith({30, 4, 7, 700}, 90);
    RunWriter();
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|3\n");
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    std::vector<std::string> written;
    for (const mediareader::FileRow& row : reader.Files())
        written.push_back(std::to_string(row.nFileId) + "|" + std::to_string(row.nBackupTime) + "|" +
                          std::to_string(row.nOriginalSize));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"2|9|200", "3|9|300", "4|90|500"}));
}

// A directory of AS400 objects: each object of a file's list becomes a
// record beside its file record; a list that does not parse costs its
// file only.
TEST_F(MediaWriterRunPgTest, AnAs400DirectoryRecordsTheObjectsOfEachFile)
{
    AddOrder("", "");
    AddFiles({});
    SaveDesc(SetPath(50), "QSYS\\LIB", 16);
    auto object = [](const std::string& sName, const std::string& sType, int64_t nSize) {
        std::string s = sName + '\0' + sType + '\0';
        for (int i = 0; i < 8; ++i)
            s.push_back(static_cast<char>(static_cast<uint64_t>(nSize) >> (8 * i)));
        return s;
    };
    const std::string sList = std::string("\x01\0\0\0", 4) + object("PAYROLL", "*FILE", 4096) +
                              object("ORDERS", "*FILE", 12) + object("PGM1", "*PGM", 0);
    StoreWith({50, 7, 1, 3000}, 100, sList);
    StoreWith({50, 8, 1, 10}, 100, sList + "X");
    auto pWriter = RunWriter();
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|1\n");
    EXPECT_GE(pWriter->GetErrorCount(), 1);
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    ASSERT_EQ(reader.Files().size(), 1u);
    EXPECT_EQ(reader.Files()[0].nFileId, 7);
    EXPECT_EQ(reader.Files()[0].nDirType, 16);
    std::string sContent;
    EXPECT_TRUE(reader.Rejoin(reader.Files()[0], sContent)) << reader.Error();
    EXPECT_EQ(sContent, Restored({50, 7, 1, 3000}));
    std::vector<std::string> objects;
    for (const mediareader::AS400Row& row : reader.AS400Objects())
        objects.push_back(std::to_string(row.nFileId) + "|" + row.sObjectName + "|" + row.sObjectType + "|" +
                          std::to_string(row.nSize));
    EXPECT_EQ(objects, (std::vector<std::string>{"7|PAYROLL|*FILE|4096", "7|ORDERS|*FILE|12", "7|PGM1|*PGM|0"}));
}

// A directory of mail items: each file's parsed mail item becomes its mail
// record (every member but the two references and the two spare texts); a
// mail item that is cut short or does not parse costs its file only, with
// the mail key's error naming the stored path and "Load".
TEST_F(MediaWriterRunPgTest, AMailDirectoryRecordsTheMailItemOfEachFile)
{
    ShadowTable("event_log");
    AddOrder("", "");
    AddFiles({});
    SaveDesc(SetPath(45), "Mailbox", 14);
    MailItemInfo mail;
    mail.Text1 = "invoice.pdf";
    mail.Int1 = 1;
    mail.Int2 = 52000;
    mail.Short1 = 2;
    mail.Text2 = "to@example.com";
    mail.Text3 = "from@example.com";
    mail.Text4 = "bcc@example.com";
    mail.Text5 = "cc@example.com";
    mail.Short2 = 3;
    mail.Text6 = "spare six";
    mail.Short3 = 4;
    mail.Int3 = 99;
    mail.UInt4 = 1700000001;
    mail.Text7 = "Your invoice";
    mail.Text8 = "Billing";
    mail.Text9 = "Example Ltd";
    mail.Int5 = 1700000002;
    mail.Int6 = 1700000003;
    mail.Int7 = 98;
    mail.Text10 = "spare ten";
    std::vector<unsigned char> record;
    mail.Serialize(record);
    const std::string sRecord(record.begin(), record.end());
    StoreWith({45, 7, 1, 300}, 100, sRecord);
    StoreWith({45, 8, 1, 10}, 100, sRecord.substr(0, 20));  // a text cut short
    auto pWriter = RunWriter();
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|1\n");
    EXPECT_EQ(pWriter->GetErrorCount(), 1);
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    ASSERT_EQ(reader.Files().size(), 1u);
    EXPECT_EQ(reader.Files()[0].nFileId, 7);
    ASSERT_EQ(reader.Mails().size(), 1u);
    const mediareader::MailRow& row = reader.Mails()[0];
    EXPECT_EQ(row.nFileId, 7);
    EXPECT_EQ(row.sSubject, "Your invoice");
    EXPECT_EQ(row.sAttachNames, "invoice.pdf");
    EXPECT_EQ(row.nAttachNumber, 1);
    EXPECT_EQ(row.nMailSize, 52000);
    EXPECT_EQ(row.nReceivedTime, 1700000001);
    EXPECT_EQ(row.nCreationTime, 1700000002);
    EXPECT_EQ(row.nSentTime, 1700000003);
    EXPECT_EQ(row.sCategories, "Billing");
    EXPECT_EQ(row.sCompanies, "Example Ltd");
    EXPECT_EQ(row.nImportance, 2);
    EXPECT_EQ(row.sTo, "to@example.com");
    EXPECT_EQ(row.sFrom, "from@example.com");
    EXPECT_EQ(row.sBcc, "bcc@example.com");
    EXPECT_EQ(row.sCc, "cc@example.com");
    EXPECT_EQ(row.nFlag, 3);
    EXPECT_EQ(row.nPriority, 4);
    std::string sText;
    EXPECT_TRUE(WaitUntil([&] {
        sText = Row("SELECT ev_text FROM event_log WHERE ev_text LIKE '%Load%'");
        return !sText.empty();
    }));
    const size_t nPath = sText.find(SetPath(45, 8, 1));
    EXPECT_NE(nPath, std::string::npos) << sText;
    EXPECT_NE(sText.find("Load", nPath), std::string::npos) << sText;
}

// The ACL area of a stored item: the item's archive in a checksummed block.
std::string ItemAcl(const Ombrix::Item& item)
{
    std::string sXml;
    EXPECT_TRUE(Ombrix::SaveItemToXml(item, sXml));
    return ChecksummedBlockOf(std::string(4, '\0') + sXml + '\0');
}

// The ACL area of a stored cloud item: its named values in a checksummed
// block, in the order they are looked up.
std::string CloudAcl(const std::string& sValues)
{
    return ChecksummedBlockOf("name=\"Office365\" aclversion=\"1.0.0.0\" " + sValues);
}

// A set with a directory of each kind the writer records: files, AS400
// objects, items and cloud items.  Each kind's records reach its
// information file; the lines equal the reviewed listing
// (golden/mediacatalog.txt; QV_UPDATE_GOLDEN=1 rewrites it).  An item or a
// cloud item whose description is damaged or missing costs its file only.
TEST_F(MediaWriterRunPgTest, CatalogueLinesOfEachDirectoryKindEqualTheGoldenLines)
{
    CScopedTimeZone zone("UTC");
    AddOrder("", "");
    AddFiles({{20, 1, 1, 300}, {30, 2, 1, 0}});
    SaveDesc(SetPath(40), "QSYS\\LIB", 16);
    SaveDesc(SetPath(51), "Drive", 50);
    SaveDesc(SetPath(57), "Mailbox", 56);
    const std::string sObject = std::string("PAYROLL\0*FILE\0", 14) + std::string("\x00\x10\0\0\0\0\0\0", 8);
    StoreWith({40, 3, 1, 40}, 100, std::string("\x01\0\0\0", 4) + sObject);

    Ombrix::Item item;
    item.ItemData.itemName = "Quarterly.xlsx";
    item.ItemData.ItemType = static_cast<Ombrix::ItemTypeValue>(2);
    item.ItemData.itemPath = "/Reports";
    item.ItemData.itemMimetype = "application/octet-stream";
    item.ExtendedData.DocumentExtendedData.CreationDate = "1700000000999";
    item.ExtendedData.DocumentExtendedData.Revisions = {"1", "2"};
    item.ExtendedData.EmailExtendedData.To = {"a@example.com", "b@example.com", "c@example.com"};
    item.ExtendedData.EmailExtendedData.Subject = "Figures\tQ3";
    StoreWith({51, 4, 1, 500}, 200, ItemAcl(item));
    Ombrix::Item contact;
    contact.ItemData.itemName = "Jane";
    contact.ExtendedData.ContactExtendedData.Email = {"jane@example.com", "j@example.org"};
    contact.ExtendedData.CalendarExtendedData.FromDate = "soon";
    StoreWith({51, 5, 1, 10}, 200, ItemAcl(contact));
    std::string sDamaged = ItemAcl(item);
    sDamaged[30] ^= 0x01;  // the CRC no longer matches
    StoreWith({51, 6, 1, 10}, 200, sDamaged);
    StoreWith({51, 7, 1, 10}, 200, "");

    StoreWith({57, 8, 1, 700}, 300,
              CloudAcl("dirname=\"Inbox\" itemtype=\"4\" itemname=\"Invoice 7\" itempath=\"/Inbox\" "
                       "creationdate=\"1690000000\" subject=\"Your invoice\" toaddr=\"me@example.com\" "
                       "size=\"5000000000\" isrecurring=\"1\" fileid=\"8\""));
    StoreWith({57, 9, 1, 10}, 300, CloudAcl("dirname=\"Inbox\" itemname=\"cut short"));
    StoreWith({57, 10, 1, 10}, 300, ChecksummedBlockOf("name=\"Other\" aclversion=\"1.0.0.0\""));

    auto pWriter = RunWriter();
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|6\n");
    EXPECT_EQ(pWriter->GetErrorCount(), 4);
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    for (const mediareader::FileRow& row : reader.Files()) {
        std::string sContent;
        EXPECT_TRUE(reader.Rejoin(row, sContent)) << reader.Error();
    }

    const std::string sGolden = std::string(buildpaths::SourceDir()) + "/tests/activity/golden/mediacatalog.txt";
    const std::string sListing = mediareader::CatalogueListing(reader);
    if (std::getenv("QV_UPDATE_GOLDEN") != nullptr)
        std::ofstream(sGolden, std::ios::binary | std::ios::trunc) << sListing;
    EXPECT_EQ(ReadFileText(sGolden), sListing);
}

// The error of an item or cloud item whose description does not load
// names the key's text, the stored path and "Load", and the order still
// completes without the file.
TEST_F(MediaWriterRunPgTest, ADescriptionThatDoesNotLoadNamesTheKeyThePathAndLoad)
{
    ShadowTable("event_log");
    AddOrder("", "");
    AddFiles({});
    SaveDesc(SetPath(51), "Drive", 55);
    SaveDesc(SetPath(57), "Mailbox", 68);
    const struct {
        int64_t nDir;
        std::string sAcl;
        const char* pszText;
    } cases[] = {
        {51, ChecksummedBlockOf(std::string(4, '\0') + "<not an archive/>"), "item description"},
        {57, CloudAcl("dirname=\"Inbox\" itemname=\"no closing quote"), "Failed to read file ACL"},
    };
    for (const auto& c : cases) {
        fs::remove_all(Path("loc1/" + SetPath(51, 9, 1)));
        fs::remove_all(Path("loc1/" + SetPath(57, 9, 1)));
        fs::remove_all(RequestDir());
        Exec("UPDATE cdrequests SET state = 2");
        StoreWith({c.nDir, 9, 1, 100}, 100, c.sAcl);
        auto pWriter = RunWriter();
        EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|0\n") << c.nDir;
        EXPECT_EQ(pWriter->GetErrorCount(), 1) << c.nDir;
        // The file's error is the run's one event of severity error; the
        // event writer may still be writing it.
        std::string sText;
        EXPECT_TRUE(WaitUntil([&] {
            sText = Row("SELECT ev_text FROM event_log WHERE ev_text LIKE '%Load%'");
            return !sText.empty();
        })) << c.nDir;
        EXPECT_NE(sText.find(c.pszText), std::string::npos) << sText;
        const size_t nPath = sText.find(SetPath(c.nDir, 9, 1));
        EXPECT_NE(nPath, std::string::npos) << sText;
        EXPECT_NE(sText.find("Load", nPath), std::string::npos) << sText;
        Exec("DELETE FROM event_log");
    }
}

// An item-level set (type 24) is written VSS-aware: the newest generation
// of each file, and the files the newest component information names with
// the generations it names; an older component information file is not
// written.  Part names carry the backup time; the component file's entries
// become component references.
TEST_F(MediaWriterRunPgTest, AnItemLevelSetTakesWhatTheNewestComponentInformationNames)
{
    StoreComponentSet();
    auto pWriter = RunWriter();
    EXPECT_EQ(pWriter->GetItemLevel(), 8);
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|4\n");
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    std::vector<std::string> written;
    for (const mediareader::FileRow& row : reader.Files()) {
        written.push_back(std::to_string(row.nFileId) + "|" + std::to_string(row.nBackupTime));
        std::string sContent;
        EXPECT_TRUE(reader.Rejoin(row, sContent, 8)) << reader.Error();
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"101|2007", "1|1001", "2|1003", "2|1004"}));
    std::vector<std::string> refs;
    for (const mediareader::ComponentRow& row : reader.Components())
        refs.push_back(std::to_string(row.nComponentFileId) + "/" + std::to_string(row.nComponentGeneration) + " " +
                       std::to_string(row.nEntryFileId) + "/" + std::to_string(row.nEntryGeneration) + " " +
                       row.sEntryName);
    EXPECT_EQ(refs, (std::vector<std::string>{"101/7 1/1 one", "101/7 2/3 two", "101/7 77/1 not in the set"}));
}

// A stopped item-level run resumed: the spill file keys its finished files
// by backup time, the producer by generation; no file generation is
// written twice.
TEST_F(MediaWriterRunPgTest, AResumedItemLevelRunWritesEachGenerationOnce)
{
    StoreComponentSet();
    {
        auto pWriter = std::make_shared<CCDWriterActivity>(kRequest, 1, 5, 0, 0, nullptr, 0);
        pWriter->SetCheckpointInterval(std::chrono::milliseconds(0));
        CCDWriterActivity* pRaw = pWriter.get();
        pWriter->SetFileRecordedHook([pRaw](int64_t nFiles) {
            if (nFiles == 2)
                pRaw->Stop();
        });
        pWriter->Run();
    }
    ASSERT_EQ(Row("SELECT state FROM cdrequests"), "6\n");
    Exec("UPDATE cdrequests SET state = 2");
    RunWriter(CCDWriterActivity::kStartResume);
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|4\n");
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    std::vector<std::string> written;
    for (const mediareader::FileRow& row : reader.Files())
        written.push_back(std::to_string(row.nFileId) + "|" + std::to_string(row.nBackupTime));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"101|2007", "1|1001", "2|1003", "2|1004"}));
}

// A resumed item-level run takes the newest entry of a directory's file
// store as it is: the spill file's finished key (file 2, backup time 4)
// equals generation 4 of the store, which must neither make generation 3
// the newest nor write generation 4 again; the resumed run writes what an
// uninterrupted one would.
TEST_F(MediaWriterRunPgTest, AResumedItemLevelRunTakesFileStoreEntriesWithoutTheResumeTest)
{
    SaveDesc(SetPath(), "System state", 24);
    AddOrder("", "");
    AddFiles({});
    {
        CSimpleErrorHolder holder;
        FileStoreCache cache(&holder, kAccount, kClient, kSet, 4, &g_sPathManager);
        std::shared_ptr<CFileStore> pStore = cache.Get(kApp, 30, CFileStore::MODE_READ_WRITE);
        for (const auto& [nGeneration, nBackupTime] : {std::pair<int64_t, int64_t>{3, 1003}, {4, 4}}) {
            extendfs::CDataHeader h = NoCipherHeader(200);
            h.backupTime = nBackupTime;
            const std::string sStored = StoredFileOf(h, "f2.txt", Fill(200, static_cast<unsigned>(nGeneration)));
            CApiError error;
            ASSERT_TRUE(pStore->WriteEntry(2, nGeneration, sStored.data(), static_cast<int32_t>(sStored.size()),
                                           error))
                << error.m_sText;
        }
    }
    StoreWith({30, 5, 1, 100}, 1005);
    {
        auto pWriter = std::make_shared<CCDWriterActivity>(kRequest, 1, 5, 0, 0, nullptr, 0);
        pWriter->SetCheckpointInterval(std::chrono::milliseconds(0));
        CCDWriterActivity* pRaw = pWriter.get();
        pWriter->SetFileRecordedHook([pRaw](int64_t nFiles) {
            if (nFiles == 1)
                pRaw->Stop();
        });
        pWriter->Run();
    }
    ASSERT_EQ(Row("SELECT state FROM cdrequests"), "6\n");
    Exec("UPDATE cdrequests SET state = 2");
    RunWriter(CCDWriterActivity::kStartResume);
    EXPECT_EQ(Row("SELECT state FROM cdrequests"), "4\n");
    mediareader::CMediaReader reader(RequestDir(), "");
    ASSERT_TRUE(reader.Read()) << reader.Error();
    std::vector<std::string> written;
    for (const mediareader::FileRow& row : reader.Files())
        written.push_back(std::to_string(row.nFileId) + "|" + std::to_string(row.nBackupTime));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"2|4", "5|1005"}));
}

// A stop after some files leaves the order stopped with its disks and
// meta.db; the resumed run continues on the saved disk with the spill
// file's key and finished files: every file once, parts rejoined whole.
TEST_F(MediaWriterRunPgTest, AStoppedRunResumesWithoutWritingAFileTwice)
{
    std::vector<StoredCase> files;
    for (int64_t n = 1; n <= 9; ++n)
        files.push_back({n <= 5 ? 20 : 30, n, 1, static_cast<size_t>(150000 + n * 1000)});
    AddOrder(", capacity, blocksize, fixedprice, unitprice", ", 1, 1, 1, 1");
    AddFiles(files);
    // The first run enciphers with the order's key; the resumed one is
    // given none and takes the spill file's.
    const std::string sKey(32, 'K');
    {
        auto pWriter = std::make_shared<CCDWriterActivity>(kRequest, 1, 5, 0, 2,
                                                           reinterpret_cast<const unsigned char*>(sKey.data()), 32);
        pWriter->SetCheckpointInterval(std::chrono::milliseconds(0));
        CCDWriterActivity* pRaw = pWriter.get();
        pWriter->SetFileRecordedHook([pRaw](int64_t nFiles) {
            if (nFiles == 4)
                pRaw->Stop();
        });
        pWriter->Run();
    }
    EXPECT_EQ(Row("SELECT state FROM cdrequests"), "6\n");
    EXPECT_TRUE(fs::exists(RequestDir() + "/meta.db"));
    EXPECT_EQ(Row("SELECT count(*) FROM persistent_locks"), "1\n");
    EXPECT_EQ(Row("SELECT count(*) FROM restore_log"), "0\n");

    Exec("UPDATE cdrequests SET state = 2");
    auto pResumed = RunWriter(CCDWriterActivity::kStartResume);
    EXPECT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|9\n");
    mediareader::CMediaReader reader(RequestDir(), sKey);
    ASSERT_TRUE(reader.Read()) << reader.Error();
    ASSERT_EQ(reader.Files().size(), files.size());
    for (const mediareader::FileRow& row : reader.Files()) {
        std::string sContent;
        EXPECT_TRUE(reader.Rejoin(row, sContent)) << reader.Error();
        EXPECT_EQ(sContent, Restored(files[static_cast<size_t>(row.nFileId - 1)])) << row.nFileId;
    }
    // Every part is enciphered, those of the resumed run too.
    for (const auto& entry : fs::recursive_directory_iterator(RequestDir())) {
        const std::string sName = entry.path().filename().string();
        if (entry.is_regular_file() && sName.find_first_not_of("0123456789") == std::string::npos) {
            EXPECT_EQ(ReadWhole(entry.path().string()).compare(0, 14, std::string(CQvEncFileStream::MARKER, 14)), 0)
                << entry.path();
        }
    }
    EXPECT_EQ(Row("SELECT count(*) FROM persistent_locks"), "0\n");
}

// A run stopped after every file it records, each stop a checkpoint, and
// resumed until it completes, gives the catalogue of one uninterrupted run
// of the same order: every record once, on the same disks, item and cloud
// item records kept across the resumes; and no file is recorded twice.
TEST_F(MediaWriterRunPgTest, StopsAtEveryCheckpointThenResumesGiveTheUninterruptedCatalogue)
{
    CScopedTimeZone zone("UTC");
    std::vector<StoredCase> files;
    for (int64_t n = 1; n <= 6; ++n)
        files.push_back({n <= 3 ? 20 : 30, n, 1, static_cast<size_t>(200000 + n * 7000)});
    AddOrder(", capacity, blocksize", ", 1, 1");
    AddFiles(files);
    SaveDesc(SetPath(51), "Drive", 50);
    SaveDesc(SetPath(57), "Mailbox", 56);
    Ombrix::Item item;
    item.ItemData.itemName = "Plan";
    item.ExtendedData.EmailExtendedData.To = {"a@x", "b@x"};
    StoreWith({51, 7, 1, 300000}, 200, ItemAcl(item));
    StoreWith({57, 8, 1, 1000}, 300, CloudAcl("dirname=\"Inbox\" itemname=\"Note\" fileid=\"8\""));
    const size_t nFiles = files.size() + 2;

    RunWriter();
    ASSERT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|" + std::to_string(nFiles) + "\n");
    mediareader::CMediaReader whole(RequestDir(), "");
    ASSERT_TRUE(whole.Read()) << whole.Error();
    const std::string sUninterrupted = mediareader::CatalogueListing(whole);
    const size_t nDisks = whole.Disks().size();
    ASSERT_GE(nDisks, 2u);

    // The same order again from nothing.
    fs::remove_all(RequestDir());
    Exec("UPDATE cdrequests SET state = 2, numfiles = 0");
    CApiError error;
    ASSERT_TRUE(GetQvDirector().PersistentLock(kAccount, kClient, kSet, 2, 4, "media", error, false))
        << error.m_sText;
    size_t nRecorded = 0;
    int nRuns = 0;
    for (; nRuns < 3 * static_cast<int>(nFiles) && Row("SELECT state FROM cdrequests") != "4\n"; ++nRuns) {
        Exec("UPDATE cdrequests SET state = 2");
        auto pWriter = std::make_shared<CCDWriterActivity>(kRequest, 1, 5, nRuns == 0 ? 0 : CCDWriterActivity::kStartResume,
                                                           0, nullptr, 0);
        pWriter->SetCheckpointInterval(std::chrono::milliseconds(0));
        CCDWriterActivity* pRaw = pWriter.get();
        pWriter->SetFileRecordedHook([pRaw, &nRecorded](int64_t) {
            ++nRecorded;
            pRaw->Stop();
        });
        pWriter->Run();
        if (Row("SELECT state FROM cdrequests") != "4\n") {
            ASSERT_TRUE(fs::exists(RequestDir() + "/meta.db")) << "run " << nRuns;
        }
    }
    ASSERT_EQ(Row("SELECT state || '|' || numfiles FROM cdrequests"), "4|" + std::to_string(nFiles) + "\n");
    EXPECT_GT(nRuns, static_cast<int>(nFiles));
    EXPECT_EQ(nRecorded, nFiles) << "a file was recorded twice";
    mediareader::CMediaReader resumed(RequestDir(), "");
    ASSERT_TRUE(resumed.Read()) << resumed.Error();
    EXPECT_EQ(resumed.Disks().size(), nDisks);
    EXPECT_EQ(mediareader::CatalogueListing(resumed), sUninterrupted);
    for (const mediareader::FileRow& row : resumed.Files()) {
        std::string sContent;
        EXPECT_TRUE(resumed.Rejoin(row, sContent)) << resumed.Error();
        if (row.nFileId <= static_cast<int64_t>(files.size())) {
            EXPECT_EQ(sContent, Restored(files[static_cast<size_t>(row.nFileId - 1)])) << row.nFileId;
        }
    }
    EXPECT_EQ(Row("SELECT count(*) FROM persistent_locks"), "0\n");
}

// A spill file whose key no longer decodes (another secrets key) is not
// resumed: the rest would go onto the media in clear.  The order stays
// stopped with its disks and spill file.
TEST_F(MediaWriterRunPgTest, AResumeWhoseKeyDoesNotDecodeIsRefused)
{
    const std::vector<StoredCase> files = {{20, 1, 1, 5000}, {20, 2, 1, 6000}, {30, 3, 1, 7000}};
    AddOrder(", capacity, blocksize", ", 1, 1");
    AddFiles(files);
    const std::string sKey(32, 'K');
    {
        CCDWriterActivity writer(kRequest, 1, 5, 0, 2, reinterpret_cast<const unsigned char*>(sKey.data()), 32);
        writer.SetCheckpointInterval(std::chrono::milliseconds(0));
        writer.SetFileRecordedHook([&writer](int64_t) { writer.Stop(); });
        writer.Run();
    }
    ASSERT_EQ(Row("SELECT state FROM cdrequests"), "6\n");
    const std::string sSpill = ReadWhole(RequestDir() + "/meta.db");
    unsigned char other[32] = {7};
    CEncryptedValue::SetStoredSecretsKey(other);
    Exec("UPDATE cdrequests SET state = 2");
    auto pWriter = RunWriter(CCDWriterActivity::kStartResume);
    EXPECT_EQ(Row("SELECT state FROM cdrequests"), "6\n");
    EXPECT_EQ(ReadWhole(RequestDir() + "/meta.db"), sSpill);
    EXPECT_EQ(Row("SELECT count(*) FROM restore_log"), "0\n");
    EXPECT_GE(pWriter->GetErrorCount(), 1);
}

// A resume without a spill file to continue from starts afresh: the old
// tree goes, every file is written.
TEST_F(MediaWriterRunPgTest, AResumeWithoutASpillFileStartsAfresh)
{
    const std::vector<StoredCase> files = {{20, 1, 1, 5000}, {30, 2, 1, 6000}};
    AddOrder("", "");
    AddFiles(files);
    fs::create_directories(RequestDir() + "/DISK007");
    // The caller's key still holds for the fresh start.
    const std::string sKey(32, 'Z');
    CCDWriterActivity writer(kRequest, 1, 5, CCDWriterActivity::kStartResume, 1,
                             reinterpret_cast<const unsigned char*>(sKey.data()), 32);
    writer.Run();
    EXPECT_EQ(Row("SELECT state || '|' || numfiles || '|' || disknums FROM cdrequests"), "4|2|1\n");
    EXPECT_FALSE(fs::exists(RequestDir() + "/DISK007"));
    mediareader::CMediaReader reader(RequestDir(), sKey);
    ASSERT_TRUE(reader.Read()) << reader.Error();
    ASSERT_EQ(reader.Files().size(), 2u);
    for (const mediareader::FileRow& row : reader.Files()) {
        std::string sContent;
        EXPECT_TRUE(reader.Rejoin(row, sContent)) << reader.Error();
        EXPECT_EQ(sContent, Restored(row.nFileId == 1 ? files[0] : files[1]));
        EXPECT_NE(Rejoined(row.nFileId == 1 ? files[0] : files[1], 1), sContent) << "written in clear";
    }
}

}  // namespace mediawritertest
