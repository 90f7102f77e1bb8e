// The set checks, native sizes, size cookies and key escrow as the real
// server program answers them over the loopback: its installation's
// secrets file names the escrow transport key, escrow is mandatory, and the
// test client enciphers its key blocks with Crypto++ under that key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/backupclient/setcheckcalls.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "serverprogramfixture.h"

namespace {

using backupclient::KeyBytes;

// The stored-secrets key the test installation writes (common/serverinstall.h).
constexpr const char* kInstallSecretsHex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
constexpr int64_t kProgramSet = 7;

KeyBytes ProgramKeyBytes(size_t n, unsigned nSeed)
{
    KeyBytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(nSeed + 37 * i + 5);
    return bytes;
}

const KeyBytes kProgramTransportKey = ProgramKeyBytes(16, 0xA1);

class SetChecksProgramTest : public CServerProgramTest {
protected:
    SetChecksProgramTest() : CServerProgramTest("qvsetchecksprogram_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The installation offers key escrow: its transport key in the
        // secrets file, escrow enabled and mandatory, native sizes on.
        const std::string sSecrets = m_pInstall->SecretsPath();
        std::ofstream(sSecrets, std::ios::trunc) << "Stored Secrets Key : " << kInstallSecretsHex
                                                 << "\nEscrow Transport Key : "
                                                 << ToHex(kProgramTransportKey, true) << "\n";
        ASSERT_EQ(std::filesystem::status(sSecrets).permissions() & std::filesystem::perms::others_all,
                  std::filesystem::perms::none);
        ASSERT_TRUE(AddLoginClient());
        ASSERT_TRUE(Db().Exec("DELETE FROM qv_config WHERE cfg_id IN (-21, 20)") &&
                    Db().Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (-21, '3'), (20, '1')"));
        StartServer();
        if (HasFatalFailure())
            return;
        ConnectAndLogInClient(m_pClient);
    }
    void TearDown() override
    {
        m_pClient.reset();
        CServerProgramTest::TearDown();
    }

    // Set folders written where the server's storage location keeps them.
    void PutDescription(int64_t nSet, int64_t nSyncTime, uint64_t nFlags)
    {
        const std::string sRoot = m_pInstall->BackupRoot() + "/";
        std::filesystem::create_directories(sRoot + "tmp");
        CLiveLocations locations;
        locations.Use({new extendfs::CStorageLocation(1, sRoot)});
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, 1, 20, nSet);
        std::filesystem::create_directories(sRoot + sFolder);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = nSyncTime;
        desc.flags = nFlags;
        desc.text1 = "Set";
        CApiError error;
        EXPECT_TRUE(desc.Save(sFolder, error)) << error.m_sText;
    }

    std::string Column(const char* pszColumn)
    {
        std::string s = Db().Query(std::string("SELECT COALESCE(") + pszColumn +
                                   ", 'NULL') FROM qvbox_enckey WHERE box_id = 20");
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // The plain bytes of a stored-secret text, under the installation's key.
    static KeyBytes Decoded(const std::string& sStored)
    {
        KeyBytes key(32);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(std::stoi(std::string(kInstallSecretsHex + 2 * i, 2), nullptr, 16));
        CEncryptedValue::SetStoredSecretsKey(key.data());
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        unsigned char buffer[256] = {};
        size_t nLength = sizeof buffer;
        CApiError error;
        EXPECT_TRUE(value.Decode(sStored, buffer, nLength, error)) << error.m_sText;
        CEncryptedValue::ClearStoredSecretsKey();
        return KeyBytes(buffer, buffer + nLength);
    }

    std::unique_ptr<CTestClient> m_pClient;
};

TEST_F(SetChecksProgramTest, KeysEscrowedOverTheWireOpenTheGateAndReachNoLog)
{
    const KeyBytes clientKey = ProgramKeyBytes(32, 0x11);
    const KeyBytes accountKey = ProgramKeyBytes(48, 0x77);
    CTestClient& client = *m_pClient;

    // Mandatory and nothing held: the set requests wait for the key.
    EXPECT_EQ(backupclient::EscrowState(client)->m_Header.m_nEscrowState, 3);
    EXPECT_EQ(backupclient::CheckResendLib(client, kProgramSet)->m_Error.m_nNumber,
              KeyNumber("QVERR_KEY_ESCROW_MANDATORY"));

    auto TooLong = [](EscrowEncKeyReq& request) { request.m_PrivateKeyBlock[0] = 113; };
    const backupclient::SEscrowKeys keys{3, clientKey, 2, accountKey};
    EXPECT_EQ(backupclient::EscrowKeys(client, keys, kProgramTransportKey.data(), kEscrowOpStore, TooLong)
                  ->m_Error.m_nNumber,
              KeyNumber("QVERR_INVALID_DATA_LEN"));
    EXPECT_EQ(Db().Query("SELECT count(*) FROM qvbox_enckey"), "0\n");

    const auto pStored = backupclient::EscrowKeys(client, keys, kProgramTransportKey.data());
    ASSERT_EQ(pStored->m_Error.m_nNumber, 0) << pStored->m_Error.m_sText << ReadFile(ErrorFile());
    EXPECT_EQ(backupclient::EscrowState(client)->m_Header.m_nEscrowState, 0x33);
    EXPECT_EQ(backupclient::CheckResendLib(client, kProgramSet)->m_Error.m_nNumber, 0);
    EXPECT_EQ(Column("box_enc_type::text") + "/" + Column("acc_enc_type::text"), "3/2");
    EXPECT_EQ(Decoded(Column("box_key")), clientKey);
    EXPECT_EQ(Decoded(Column("acc_key")), accountKey);
    EXPECT_EQ(backupclient::WithdrawEscrowedKeys(client)->m_Error.m_nNumber,
              KeyNumber("QVERR_KEY_ESCROW_CANNOT_DELETE"));
    EXPECT_EQ(Db().Query("SELECT count(*) FROM qvbox_enckey"), "1\n");

    // Neither a key nor the transport key is in the event log or in any
    // file the run wrote (the secrets file apart).
    m_pClient->Connection().Close();
    std::string sWritten = Db().Query("SELECT ev_text || ' ' || ex_text FROM event_log");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir()))
        if (entry.is_regular_file() && entry.path() != m_pInstall->SecretsPath())
            sWritten += ReadFile(entry.path().string());
    for (const KeyBytes* pKey : {&clientKey, &accountKey, &kProgramTransportKey}) {
        for (const bool bUpper : {false, true})
            EXPECT_EQ(sWritten.find(ToHex(*pKey, bUpper).substr(0, 16)), std::string::npos);
        EXPECT_EQ(sWritten.find(std::string(pKey->begin(), pKey->begin() + 12)), std::string::npos);
    }
    EXPECT_EQ(sWritten.find("aes-256-cbc$"), std::string::npos);
}

