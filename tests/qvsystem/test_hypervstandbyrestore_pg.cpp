// Standby restores of a stored Hyper-V set end to end: the real server
// program, asked through a logged-in console (VUVRestore 0 for the restore
// points, 1 for the restore), restores the shared stored Hyper-V set
// (common/hypervset/: a full generation and three incremental ones) from
// its storage location to the scripted standby-VM server's Hyper-V host
// over the encrypted link.  Every file the host holds is compared with
// what the restorer makes of its stored generation in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "api/encryptioncache.h"
#include "common/bytes.h"
#include "common/restoredstream.h"
#include "common/hypervset/storedhypervset.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"

namespace hypervstandbyrestore_pg {

namespace {

using namespace std::chrono_literals;

// Sixteen characters, the key length of AES-128; the client key below has thirty-two, the length
// of AES-256. CookieHex and StoredSecret both start from these clear texts, so the cookie rows and
// the stored key row agree.
const std::string kAccountKey = "account-key-0016";
const std::string kClientKey = "client-key-of-thirty-two-bytes!!";
constexpr int32_t kAccountKeyType = ENCRYPTION_TYPE_AES128;
constexpr int32_t kClientKeyType = ENCRYPTION_TYPE_AES256;
// Message number whose request count on the scripted server shows, at the end of the test, that
// the restore went through that server.
constexpr int32_t kHyperVMachineMsg = 5580;

// Encodes a clear text the way the key and password columns receive it here. A failed encoding is
// recorded as a non-fatal failure and whatever sStored holds is still returned, so the rows that
// follow can fail as a consequence.
std::string StoredSecret(int nType, const std::string& sPlain)
{
    UseInstallationSecretsKey();
    std::string sStored;
    CApiError error;
    EXPECT_TRUE(CEncryptedValue(nType).Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(),
                                              sStored, error))
        << error.m_sText;
    // The secrets key is set up for this one encoding and dropped again, so each call brings its
    // own and none stays behind in the test process.
    CEncryptedValue::ClearStoredSecretsKey();
    return sStored;
}

// The cookie a key is checked against: the key enciphered with itself, its
// first 16 bytes (hex).
std::string CookieHex(int32_t nType, const std::string& sKey)
{
    // A short key is padded with zeros: the 16-byte account key fills key[0] to key[15] and the
    // other 16 bytes stay 0. The min keeps a longer string from running past the array.
    unsigned char key[32] = {};
    std::memcpy(key, sKey.data(), std::min<size_t>(sKey.size(), sizeof(key)));
    // Encryption works in place, so it gets a copy and the key bytes stay intact.
    unsigned char text[32];
    std::memcpy(text, key, sizeof(text));
    CEncryptionCache ciphers;
    CEncryption* pCipher = ciphers.Get(nType);
    CApiError error;
    // The chain stops at the first step that fails: a null cipher is not dereferenced, and nothing
    // is encrypted before the key and the IV are set.
    EXPECT_TRUE(pCipher != nullptr && pCipher->SetKey(key, error) && pCipher->SetIV(nullptr, error) &&
                pCipher->Encrypt(text, text, sizeof(text), error))
        << error.m_sText;
    // Sixteen bytes give 32 hex digits, which the inserts put behind \x as a PostgreSQL bytea
    // literal.
    return ToHex(text, 16);
}

// Holds what both sides of the restore share: the scripted standby server, the root of the storage
// location and the description of the stored set. The test calls StartWithStoredSet first, since
// the other members have no useful content before it.
class HyperVStandbyRestoreEndToEnd : public COperatorServerTest {
protected:
    void TearDown() override
    {
        // The path manager is global to the process, so the location registered by
        // StartWithStoredSet would outlive this test if it were not removed here.
        g_sPathManager.GetExtendFS()->ClearLocations();
        COperatorServerTest::TearDown();
    }
    // Query reports a failure as the text <failed>. The check is non-fatal, so the remaining
    // inserts still run and the failing statement is printed.
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }

