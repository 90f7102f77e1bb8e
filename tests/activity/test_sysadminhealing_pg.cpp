// The daily administration heals a damaged stored generation from the
// client's replication partner on the test database: a good copy the
// partner delivers, as a separate file or into the directory's file store,
// restores byte for byte and is counted; a partner that fails, or none
// connected, leaves the deletion of proven damage as it was; the partner is
// connected for each set, told once at the run's end that its deliveries
// are finished, and closed when the activity goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/maintenance/sysadminactivity.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "sysadminpgfixture.h"
#include "system/stores/filestore.h"

namespace sysadminhealing_test {

using namespace deltachain;

constexpr int64_t kAccount = 3, kClient = 4, kSet = 5, kShare = 1, kDir = 6;
constexpr int64_t kPlainFile = 20;
constexpr time_t kNow = 1750000000;

time_t FixedNow()
{
    return kNow;
}

// What the scripted partner was asked and told; it outlives the activity,
// which owns the partner.
struct SPartnerLog {
    int nConnects = 0;
    int nAsked = 0;
    int nCompletions = 0;
    int nCloses = 0;
    int nAskedAfterCompletion = 0;
    int nAskedWhileDamagedPresent = 0;   // nothing was deleted before the question
    std::vector<int64_t> recordGenerations;   // of the last question
    std::vector<std::string> recordPaths;
};

enum class Partner { kDeliversFile, kDeliversIntoStore, kFails, kNotConnected };

// A replication partner that holds the good copy of each damaged
// generation (sGood) and delivers it as the mode says: over the stored
// file (the path below the location root), or as an entry of the
// directory's file store.
class CScriptedPartner : public IGroupFileChecker {
public:
    CScriptedPartner(Partner eMode, std::shared_ptr<SPartnerLog> pLog, std::string sRoot, std::string sGood)
        : m_eMode(eMode), m_pLog(std::move(pLog)), m_sRoot(std::move(sRoot)), m_sGood(std::move(sGood))
    {
    }
    bool Connect(int64_t, int64_t, int64_t, CApiError& error) override
    {
        ++m_pLog->nConnects;
        error.Clear();
        m_bConnected = m_eMode != Partner::kNotConnected;
        return m_bConnected;
    }
    bool IsConnected() override { return m_bConnected; }
    bool CheckFiles(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                    const GroupDeltaRecords& records, bool& bInStore, int64_t& nReceived, CApiError& error) override
    {
        ++m_pLog->nAsked;
        if (m_pLog->nCompletions > 0)
            ++m_pLog->nAskedAfterCompletion;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, nShare, nDirectory, nFile, nGeneration);
        if (std::filesystem::exists(m_sRoot + "/" + sPath))
            ++m_pLog->nAskedWhileDamagedPresent;
        m_pLog->recordGenerations.clear();
        m_pLog->recordPaths.clear();
        for (const auto& pRecord : records) {
            m_pLog->recordGenerations.push_back(pRecord->nGeneration);
            m_pLog->recordPaths.push_back(pRecord->sPath);
        }
        bInStore = false;
        nReceived = 0;
        switch (m_eMode) {
        case Partner::kNotConnected:
            ADD_FAILURE() << "asked without a link";
            return false;
        case Partner::kFails:
            error.SetError(5, "the partner holds no copy", 0x301);
            return false;
        case Partner::kDeliversFile: {
            std::ofstream(m_sRoot + "/" + sPath, std::ios::binary | std::ios::trunc) << m_sGood;
            nReceived = static_cast<int64_t>(m_sGood.size());
            return true;
        }
        case Partner::kDeliversIntoStore: {
            CFileStore store(&g_sPathManager);
            if (!store.Open(kAccount, kClient, kSet, nShare, nDirectory, error, CFileStore::MODE_READ_WRITE) ||
                !store.WriteEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration), m_sGood.data(),
                                  static_cast<int32_t>(m_sGood.size()), error) ||
                !store.CloseAndCompact(error))
                return false;
            bInStore = true;
            nReceived = static_cast<int64_t>(m_sGood.size());
            return true;
        }
        }
        return false;
    }
    void SendComplete() override { ++m_pLog->nCompletions; }
    void Close() override { ++m_pLog->nCloses; }

