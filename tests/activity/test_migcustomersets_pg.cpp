// One client's stored data brought in by the customer import's rules
// (CStoredSetImport with bCustomerImport) from an export tree into live
// storage over the test database, watched through the status lines of a
// recording activity: a copied set, the client's dumps (named by its serial
// here, qvdelta.dmp keeping its name), what a stop leaves out, and a set
// whose lock is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "activity/migration/importlibrary.h"
#include "activity/migration/importsets.h"
#include "common/filetree.h"
#include "common/serverstoragefixture.h"
#include "common/storedfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvlocale/localizedstring.h"
#include "system/chain/activity.h"

namespace migcustomersets_pg {

namespace fs = std::filesystem;

constexpr int64_t kAccount = 43;
constexpr int64_t kClient = 4300;

// An activity that keeps every status line it is given.
class CRecordingActivity : public CActivity {
public:
    CRecordingActivity() : CActivity(124) { SetActivityType(124); }
    void OpenSessionLog() override {}
    void CloseSessionLog() override {}
    void Run() override {}
    void SetStatusText(int nKind, const CLocalizedString& text) override { m_Lines.emplace_back(nKind, text.m_sText); }

    // The lines of one kind, in order.
    std::vector<std::string> Lines(int nKind) const
    {
        std::vector<std::string> out;
        for (const auto& line : m_Lines)
            if (line.first == nKind)
                out.push_back(line.second);
        return out;
    }
    std::vector<std::pair<int, std::string>> m_Lines;
};

class CustomerSetImport : public CServerStorageTest {
protected:
    CustomerSetImport() : CServerStorageTest("qvmigcustomersets_") {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const std::string& sSQL :
             {std::string("INSERT INTO customer (account_id, account_num) VALUES (43, 'A43')"),
              std::string("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (4300, 'A43', 'C60', 3)")})
            ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL;
        // The client's directory, as the table import makes it.
        std::string sClient;
        g_sPathManager.GetSetPath(sClient, kAccount, kClient, 0, 0, 0, 0, 0);
        CSimpleErrorHolder errors;
        ASSERT_TRUE(g_sPathManager.GetExtendFS()->CreateDirectory(sClient.c_str(), &errors, 0, 0, false));
        // The exported client's folder: set 1 with one generation, and two
        // dumps.
        m_sRoot = Path("export/mig_root/7/");
        for (const std::string& sFolder : {m_sRoot + "1/", m_sRoot + "1/1/", m_sRoot + "1/1/1/1/"}) {
            fs::create_directories(sFolder);
            CDirDesc desc(nullptr);
            desc.text1 = "folder";
            CApiError error;
            ASSERT_TRUE(desc.SaveToEncStream(sFolder, error, nullptr, 0)) << error.m_sText;
        }
        WriteFileBytes(m_sRoot + "1/1/1/1/1.1", StoredFileOf(NoCipherHeader(5), "a", std::string("hello")));
        WriteFileBytes(m_sRoot + "QVC000007_0415.dmp", std::string("the client's dump"));
        WriteFileBytes(m_sRoot + "qvdelta.dmp", std::string("the delta dump"));
    }

    void Import(CRecordingActivity& activity)
    {
        CStoredSetImport::Params params;
        params.pActivity = &activity;
        params.pLibrary = &m_Library;
        params.nAccountId = kAccount;
        params.nClientId = kClient;
        params.sSourceRoot = m_sRoot;
        params.nExportedClient = 7;
        params.bCustomerImport = true;
        params.pBuffer = m_Buffer.data();
        CStoredSetImport sets(std::move(params));
        sets.ImportBackupSets();
    }

    // The physical path of a stored object of the client.
    std::string Stored(int64_t nSet = 0, int64_t nFile = 0, int64_t nGen = 0)
    {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, nSet, nSet != 0 ? 1 : 0, nSet != 0 ? 1 : 0, nFile,
                                  nGen);
        return LocationRoot() + "/" + sLogical;
    }
    std::string Logical(const std::string& sName)
    {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kAccount, kClient, 0, 0, 0, 0, 0);
        return sLogical + sName;
    }

    static bool AnyContains(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "")
    {
        for (const std::string& s : lines)
            if (s.find(a) != std::string::npos && s.find(b) != std::string::npos)
                return true;
        return false;
    }

    std::string m_sRoot;
    migimport::LibraryMap m_Library;
    std::vector<unsigned char> m_Buffer = std::vector<unsigned char>(CStoredSetImport::kBufferSize);
};

TEST_F(CustomerSetImport, TheDumpsAreNamedByTheSerialAndShownAsTheyGo)
{
    CRecordingActivity activity;
    Import(activity);
    EXPECT_EQ(activity.GetErrorCount(), 0);
    EXPECT_EQ(ReadFileText(Stored(1, 1, 1)), StoredFileOf(NoCipherHeader(5), "a", std::string("hello")));
    EXPECT_EQ(ReadFileText(Stored() + "C60.dmp"), "the client's dump");
    EXPECT_EQ(ReadFileText(Stored() + "qvdelta.dmp"), "the delta dump");

    // The set line, then one line for each dump: qvdelta.dmp by its name,
    // the other by where it goes; the current action names both paths.
    const std::vector<std::string> sets = activity.Lines(kMonitorKindTitle);
    EXPECT_TRUE(AnyContains(sets, "qvdelta.dmp")) << "no set line for qvdelta.dmp";
    EXPECT_TRUE(AnyContains(sets, Logical("C60.dmp"))) << "no set line for the renamed dump";
    const std::vector<std::string> actions = activity.Lines(kMonitorKindStatus);
    EXPECT_TRUE(AnyContains(actions, m_sRoot + "QVC000007_0415.dmp", Logical("C60.dmp")));
    EXPECT_TRUE(AnyContains(actions, m_sRoot + "qvdelta.dmp", Logical("qvdelta.dmp")));
}

TEST_F(CustomerSetImport, AfterAStopNoSetIsImportedButTheDumpsStillAre)
{
    CRecordingActivity activity;
    activity.StopWithReason(1, "test");
    Import(activity);
    EXPECT_FALSE(fs::exists(Stored(1, 1, 1))) << "a set was imported after the stop";
    EXPECT_EQ(ReadFileText(Stored() + "C60.dmp"), "the client's dump");
    EXPECT_EQ(ReadFileText(Stored() + "qvdelta.dmp"), "the delta dump");
}

// A set whose lock another activity holds: the refusal is logged and the
// set is imported all the same.
TEST_F(CustomerSetImport, ASetWhoseLockIsRefusedIsLoggedAndImportedAllTheSame)
{
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError lockError;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, 1, kLockModeReadWrite, 8, "holder", pHeld, lockError))
        << lockError.m_sText;
    CRecordingActivity activity;
    Import(activity);
    EXPECT_EQ(activity.GetErrorCount(), 1) << "the refused lock, nothing else";
    EXPECT_EQ(ReadFileText(Stored(1, 1, 1)), StoredFileOf(NoCipherHeader(5), "a", std::string("hello")));
}

}  // namespace migcustomersets_pg