TEST_F(SetChecksProgramTest, SetChecksSizesAndTheSizeCookieOverTheWire)
{
    CTestClient& client = *m_pClient;
    const backupclient::SEscrowKeys keys{3, ProgramKeyBytes(16, 0x42), 0, {}};
    ASSERT_EQ(backupclient::EscrowKeys(client, keys, kProgramTransportKey.data())->m_Error.m_nNumber, 0);
    PutDescription(kProgramSet, 4321, 0);
    PutDescription(8, 4321, dirdescflag::kAwaitingImport);

    // Ready sets and the set check.
    const auto pReady = backupclient::InitBackupStatus(client, {8, kProgramSet, 9, 0});
    ASSERT_EQ(pReady->m_Error.m_nNumber, 0) << pReady->m_Error.m_sText;
    ASSERT_EQ(pReady->m_Items.size(), 1u);
    EXPECT_EQ(pReady->m_Items[0].m_nSetId, kProgramSet);
    const auto pFound = backupclient::CheckBackupSet(client, kProgramSet);
    EXPECT_EQ(pFound->m_Error.m_nNumber, 0) << pFound->m_Error.m_sText;
    EXPECT_EQ(pFound->m_Header.m_nSyncTime, 4321);
    EXPECT_EQ(backupclient::CheckBackupSet(client, 9)->m_Error.m_nNumber,
              KeyNumber("QVERR_SET_NOT_FOUND_ON_SYS"));

    // Native sizes: the setting, a report at and beyond the bounds, the
    // figures of the active set.
    EXPECT_EQ(backupclient::NativeSizeSetting(client)->m_Header.m_nNativeSizeSetting, 1);
    auto Item = [](int64_t nSet, double dNative) {
        NativeSetInfoList item;
        item.m_nBackupSetId = nSet;
        item.m_dNativeSize = dNative;
        item.m_nCurrGenerations = 3;
        item.m_nNativeUpdateTime = 1700000000;
        return item;
    };
    const auto pReported = backupclient::ReportNativeSizes(
        client, {Item(kProgramSet, 4503599627370496.0), Item(8, 4503599627370497.0), Item(9, -5)});
    ASSERT_EQ(pReported->m_Error.m_nNumber, 0) << pReported->m_Error.m_sText;
    EXPECT_EQ(Db().Query("SELECT req_id, native_size::bigint FROM qvset_size WHERE box_id = 20 AND native_size <> 0"),
              "7|4503599627370496\n");
    EXPECT_EQ(Db().Query("SELECT count(*) FROM qvset_size WHERE box_id = 20 AND req_id IN (8, 9) AND native_size > 0"),
              "0\n");
    ASSERT_TRUE(Db().Exec("INSERT INTO backup_sets (box_id, req_id, active) VALUES (20, 7, 1)"));
    const auto pFigures = backupclient::NativeSizeFigures(client);
    ASSERT_EQ(pFigures->m_Error.m_nNumber, 0) << pFigures->m_Error.m_sText;
    ASSERT_EQ(pFigures->m_Items.size(), 1u);
    EXPECT_EQ(pFigures->m_Items[0].m_dNativeSize, 4503599627370496.0);
    EXPECT_EQ(pFigures->m_Items[0].m_nCurrGenerations, 3);

    // A size cookie of the set, handed back at the next backup start.
    const auto pCookie = backupclient::BackupSizeCookie(client, kProgramSet);
    ASSERT_EQ(pCookie->m_Error.m_nNumber, 0) << pCookie->m_Error.m_sText;
    EXPECT_EQ(backupclient::BackupSizeCookie(client, 31)->m_Header.m_sSizeCookie, "");
    StartBackup_Request_Msg start;
    start.m_Header.m_nBackupSetId = kProgramSet;
    start.m_Header.m_nSetType = 5;
    start.m_Header.m_sSetName = "Documents";
    start.m_Header.m_nSyncTime = 5000;
    start.m_Header.m_nStartFlags = kStartCheckLastSync;
    start.m_Header.m_nLastSyncTime = 4321;
    start.m_Header.m_sSizeCookie = pCookie->m_Header.m_sSizeCookie;
    const auto pStarted = client.Call<StartBackup_Response_Msg>(start, 0);
    EXPECT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;
}

}  // namespace