private:
    const Partner m_eMode;
    std::shared_ptr<SPartnerLog> m_pLog;
    const std::string m_sRoot;
    const std::string m_sGood;
    bool m_bConnected = false;
};

// An administration that keeps the numbers and types of what it records.
class CRecordingAdmin : public CQvSysAdmin {
public:
    CRecordingAdmin() : CQvSysAdmin(kAccount, kClient, -1, 0, nullptr, "C4", nullptr) {}
    void AddError(const CApiError& error) override
    {
        recorded.emplace_back(error.m_nNumber, error.m_nType);
        CQvSysAdmin::AddError(error);
    }
    int CountNumber(int64_t nNumber) const
    {
        int n = 0;
        for (const auto& entry : recorded)
            n += entry.first == nNumber ? 1 : 0;
        return n;
    }
    int Count(const char* pszKey, int nType = -1) const
    {
        int n = 0;
        for (const auto& [nNumber, nRecordedType] : recorded)
            n += nNumber == KeyNumber(pszKey) && (nType < 0 || nRecordedType == nType) ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int64_t, int>> recorded;
};

class SysAdminHealingPg : public CSysAdminPgTest {
protected:
    SysAdminHealingPg() : CSysAdminPgTest("sysadmin_healing_") {}
    // Descriptions of the set and its directory: changed, every file kept
    // separate (nothing is packed).
    void Describe(int64_t nSet)
    {
        for (bool bSet : {true, false}) {
            std::string sPath;
            if (bSet)
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
            else
                g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet, kShare, kDir);
            CDirDesc desc(g_sPathManager.GetExtendFS());
            desc.flags = 1;
            desc.headerValue3 = 3;
            CApiError error;
            ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
        }
    }
    // Two files of three chained generations each.
    void WriteChains()
    {
        SSetOptions options;
        options.ids = {kAccount, kClient, kSet, kShare, kDir};
        options.files = 2;
        options.generations = 3;
        m_Set = BuildSet(options);
        std::string sWhy;
        ASSERT_TRUE(WriteSet(m_Set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        Describe(kSet);
    }
    std::string Physical(const SSetFile& file, int64_t nGeneration)
    {
        return Path("loc1") + "/" + GenerationPath(file.chain, g_sPathManager, nGeneration);
    }
    std::string PlainPath()
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, kDir, kPlainFile, 1);
        return Path("loc1") + "/" + sPath;
    }
    // A regular stored generation (header and data) as its own file.
    std::string WritePlainGeneration()
    {
        extendfs::CDataHeader header = NoCipherHeader(900);
        header.backupTime = kNow - 1000;
        std::string sData = EncodeStoredHeader<std::string>(header, false);
        for (size_t n = 0; n < 900; ++n)
            sData += static_cast<char>('a' + n % 23);
        WriteFileBytes(PlainPath(), sData);
        return sData;
    }
    // Damage a header read proves: the file cut to ten bytes.
    static void CutShort(const std::string& sPath)
    {
        const std::string sHead = ReadFileText(sPath).substr(0, 10);
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sHead;
    }
    CDirDesc Desc(int64_t nSet, bool bDirectory)
    {
        std::string sPath;
        if (bDirectory)
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet, kShare, kDir);
        else
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, nSet);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(sPath, error)) << error.m_sText;
        return desc;
    }
    static int64_t Files(const CDirDesc& desc)
    {
        int64_t n = 0;
        for (int i = 0; i < 4; ++i)
            n += desc.stats.counts[i];
        return n;
    }
    static int64_t Stored(const CDirDesc& desc)
    {
        int64_t n = 0;
        for (int i = 0; i < 4; ++i)
            n += desc.stats.secondSizes[i];
        return n;
    }
    std::string StoreEntry(int64_t nFile, int64_t nGeneration)
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (!store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ))
            return "(no store)";
        std::vector<char> buffer(70000);
        const int32_t n =
            store.ReadEntry(static_cast<int32_t>(nFile), static_cast<int32_t>(nGeneration), buffer.data(), error);
        return n < 0 ? "(no entry)" : std::string(buffer.data(), static_cast<size_t>(n));
    }

    COverrideSettings m_Settings;
    SStoredSet m_Set;
};