    // The standby-VM server, the server program, its storage location in
    // this process's path manager, the stored set and the set's rows.
    void StartWithStoredSet()
    {
        // The standby server comes up first because its port goes into the vuv_servers row below.
        // A fatal assertion here leaves just this helper, so the caller has to test for failure
        // itself.
        ASSERT_TRUE(m_Vuv.Start());
        m_Vuv.SetVersion(14, 1, 0, 2);
        m_sConfigLines = CTestVuvServer::ConfigFileLines();
        StartServer(0, false, {"QV_TEST_STANDBY_SECOND_MS=100"});
        // StartServer can skip or fail the test, but that does not end this function; without the
        // check the queries below would run with no server.
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string sLocations = Query("SELECT id, path FROM storage_locations ORDER BY id LIMIT 1");
        // Columns come back joined by a bar: "1|/data/loc\n" gives location id 1 and, once the
        // tail is trimmed, the root /data/loc.
        const size_t nBar = sLocations.find('|');
        ASSERT_NE(nBar, std::string::npos) << sLocations;
        const int64_t nLocation = std::stoll(sLocations.substr(0, nBar));
        m_sRoot = sLocations.substr(nBar + 1);
        // Drops the line end and any closing slashes, as paths are later built as root + "/" +
        // path.
        while (!m_sRoot.empty() && (m_sRoot.back() == '\n' || m_sRoot.back() == '/'))
            m_sRoot.pop_back();
        std::vector<extendfs::CStorageLocation*> none;
        // The location gets the id and root read from the server's database, so this process
        // resolves stored paths to the same files as the server.
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(nLocation, m_sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        // The callback puts each stored file under the root, creating its folders first. Its
        // ASSERT returns from the lambda alone; the inserts below still run, and the caller's
        // HasFatalFailure check then stops the test.
        m_Stored = WriteStoredHyperVSet({}, [this](const std::string& sPath, const std::string& sBytes) {
            const std::string sFull = m_sRoot + "/" + sPath;
            std::filesystem::create_directories(std::filesystem::path(sFull).parent_path());
            std::ofstream out(sFull, std::ios::binary | std::ios::trunc);
            out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
            ASSERT_TRUE(static_cast<bool>(out)) << sFull;
        });

        Exec("INSERT INTO customer (account_id, account_num, enc_cookie) VALUES (5, 'A-5', '\\x" +
             CookieHex(kAccountKeyType, kAccountKey) + "')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, enc_cookie) VALUES (12, 'A-5', 'SN-12', '\\x" +
             CookieHex(kClientKeyType, kClientKey) + "')");
        // The set has two numbers: req_id 3 is what the console requests carry as m_nSetId, while
        // set_id 700 links the vuv_vbs row and is what the connection_log queries filter on.
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
             "(700, 12, 3, 'Hyper-V VMs', 24, 10, 1)");
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (12, " +
             std::to_string(kAccountKeyType) + ", '" + StoredSecret(CEncryptedValue::TYPE_AES256, kAccountKey) +
             "', " + std::to_string(kClientKeyType) + ", '" +
             StoredSecret(CEncryptedValue::TYPE_AES256, kClientKey) + "')");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
             "(1, 5, 12, 3, 700, 2, 0)");
        Exec("INSERT INTO vuv_servers (server_id, name, addr, port) VALUES (4, 'standby', '127.0.0.1', " +
             std::to_string(m_Vuv.Port()) + ")");
        Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw, type) VALUES (6, 'hv01', 'Administrator', '" +
             StoredSecret(CEncryptedValue::TYPE_AES128, "Host-Secret-6") + "', 3)");
        // Row 1 carries the links to server 4 and host 6 and the target folder. The C++ literal
        // yields D:\\Standby, which the E'' string turns into D:\Standby, the folder used for the
        // expected paths.
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, flags) VALUES "
             "(1, 1, 4, 6, 0, 0, '', E'D:\\\\Standby', 0)");
        // Row 10 is the machine itself, with no server, host or folder of its own. Its last_gen
        // starts at 0, so finding the newest generation there afterwards shows that the restore
        // updated it.
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, config_id, name, folder, "
             "flags, last_gen, poweron_priority) VALUES (10, 1, 0, 0, 1, 10, " + std::to_string(kHyperVDocumentFile) +
             ", 'web.example(Web01)', '', 1, 0, 1)");
    }

    // What the restorer makes of a stored file generation in this process.
    static Bytes Restored(const HyperVStoredRef& ref)
    {
        const StoredFileKey key{ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId,
                                ref.nDirId,     ref.nFileId,   ref.nGeneration};
        Bytes out = RestoredClientStream(key);
        return out;
    }
    // Logged events of type 1 and above in the order of their ids, attached to failed waits and
    // checks to show what the server reported.
    std::string Findings() { return Query("SELECT type, error, ev_text FROM event_log WHERE type >= 1 ORDER BY ev_id"); }

    CTestVuvServer m_Vuv;
    std::string m_sRoot;
    StoredHyperVSet m_Stored;
};

