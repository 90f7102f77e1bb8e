// The library merge of the imports (migimport::MergeLibraryRecord) over
// the test database and live storage: a new library entry of either import
// raises the signature table's count of its full signature by the library
// threshold while the table is ready; a matched entry and a table not yet
// filled leave the table alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "activity/migration/importlibrary.h"
#include "activity/migration/importlibraryrows.h"
#include "activity/migration/migrecords.h"
#include "common/filetree.h"
#include "common/overridesettings.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "ombrixapi/apierror.h"
#include "system/libraryservice/signaturecounts.h"
#include "util/configids.h"

namespace miglibrarymerge_pg {

namespace fs = std::filesystem;

// These ids are repeated as literals in the rows that SetUp inserts, so they have to be changed
// together.
constexpr int64_t kAccount = 44;
constexpr int64_t kClient = 4400;
constexpr long kThreshold = 5;

// A signature table that records what it is given.
class CRecordingCounts : public ISignatureCounts {
public:
    bool IsReady() override { return m_bReady; }
    void AddToCounterTable(const unsigned char* pSignature, int nBytes, int nAmount) override
    {
        // Copies the signature with its explicit length, since the pointer is only lent for the
        // call and the bytes may include zeros.
        m_Added.push_back({std::string(reinterpret_cast<const char*>(pSignature), static_cast<size_t>(nBytes)), nAmount});
    }
    int GetCounterTableValue(const unsigned char*, int) override { return 0; }

    bool m_bReady = true;
    std::vector<std::pair<std::string, int>> m_Added;
};

class LibraryMerge : public CServerStorageTest {
protected:
    LibraryMerge() : CServerStorageTest("qvmiglibrarymerge_") {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        // Returning from the base SetUp does not end this one, so a skip or fatal failure there
        // has to be checked before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The public_files row carries a signature of sixteen 0x22 bytes. It is the entry that the
        // last case of the test is meant to match.
        for (const char* pszSQL : {"INSERT INTO customer (account_id, account_num) VALUES (44, 'A44')",
                                   "INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (4400, 'A44', "
                                   "'C44', 3)",
                                   "INSERT INTO public_files (first_sig, full_sig, pub_id, account_id, box_id, "
                                   "file_size, pub_date, status, qv_size) VALUES (decode(repeat('22', 16), 'hex'), "
                                   "decode(repeat('22', 16), 'hex'), 900, 0, 0, 10, 0, 1, 10)"})
            ASSERT_TRUE(m_Db.Exec(pszSQL)) << pszSQL;
        m_Settings.SetLong(configid::kLibraryThreshold, kThreshold);
        fs::create_directories(Path("export/mig_lib"));
        // The file is named after the record's m_nPubId, 7, and its text is 16 bytes long, the
        // size that Merge states in the row.
        WriteFileBytes(Path("export/mig_lib/7"), std::string("library contents"));
        InstallSignatureCounts(&m_Counts);
    }
    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, so it must be withdrawn before
        // the fixture is destroyed. This also runs after a skipped SetUp, where nothing was
        // installed.
        InstallSignatureCounts(nullptr);
        CServerStorageTest::TearDown();
    }

    // Merges exported library file 7 of signature sFull (everyone's).
    migimport::LibraryMap Merge(const std::string& sFull)
    {
        MigLibraryFileRow row;
        row.m_sFirstSig = sFull;
        row.m_sFullSig = sFull;
        row.m_nPubId = 7;
        row.m_dFileSize = 16;
        row.m_dStoredSize = 16;
        migimport::LibraryTarget target;
        target.nAccountId = kAccount;
        target.nClientId = kClient;
        target.sLibraryFolder = Path("export/mig_lib/");
        // The buffer is lent from the fixture and outlives the merge.
        target.pBuffer = m_Buffer.data();
        target.nBuffer = m_Buffer.size();
        migimport::LibraryMap map;
        // Any error reported by the merge fails the test, so callers need not check the map for a
        // silent failure.
        migimport::MergeLibraryRecord(row, target, map, [](const CApiError& e) { ADD_FAILURE() << e.m_sText; });
        return map;
    }

    COverrideSettings m_Settings;
    CRecordingCounts m_Counts;
    std::vector<unsigned char> m_Buffer = std::vector<unsigned char>(65536);
};

TEST_F(LibraryMerge, ANewEntryOfEitherImportRaisesItsSignaturesCountWhileTheTableIsReady)
{
    struct Case {
        const char* pszWhat;
        std::string sFull;
        bool bReady;
        bool bRaised;
    };
    // The signatures differ so that no case finds the entry made by an earlier one. If the second
    // case reused 0x11, it would match and no longer test a new entry against an unready table.
    const Case cases[] = {
        {"a new entry", std::string(16, '\x11'), true, true},
        {"a table not yet filled", std::string(16, '\x33'), false, false},
        {"an entry this server holds", std::string(16, '\x22'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // The recorder is shared by all cases, so a raise from the first would otherwise be
        // counted in the next.
        m_Counts.m_Added.clear();
        m_Counts.m_bReady = c.bReady;
        const migimport::LibraryMap map = Merge(c.sFull);
        // The exported id 7 has to be mapped in every case, raised or not; at(7) below would throw
        // without it.
        ASSERT_EQ(map.count(7), 1u);
        EXPECT_GT(map.at(7).nLibraryId, 0);
        if (c.bRaised) {
            ASSERT_EQ(m_Counts.m_Added.size(), 1u);
            EXPECT_EQ(m_Counts.m_Added[0].first, c.sFull);
            // The count rises by the whole threshold of 5 in a single call, not by 1 per merged
            // entry.
            EXPECT_EQ(m_Counts.m_Added[0].second, kThreshold);
        } else {
            EXPECT_TRUE(m_Counts.m_Added.empty());
        }
    }
}

}  // namespace miglibrarymerge_pg