// The newest delta of a chain damaged: cut short (its header cannot be
// read whole) or with a wrong first byte (proven damage).  A partner that
// delivers it restores the chain byte for byte and it is counted as before
// the damage.  One that fails, or none connected, leaves the deletion of
// the proven damage (the generation goes and is not counted); a file that
// cannot be read whole proves nothing and is reported and kept, the walk
// storing no figures.
TEST_F(SysAdminHealingPg, ADamagedDeltaIsHealedOrDeletedByThePartnersAnswer)
{
    enum class Damage { kCutShort, kWrongStart };
    struct Case {
        const char* pszCase;
        Damage eDamage;
        Partner eMode;
        bool bHealed;
        int nAsked;
    };
    const Case cases[] = {
        {"cut short, the partner delivers the file", Damage::kCutShort, Partner::kDeliversFile, true, 1},
        {"cut short, the partner fails", Damage::kCutShort, Partner::kFails, false, 1},
        {"cut short, no partner is connected", Damage::kCutShort, Partner::kNotConnected, false, 0},
        {"wrong start, the partner delivers the file", Damage::kWrongStart, Partner::kDeliversFile, true, 1},
        {"wrong start, the partner fails", Damage::kWrongStart, Partner::kFails, false, 1},
        {"wrong start, no partner is connected", Damage::kWrongStart, Partner::kNotConnected, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        WriteChains();
        const SCountedBytes before = CountedBytes(m_Set, g_sPathManager, Path("loc1"), false);
        const SSetFile& damaged = m_Set.files.front();
        const std::string sDamaged = Physical(damaged, 3);
        const std::string sGood = ReadFileText(sDamaged);
        const bool bProven = c.eDamage == Damage::kWrongStart;
        const char* pszKey = bProven ? "QVERR_INVALID_HEADER_INVALID_START" : "QVERR_SHORT_FILE_HEADER_READ";
        if (bProven) {
            std::string sWrong = sGood;
            sWrong[0] = 'X';
            std::ofstream(sDamaged, std::ios::binary | std::ios::trunc) << sWrong;
        } else {
            CutShort(sDamaged);
        }
        const std::string sBad = ReadFileText(sDamaged);
        const std::string sRowBefore = Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1);

        auto pLog = std::make_shared<SPartnerLog>();
        {
            CRecordingAdmin activity;
            activity.SetClock(&FixedNow);
            activity.SetGroupFileChecker(std::make_unique<CScriptedPartner>(c.eMode, pLog, Path("loc1"), sGood));
            activity.Run();
            EXPECT_EQ(pLog->nAsked, c.nAsked);
            EXPECT_EQ(pLog->nAskedWhileDamagedPresent, c.nAsked);
            EXPECT_EQ(activity.Count("QVERR_HEALING_REPLIC_FILE_RECOVERED"), c.bHealed ? 1 : 0);
            EXPECT_EQ(activity.Count("QVERR_DELETED_BAD_FILE"), !c.bHealed && bProven ? 1 : 0);
            // Healed, the damage is only information; otherwise an error.
            EXPECT_EQ(activity.Count(pszKey, 0x101), c.bHealed ? 1 : 0);
            EXPECT_EQ(activity.Count(pszKey, 0x301), c.bHealed ? 0 : 1);
            // The partner's own failure is reported too.
            EXPECT_EQ(activity.CountNumber(5), c.eMode == Partner::kFails ? 1 : 0);
            if (c.bHealed) {
                EXPECT_EQ(activity.GetErrorCount(), 0);
            }
        }
        if (c.nAsked > 0) {
            // The partner is asked with the chain's readable generations.
            EXPECT_EQ(pLog->recordGenerations, (std::vector<int64_t>{1, 2}));
            for (const std::string& sPath : pLog->recordPaths)
                EXPECT_FALSE(sPath.empty());
        }
        const CDirDesc set = Desc(kSet, false);
        if (c.bHealed) {
            EXPECT_EQ(ReadFileText(sDamaged), sGood);
            const SSetVerdict verdict = CheckStoredSet(m_Set, g_sPathManager, Path("loc1"));
            EXPECT_TRUE(verdict.Sound()) << verdict.Text();
            EXPECT_EQ(Files(set), 6);
            EXPECT_EQ(Stored(set), before.stored);
            EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "6\n");
            EXPECT_EQ(set.flags & CQvSysAdmin::kFlagProblems, 0u);
        } else if (bProven) {
            EXPECT_FALSE(std::filesystem::exists(sDamaged));
            EXPECT_EQ(Files(set), 5);
            EXPECT_EQ(Stored(set), CountedBytes(m_Set, g_sPathManager, Path("loc1"), false).stored);
            EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), "5\n");
            EXPECT_NE(set.flags & CQvSysAdmin::kFlagProblems, 0u);
        } else {
            EXPECT_EQ(ReadFileText(sDamaged), sBad) << "what could not be read stays as it is";
            EXPECT_EQ(Rows("SELECT files FROM backup_sets WHERE req_id = 5", 1), sRowBefore);
        }
        if (!c.bHealed) {
            // The other file's chain is untouched.
            const SSetVerdict verdict = CheckStoredFile(m_Set.files.back(), g_sPathManager, Path("loc1"));
            EXPECT_TRUE(verdict.Sound()) << verdict.Text();
        }
    }
}