TEST_F(HyperVStandbyRestoreEndToEnd, TheBackupDocumentsAreListedAndTheNewestGenerationIsRestoredWithItsChain)
{
    StartWithStoredSet();
    // The helper's fatal assertions do not end the test body, so it has to stop here itself.
    if (IsSkipped() || HasFatalFailure())
        return;
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // The restore points: one backup document per generation.
    {
        VUVRestore_Request_Msg request;
        request.m_Header.m_nAccountId = 5;
        request.m_Header.m_nBoxId = 12;
        request.m_Header.m_nSetId = 3;
        VUVRestore_Response_Msg response;
        data.Client().Manager()->CallOperation(&request, &response, 0, 0);
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::vector<int64_t> generations;
        for (const VUVRestoreList& item : response.m_Items) {
            // In a listed restore point m_nFileId holds the directory number of the stored
            // machine, and m_nEntryNumber holds the file number of the backup document.
            EXPECT_EQ(item.m_nFileId, m_Stored.shape.nDir);
            EXPECT_EQ(item.m_nEntryNumber, kHyperVBackupDocumentFile);
            generations.push_back(item.m_nGeneration);
        }
        // The order of the answer is not part of the check, but its content is: a missing, extra
        // or repeated generation makes the lists differ.
        std::sort(generations.begin(), generations.end());
        EXPECT_EQ(generations, m_Stored.shape.generations);
    }

    // The restore of the newest (restore point 0).
    VUVRestore_Request_Msg request;
    // No restore point is set in this request; its default stands for the newest one.
    request.m_Header.m_nAccountId = 5;
    request.m_Header.m_nBoxId = 12;
    request.m_Header.m_nSetId = 3;
    VUVRestore_Response_Msg response;
    data.Client().Manager()->CallOperation(&request, &response, 1, 0);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    const char* pszEnded = "SELECT count(*) FROM connection_log WHERE set_id = 700 AND end_session_time IS NOT NULL";
    // The answer above does not mean that the restore is finished, so the checks wait for the
    // session's end time. The count must be exactly 1: a second ended session would give 2 and run
    // into the timeout.
    ASSERT_TRUE(WaitUntil([&] { return QueryText(pszEnded) == "1"; }, 180s)) << Findings();
    EXPECT_EQ(QueryText("SELECT completion FROM connection_log WHERE set_id = 700"), "0") << Findings();
    EXPECT_EQ(QueryText("SELECT last_gen FROM vuv_machines WHERE vm_id = 10"),
              std::to_string(m_Stored.shape.generations.back()));
    EXPECT_EQ(m_Vuv.RequestCount(kHyperVMachineMsg) > 0, true);

    // Every generation's files on the host, as the restorer rebuilds them.
    CHyperVBackupSet set(5, 12, 3, &g_sPathManager);
    std::vector<std::string> expectedPaths;
    for (const StoredHyperVGeneration& generation : m_Stored.generations) {
        SCOPED_TRACE(generation.nGeneration);
        // Rebuilds the machine from the values of row 10, plus the folder of row 1, so that
        // GetTargetPath works from the same name and folder as the inserted rows.
        CHyperVVirtualMachine machine;
        machine.m_nApplId = m_Stored.shape.nAppl;
        machine.m_nDirId = m_Stored.shape.nDir;
        machine.m_nConfigId = kHyperVDocumentFile;
        machine.m_sName = "web.example(Web01)";
        machine.m_sFolder = "D:\\Standby";
        machine.m_nGeneration = generation.nGeneration;
        CHyperVMachineFiles files(set, machine, generation.nGeneration);
        // The document goes in before the stored files are mapped, and the entries are read after
        // the mapping.
        files.SetDocument(generation.document);
        files.MapStoredFiles();
        for (const HyperVFileEntry& entry : files.Entries()) {
            const std::string sTarget = files.GetTargetPath(entry.nFileId);
            expectedPaths.push_back(sTarget);
            EXPECT_EQ(m_Vuv.HyperVFile(sTarget), Restored(files.RefOf(entry))) << sTarget;
        }
    }
    // Comparing the complete sorted lists also catches files the host received beyond the expected
    // ones, which the content check above would miss.
    std::vector<std::string> written = m_Vuv.HyperVWrittenPaths();
    std::sort(written.begin(), written.end());
    std::sort(expectedPaths.begin(), expectedPaths.end());
    EXPECT_EQ(written, expectedPaths);
    // An upper bound: fewer at once also passes.
    EXPECT_LE(m_Vuv.HyperVMostConcurrent(), 5u);
    // Under the thread checker the server is instrumented too.
    EXPECT_EQ(ThreadSanitizerReports(ErrorFile()), "");
}

}  // namespace
}  // namespace hypervstandbyrestore_pg