// A recycled base proven damaged is deleted like any proven damage, and
// reported so; the partner, connected or not, is never asked for it (it
// holds the client's backups, not the server's recycled bases).
TEST_F(SysAdminHealingPg, ADamagedRecycledBaseIsDeletedWithoutAskingThePartner)
{
    for (Partner eMode : {Partner::kNotConnected, Partner::kDeliversFile}) {
        SCOPED_TRACE(eMode == Partner::kNotConnected ? "no partner" : "a partner that would deliver");
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        SSetOptions options;
        options.ids = {kAccount, kClient, kSet, kShare, kDir};
        options.files = 1;
        options.generations = 3;
        m_Set = BuildSet(options);
        RecycleInModel(m_Set.files.front(), 1);
        std::string sWhy;
        ASSERT_TRUE(WriteSet(m_Set, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        Describe(kSet);
        const std::string sRecycled = Physical(m_Set.files.front(), -1);
        ASSERT_TRUE(std::filesystem::exists(sRecycled));
        std::string sWrong = ReadFileText(sRecycled);
        sWrong[0] = 'X';
        std::ofstream(sRecycled, std::ios::binary | std::ios::trunc) << sWrong;

        auto pLog = std::make_shared<SPartnerLog>();
        {
            CRecordingAdmin activity;
            activity.SetClock(&FixedNow);
            activity.SetGroupFileChecker(std::make_unique<CScriptedPartner>(eMode, pLog, Path("loc1"), sWrong));
            activity.Run();
            EXPECT_EQ(activity.Count("QVERR_INVALID_HEADER_INVALID_START", 0x301), 1);
            EXPECT_EQ(activity.Count("QVERR_DELETED_BAD_FILE", 0x301), 1);
            EXPECT_EQ(activity.Count("QVERR_HEALING_REPLIC_FILE_RECOVERED"), 0);
        }
        EXPECT_EQ(pLog->nAsked, 0);
        EXPECT_FALSE(std::filesystem::exists(sRecycled));
        EXPECT_NE(Desc(kSet, false).flags & CQvSysAdmin::kFlagProblems, 0u);
    }
}

// A partner that delivers into the directory's file store: the entry holds
// the good copy byte for byte and is counted with the store's entries, the
// damaged file of its own is gone, and the directory keeps a problem mark.
TEST_F(SysAdminHealingPg, ACopyDeliveredIntoTheFileStoreReplacesTheDamagedFile)
{
    const std::string sGood = WritePlainGeneration();
    Describe(kSet);
    CutShort(PlainPath());
    auto pLog = std::make_shared<SPartnerLog>();
    {
        CRecordingAdmin activity;
        activity.SetClock(&FixedNow);
        activity.SetGroupFileChecker(
            std::make_unique<CScriptedPartner>(Partner::kDeliversIntoStore, pLog, Path("loc1"), sGood));
        activity.Run();
        EXPECT_EQ(activity.Count("QVERR_HEALING_REPLIC_FILE_RECOVERED"), 1);
        EXPECT_EQ(activity.Count("QVERR_DELETED_BAD_FILE"), 0);
        EXPECT_EQ(activity.GetErrorCount(), 0);
    }
    EXPECT_EQ(pLog->nAsked, 1);
    EXPECT_EQ(pLog->nAskedWhileDamagedPresent, 1);
    EXPECT_TRUE(pLog->recordGenerations.empty());
    EXPECT_FALSE(std::filesystem::exists(PlainPath()));
    EXPECT_EQ(StoreEntry(kPlainFile, 1), sGood);
    const CDirDesc set = Desc(kSet, false);
    EXPECT_EQ(Files(set), 1);
    EXPECT_EQ(Stored(set), static_cast<int64_t>(sGood.size()));
    EXPECT_EQ(Rows("SELECT files, qv_size::bigint FROM backup_sets WHERE req_id = 5", 2),
              "1|" + std::to_string(sGood.size()) + "\n");
    EXPECT_NE(Desc(kSet, true).flags & CQvSysAdmin::kFlagProblems, 0u);
}

// A damaged entry of the directory's file store is offered once the store
// was saved.  Delivered into the store, the entry holds the good copy;
// delivered as a file of its own, that file counts and the entry leaves
// the store; without a delivery the entry is reported and kept as it was.
TEST_F(SysAdminHealingPg, ADamagedStoreEntryIsHealedOrKept)
{
    struct Case {
        const char* pszCase;
        Partner eMode;
        const char* pszSeparate;   // what lies as a file of its own afterwards
        const char* pszEntry;      // what the store entry holds afterwards
        int64_t nCounted;
    };
    const Case cases[] = {
        {"the partner delivers into the store", Partner::kDeliversIntoStore, "", "good", 1},
        {"the partner delivers a file", Partner::kDeliversFile, "good", "(no entry)", 1},
        {"the partner fails", Partner::kFails, "", "damaged", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        const std::string sGood = WritePlainGeneration();
        Describe(kSet);
        std::filesystem::remove(PlainPath());
        const std::string sDamaged = sGood.substr(0, 10);
        {
            CFileStore store(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ_WRITE))
                << error.m_sText;
            ASSERT_TRUE(store.WriteEntry(static_cast<int32_t>(kPlainFile), 1, sDamaged.data(),
                                         static_cast<int32_t>(sDamaged.size()), error))
                << error.m_sText;
            ASSERT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
        }
        auto pLog = std::make_shared<SPartnerLog>();
        {
            CRecordingAdmin activity;
            activity.SetClock(&FixedNow);
            activity.SetGroupFileChecker(std::make_unique<CScriptedPartner>(c.eMode, pLog, Path("loc1"), sGood));
            activity.Run();
            EXPECT_EQ(pLog->nAsked, 1);
            EXPECT_EQ(activity.Count("QVERR_HEALING_REPLIC_FILE_RECOVERED"), c.nCounted);
            if (c.nCounted > 0) {
                EXPECT_EQ(activity.GetErrorCount(), 0);
            }
        }
        auto expected = [&](const std::string& sWhat) {
            return sWhat == "good" ? sGood : sWhat == "damaged" ? sDamaged : sWhat;
        };
        EXPECT_EQ(std::filesystem::exists(PlainPath()) ? ReadFileText(PlainPath()) : std::string(),
                  expected(c.pszSeparate));
        EXPECT_EQ(StoreEntry(kPlainFile, 1), expected(c.pszEntry));
        const CDirDesc set = Desc(kSet, false);
        EXPECT_EQ(Files(set), c.nCounted);
        EXPECT_EQ(Stored(set), c.nCounted > 0 ? static_cast<int64_t>(sGood.size()) : 0);
    }
}

// An entry of the directory's file store whose header is proven wrong, and
// that no partner delivers again, leaves the store as proven damage of a
// file of its own does: reported once with its path, a problem of the
// directory and the set.  One that could not be read whole stays.
TEST_F(SysAdminHealingPg, AStoreEntryProvenDamagedLeavesTheStoreWithoutADelivery)
{
    struct Case {
        const char* pszCase;
        Partner eMode;
        bool bProven;
        int nAsked;
    };
    const Case cases[] = {
        {"proven, no partner connected", Partner::kNotConnected, true, 0},
        {"proven, the partner fails", Partner::kFails, true, 1},
        {"cut short, no partner connected", Partner::kNotConnected, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        const std::string sGood = WritePlainGeneration();
        Describe(kSet);
        std::filesystem::remove(PlainPath());
        std::string sDamaged = sGood;
        if (c.bProven)
            sDamaged[0] = 'X';
        else
            sDamaged = sGood.substr(0, 10);
        {
            CFileStore store(&g_sPathManager);
            CApiError error;
            ASSERT_TRUE(store.Open(kAccount, kClient, kSet, kShare, kDir, error, CFileStore::MODE_READ_WRITE))
                << error.m_sText;
            ASSERT_TRUE(store.WriteEntry(static_cast<int32_t>(kPlainFile), 1, sDamaged.data(),
                                         static_cast<int32_t>(sDamaged.size()), error))
                << error.m_sText;
            ASSERT_TRUE(store.CloseAndCompact(error)) << error.m_sText;
        }
        const char* pszKey = c.bProven ? "QVERR_INVALID_HEADER_INVALID_START" : "QVERR_SHORT_FILE_HEADER_READ";
        auto pLog = std::make_shared<SPartnerLog>();
        {
            CRecordingAdmin activity;
            activity.SetClock(&FixedNow);
            activity.SetGroupFileChecker(std::make_unique<CScriptedPartner>(c.eMode, pLog, Path("loc1"), sGood));
            activity.Run();
            EXPECT_EQ(activity.Count(pszKey, 0x301), 1);
        }
        EXPECT_EQ(pLog->nAsked, c.nAsked);
        EXPECT_EQ(StoreEntry(kPlainFile, 1), c.bProven ? std::string("(no entry)") : sDamaged);
        if (c.bProven) {
            EXPECT_NE(Desc(kSet, true).flags & CQvSysAdmin::kFlagProblems, 0u);
            EXPECT_NE(Desc(kSet, false).flags & CQvSysAdmin::kFlagProblems, 0u);
            EXPECT_EQ(Files(Desc(kSet, false)), 0);
        }
    }
}

// A library link whose library file is gone (every location mounted) is
// deleted with its library entry marked invalid, and the partner is asked
// for the generation: a copy it delivers as a file of its own stays and is
// counted as it reads, the link's finding then only information; without
// one the link stays gone, nothing counts, and the finding is an error.
TEST_F(SysAdminHealingPg, ALinkWhoseLibraryFileIsGoneIsAskedOfThePartner)
{
    ShadowTable("public_files");
    Exec("INSERT INTO public_files (pub_id, status) VALUES (701, 2)");
    const struct {
        const char* pszCase;
        Partner eMode;
        int64_t nCounted;
    } cases[] = {
        {"the partner delivers a file", Partner::kDeliversFile, 1},
        {"the partner fails", Partner::kFails, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
        const std::string sGood = WritePlainGeneration();
        // The stub: a client library link to entry 701, whose file is absent.
        extendfs::CDataHeader header = NoCipherHeader(0);
        header.fileFlags = extendfs::kFileFlagPublicLibrary;
        header.libraryLinkId = 701;
        header.backupTime = kNow - 1000;
        WriteFileBytes(PlainPath(), EncodeStoredHeader<std::string>(header, false));
        Describe(kSet);
        auto pLog = std::make_shared<SPartnerLog>();
        {
            CRecordingAdmin activity;
            activity.SetClock(&FixedNow);
            activity.SetGroupFileChecker(std::make_unique<CScriptedPartner>(c.eMode, pLog, Path("loc1"), sGood));
            activity.Run();
            EXPECT_EQ(pLog->nAsked, 1);
            EXPECT_EQ(pLog->nAskedWhileDamagedPresent, 0) << "the link goes before the partner is asked";
            // The link's finding once, as information when a copy came, as
            // an error followed by the deletion otherwise.
            EXPECT_EQ(activity.Count("QVERR_FILE_DELETE_BECAUSE_OF_LINK", c.nCounted > 0 ? 0x101 : 0x301), 1);
            EXPECT_EQ(activity.Count("QVERR_FILE_DELETE_BECAUSE_OF_LINK"), 1);
            EXPECT_EQ(activity.Count("QVERR_DELETED_BAD_FILE"), c.nCounted > 0 ? 0 : 1);
            EXPECT_EQ(activity.Count("QVERR_HEALING_REPLIC_FILE_RECOVERED"), c.nCounted);
        }
        EXPECT_EQ(std::filesystem::exists(PlainPath()) ? ReadFileText(PlainPath()) : std::string(),
                  c.nCounted > 0 ? sGood : std::string());
        const CDirDesc set = Desc(kSet, false);
        EXPECT_EQ(Files(set), c.nCounted);
        EXPECT_EQ(Stored(set), c.nCounted > 0 ? static_cast<int64_t>(sGood.size()) : 0);
        EXPECT_EQ(Rows("SELECT status FROM public_files WHERE pub_id = 701", 1), "0\n");
        Exec("UPDATE public_files SET status = 2");
    }
}

// A whole-client run over two sets connects the partner for each set,
// sends the completion once at its end, and the partner is closed only
// when the activity goes.
TEST_F(SysAdminHealingPg, ThePartnerIsConnectedPerSetCompletedOnceAndClosedAtTheEnd)
{
    Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (4, 8, 'second', 1)");
    WriteChains();
    SSetOptions options;
    options.ids = {kAccount, kClient, 8, kShare, kDir};
    options.files = 1;
    options.generations = 2;
    const SStoredSet second = BuildSet(options);
    std::string sWhy;
    ASSERT_TRUE(WriteSet(second, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
    Describe(8);
    const SSetFile& damaged = m_Set.files.front();
    const std::string sGood = ReadFileText(Physical(damaged, 3));
    CutShort(Physical(damaged, 3));

    auto pLog = std::make_shared<SPartnerLog>();
    {
        CRecordingAdmin activity;
        activity.SetClock(&FixedNow);
        activity.SetGroupFileChecker(
            std::make_unique<CScriptedPartner>(Partner::kDeliversFile, pLog, Path("loc1"), sGood));
        activity.Run();
        EXPECT_EQ(pLog->nConnects, 2);
        EXPECT_EQ(pLog->nAsked, 1);
        EXPECT_EQ(pLog->nCompletions, 1);
        EXPECT_EQ(pLog->nAskedAfterCompletion, 0);
        EXPECT_EQ(pLog->nCloses, 0);
    }
    EXPECT_EQ(pLog->nCompletions, 1);
    EXPECT_EQ(pLog->nCloses, 1);
    EXPECT_EQ(Files(Desc(kSet, false)), 6);
    EXPECT_EQ(Files(Desc(8, false)), 2);
    const SSetVerdict verdict = CheckStoredSet(m_Set, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(verdict.Sound()) << verdict.Text();
}

}  // namespace sysadminhealing_test
