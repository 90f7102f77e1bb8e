// The file-restore manager over a database of the test's own: the key
// cookies (computed here with OpenSSL, never with the server's ciphers), the
// requests' life from the first call to the expiry on a test clock, reads
// around the buffer's mebibyte, the stream list of hand-built contents, and
// the restore_log row of the operator's downloads only.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/tempdir.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/filerestore/filerestoremanager.h"
#include "system/filerestore/keycookie.h"
#include "system/streams/restorespoolfile.h"

namespace filerestoremanager_test {

using Key32 = std::array<unsigned char, 32>;
using Cookie = std::array<unsigned char, 16>;

// Bytes with an even number of one bits, so that the legacy form's parity
// adjustment changes every one of them.
Key32 EvenParityKey(unsigned char nSeed)
{
    Key32 key{};
    for (size_t i = 0; i < key.size(); ++i) {
        // The sum wraps at 256. With seed 0x35 the third byte is 0x43, which has three one bits;
        // flipping the top bit makes it 0xC3 with four.
        unsigned char b = static_cast<unsigned char>(nSeed + 7 * i);
        if (__builtin_popcount(b) % 2 != 0)
            b ^= 0x80;
        key[i] = b;
    }
    return key;
}

// The cookie as OpenSSL makes it: AES-CBC from a zero IV over the 32 key
// bytes with the first 16, 24 or 32 of them as the key (parity-adjusted in
// the legacy form); the first 16 bytes or the MD5 of all 32.
Cookie OpensslCookie(int nType, const Key32& key, bool bLegacy, bool bDigest)
{
    // Types 3 and 6 use 128 bits, 4 and 7 use 192, and the rest, here 5 and 8, use 256.
    const int nBits = nType == 3 || nType == 6 ? 128 : nType == 4 || nType == 7 ? 192 : 256;
    // Only this copy is adjusted; the plaintext below stays the key as given.
    Key32 cipherKey = key;
    // A byte with an even count of one bits has its lowest bit flipped: 0x35 (four) becomes 0x34
    // (three).
    if (bLegacy)
        for (unsigned char& b : cipherKey)
            if (__builtin_popcount(b) % 2 == 0)
                b ^= 1;
    const EVP_CIPHER* pCipher = nBits == 128 ? EVP_aes_128_cbc() : nBits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    unsigned char iv[16] = {};
    unsigned char out[48] = {};
    int nOut = 0;
    EVP_CIPHER_CTX* pContext = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(pContext, pCipher, nullptr, cipherKey.data(), iv);
    // The 32 bytes are exactly two AES blocks, so the update puts out all of them and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(pContext, 0);
    EVP_EncryptUpdate(pContext, out, &nOut, key.data(), 32);
    EVP_CIPHER_CTX_free(pContext);
    Cookie cookie{};
    // The digest covers both cipher blocks, while the plain cookie is the first block alone.
    if (bDigest) {
        unsigned char digest[16];
        unsigned int nDigest = 0;
        EVP_Digest(out, 32, digest, &nDigest, EVP_md5(), nullptr);
        std::copy(digest, digest + 16, cookie.begin());
    } else {
        std::copy(out, out + 16, cookie.begin());
    }
    return cookie;
}

// Two lowercase digits a byte with no prefix; SetUp puts the \x in front that PostgreSQL expects
// of a bytea literal.
std::string Hex(const Cookie& cookie)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : cookie) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

TEST(FileRestoreCookies, KeysMatchCookiesOfBothFormsInTheFormsTheirTypeAccepts)
{
    const Key32 key = EvenParityKey(0x35);
    for (int nType = 3; nType <= 8; ++nType) {
        for (bool bLegacy : {true, false}) {
            for (bool bDigest : {false, true}) {
                SCOPED_TRACE("type " + std::to_string(nType) + (bLegacy ? " legacy" : " current") +
                             (bDigest ? " digest" : " plain"));
                const Cookie cookie = OpensslCookie(nType, key, bLegacy, bDigest);
                // The legacy form serves every type, the current one 6 and 8.
                const bool bAccepted = bLegacy || nType == 6 || nType == 8;
                CApiError error;
                EXPECT_EQ(KeyMatchesCookie(nType, key.data(), cookie.data(), error), bAccepted);
                // A key that does not match is an ordinary false with no error set, unlike the
                // unknown type at the end of this test.
                EXPECT_EQ(error.m_nNumber, 0);
                Key32 other = key;
                // The first byte is part of the cipher key at all three lengths, and the parity
                // adjustment touches only bit 0x01, so it cannot cancel this change.
                other[0] ^= 0x40;
                EXPECT_FALSE(KeyMatchesCookie(nType, other.data(), cookie.data(), error));
            }
        }
    }
    CApiError error;
    const Cookie cookie{};
    // Type 9 lies just above the known range 3 to 8 and must be reported as an error, not as a
    // mismatch.
    EXPECT_FALSE(KeyMatchesCookie(9, key.data(), cookie.data(), error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR"));
}

// What the test's preparation writes: nPlainSize bytes of a pattern, or a
// failure.
size_t g_nPlainSize = 0;
// FakePrepare reads this and the failure flag on a worker thread without a lock. A test therefore
// sets them before the request is first polled and leaves them until that request is ready or has
// failed.
Bytes g_Contents;
bool g_bFail = false;

// Stands in for the real preparation through SetPrepare. Returning false with the error filled in
// is what puts a request into STATE_FAILED, and later polls hand back that same error.
bool FakePrepare(CFileRestoreManager&, const FileRestoreKey&, SFileRestoreRequest& request, CApiError& error)
{
    if (g_bFail) {
        SetKeyError(error, 0x301, "QVERR_SHORT_DATA_READ");
        return false;
    }
    // Writes in pieces of at most 64 KiB: 3 MiB + 7 bytes are 48 full pieces and one of 7. Empty
    // contents write nothing and still succeed.
    for (size_t n = 0; n < g_Contents.size(); n += 65536) {
        const auto nPiece = static_cast<uint32_t>(std::min<size_t>(65536, g_Contents.size() - n));
        if (request.pBuffer->Write(g_Contents.data() + n, nPiece, error) < 0)
            return false;
    }
    return true;
}

// Read by the workers (their idle time) while a test moves it.
std::atomic<int64_t> g_nNow{1000000};
int64_t TestNow()
{
    return g_nNow;
}

// A preparation that waits at a gate: the test sees how many run at once.
struct SGate {
    // Guards the counters and the flag below, which the workers and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    int nInside = 0;
    // The highest nInside seen since the test reset it; it keeps the peak after workers have left.
    int nMostInside = 0;
    bool bOpen = false;
};
SGate g_Gate;

bool GatedPrepare(CFileRestoreManager& manager, const FileRestoreKey& key, SFileRestoreRequest& request,
                  CApiError& error)
{
    {
        std::unique_lock lock(g_Gate.mutex);
        // The worker counts itself before the maximum is taken, so the peak includes it.
        g_Gate.nMostInside = std::max(g_Gate.nMostInside, ++g_Gate.nInside);
        g_Gate.changed.notify_all();
        // Waiting releases the mutex, which lets further workers come in and be counted. Once the
        // gate is open the condition holds at once and nobody waits.
        g_Gate.changed.wait(lock, [] { return g_Gate.bOpen; });
        --g_Gate.nInside;
    }
    // Runs after the lock is gone, so opened workers write their buffers side by side.
    return FakePrepare(manager, key, request, error);
}

class CTempSettings : public COverrideSettings {
public:
    std::string GetTempDir() const override { return m_sTempDir; }
    std::string m_sTempDir;
};

// The test clock, in place before the manager is made.
struct CTestClock {
    CTestClock()
    {
        // Each test starts from the same second; the restore_log test expects this very number as
        // rst_time.
        g_nNow = 1000000;
        CRestoreSpoolFile::SetClock(&TestNow);
    }
};

// Joins the test clock, the database and a temporary directory. Bases are constructed before
// members and in this order, so the clock is set when m_Manager is made. SetUp stores the cookies
// of two known keys; a test then usually picks a preparation, brings a request to ready with Poll
// and fetches its contents with Download.
class FileRestoreManagerPg : protected CTestClock, public CServerDatabaseTest, protected CTestDir {
protected:
    FileRestoreManagerPg() : CServerDatabaseTest(buildpaths::SqlDir(), false), CTestDir("qvfilerestore_test_") {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        // The flag is global and may still be set by an earlier test.
        g_bFail = false;
        m_pSettings = std::make_unique<CTempSettings>();
        m_pSettings->m_sTempDir = Dir() + "/";
        // The two keys come from different seeds, so client and account keys passed in the wrong
        // places would not match.
        m_ClientKey = EvenParityKey(0x11);
        m_AccountKey = EvenParityKey(0x93);
        // Client 4 of account 3: AES-256 cookies, one of each form.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, enc_cookie) VALUES (3, '\\x" +
                              Hex(OpensslCookie(8, m_AccountKey, false, true)) + "')"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, enc_cookie) VALUES (4, '\\x" +
                              Hex(OpensslCookie(8, m_ClientKey, true, false)) + "')"));
    }
    void TearDown() override
    {
        // The workers read the test clock and the manager uses the database, so it stops before
        // either is taken away. Its own destructor would run only after TearDown.
        m_Manager.Stop();
        CRestoreSpoolFile::SetClock(nullptr);
        CServerDatabaseTest::TearDown();
    }

    // One call of AddRequest with type 8 and 32 bytes for both keys. The account key goes first
    // there, while this helper takes the client key first. The progress is dropped.
    bool Add(const FileRestoreKey& key, int64_t nType, const Key32& client, const Key32& account, int64_t& nState,
             CApiError& error)
    {
        double dProgress = 0;
        return m_Manager.AddRequest(key, 0, nType, 8, 32, account.data(), 8, 32, client.data(), nState, dProgress,
                                    error);
    }
    // Polls until the request leaves states 0 and 1.
    bool Poll(const FileRestoreKey& key, int64_t& nState, CApiError& error, int64_t nType = 8)
    {
        // 2000 rounds of 5 ms give a request at least ten seconds.
        for (int i = 0; i < 2000; ++i) {
            // Clears what an earlier round or call left, so an error after the loop belongs to the
            // last round.
            error.Clear();
            const bool bOk = Add(key, nType, m_ClientKey, m_AccountKey, nState, error);
            // A refused or failed request ends the polling at once with false; waiting longer
            // could not make it ready.
            if (!bOk || nState == SFileRestoreRequest::STATE_READY)
                return bOk;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A timeout is false as well; nState then still shows the last state polled.
        return false;
    }
    Bytes Download(const FileRestoreKey& key)
    {
        double dSize = 0;
        CApiError error;
        EXPECT_TRUE(m_Manager.PrepareDownload(key, dSize, error)) << error.m_sText;
        Bytes all;
        // 100000 is no divisor of the mebibyte, so reads run across it: the eleventh starts at
        // 1000000 and passes 1048576.
        std::vector<unsigned char> piece(100000);
        for (;;) {
            // The bytes gathered so far are the offset of the next read, which is therefore
            // strictly sequential.
            const int n = m_Manager.ReadData(key, piece.data(), static_cast<uint32_t>(piece.size()), error,
                                             static_cast<double>(all.size()));
            if (n <= 0)
                break;
            all.insert(all.end(), piece.begin(), piece.begin() + n);
        }
        // The loop ends on errors as well as at the end of the data; a read that failed midway
        // shows here as a total that is too small.
        EXPECT_EQ(static_cast<double>(all.size()), dSize);
        EXPECT_TRUE(m_Manager.EndDownload(key, error));
        return all;
    }

    // Declared before the manager, so it is destroyed after it.
    std::unique_ptr<CTempSettings> m_pSettings;
    Key32 m_ClientKey{};
    Key32 m_AccountKey{};
    CFileRestoreManager m_Manager;
};

TEST_F(FileRestoreManagerPg, KeysAreCheckedFirstThenTheRequestIsPreparedAndPolled)
{
    m_Manager.SetPrepare(&FakePrepare);
    g_Contents = Pattern(5000, 2);
    // The first two numbers are the account and the client whose cookies are checked; the third
    // comes back as req_id in restore_log. The tests vary the sixth to get separate requests.
    const FileRestoreKey key{3, 4, 5, 1, 6, 7, 1};
    Key32 wrong = m_ClientKey;
    // The smallest possible change. The client key starts with 0x11, which the legacy form adjusts
    // to 0x10, and the altered byte 0x10 stays as it is. The cipher key is thus the same for both,
    // and only the enciphered key bytes tell them apart.
    wrong[0] ^= 1;
    struct Case {
        const char* pszWhat;
        FileRestoreKey key;
        bool bWrongClient;
        bool bWrongAccount;
        const char* pszError;
    } cases[] = {
        {"no client row", {3, 40, 5, 1, 6, 7, 1}, false, false, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
        {"no customer row", {30, 4, 5, 1, 6, 7, 1}, false, false, "QVERR_FAILED_TO_GET_ACC_INFO"},
        {"another client key", key, true, false, "QVERR_HANDSHAKE_PRIV_ENC"},
        {"another account key", key, false, true, "QVERR_HANDSHAKE_ACC_ENC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        int64_t nState = 99;
        CApiError error;
        EXPECT_FALSE(Add(c.key, 8, c.bWrongClient ? wrong : m_ClientKey, c.bWrongAccount ? wrong : m_AccountKey,
                         nState, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszError)) << error.m_sText;
        // The key text never shows in the error.
        EXPECT_EQ(error.m_sText.find(std::string(m_ClientKey.begin(), m_ClientKey.end())), std::string::npos);
    }
    // None of the refused calls may leave a request behind.
    EXPECT_EQ(m_Manager.GetRequestCount(), 0u);

    int64_t nState = -5;
    CApiError error;
    ASSERT_TRUE(Poll(key, nState, error)) << error.m_sText;
    EXPECT_EQ(nState, SFileRestoreRequest::STATE_READY);
    // However many polls it took, they all met the same single request.
    EXPECT_EQ(m_Manager.GetRequestCount(), 1u);
    // The known key with another key is refused even now.
    EXPECT_FALSE(Add(key, 8, wrong, m_AccountKey, nState, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_HANDSHAKE_PRIV_ENC"));
    EXPECT_TRUE(Download(key) == g_Contents);

    // Unknown and not ready.
    double dSize = 0;
    error.Clear();
    EXPECT_FALSE(m_Manager.PrepareDownload({1, 2, 3, 4, 5, 6, 7}, dSize, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));
    unsigned char byte = 0;
    error.Clear();
    // An unknown key reads as 0 bytes, the same result as the end of the data; only the error
    // number tells the two apart.
    EXPECT_EQ(m_Manager.ReadData({1, 2, 3, 4, 5, 6, 7}, &byte, 1, error, 0), 0);
    EXPECT_NE(error.m_nNumber, 0);
    // With the hold set the new request is accepted but not prepared, which gives a steady "not
    // ready" to test without racing a worker.
    m_Manager.SetHold(1);
    const FileRestoreKey held{3, 4, 5, 1, 6, 8, 1};
    ASSERT_TRUE(Add(held, 8, m_ClientKey, m_AccountKey, nState, error)) << error.m_sText;
    error.Clear();
    EXPECT_FALSE(m_Manager.PrepareDownload(held, dSize, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FILE_NOT_READY_FOR_DOWNLOAD"));
    m_Manager.SetHold(0);
    // Lifting the hold is followed by polling, and the held request then becomes ready like any
    // other.
    ASSERT_TRUE(Poll(held, nState, error)) << error.m_sText;
}

TEST_F(FileRestoreManagerPg, ContentsFromTheMebibyteOnSpillEncipheredAndReadBackWhole)
{
    m_Manager.SetPrepare(&FakePrepare);
    struct Case {
        size_t nSize;
        bool bSpilled;
    } cases[] = {{1048575, false}, {1048576, true}, {3 * 1048576 + 7, true}};
    // Raised before each use, so every size gets a key, and with it a request, of its own.
    int64_t nFile = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSize);
        g_Contents = Pattern(c.nSize, static_cast<unsigned>(c.nSize));
        const FileRestoreKey key{3, 4, 5, 1, 6, ++nFile, 1};
        int64_t nState = 0;
        CApiError error;
        ASSERT_TRUE(Poll(key, nState, error)) << error.m_sText;
        // The path is empty as long as the contents are held in memory: 1048575 bytes stay there,
        // and one byte more moves them to a file.
        const std::string sSpill = m_Manager.GetRequest(key)->pBuffer->GetSpillPath();
        EXPECT_EQ(!sSpill.empty(), c.bSpilled);
        if (c.bSpilled) {
            const std::string sRaw = ReadFile(sSpill);
            // Only a lower bound, as the spill file may be larger than the plain contents.
            EXPECT_GE(sRaw.size(), c.nSize);
            const std::string sPlain(g_Contents.begin(), g_Contents.end());
            // Looks for samples of 48 plain bytes in the raw file. The step of 65537 moves each
            // sample one byte further within its 64 KiB piece, so they do not all sit at the same
            // place.
            for (size_t n = 0; n + 48 <= sPlain.size(); n += 65537)
                EXPECT_EQ(sRaw.find(sPlain.substr(n, 48)), std::string::npos) << n;
        }
        EXPECT_TRUE(Download(key) == g_Contents);
    }
}

TEST_F(FileRestoreManagerPg, FailedAndIdleRequestsGoAtTheHourlyExpiry)
{
    m_Manager.SetPrepare(&FakePrepare);
    g_Contents = Pattern(100, 1);
    const FileRestoreKey ready{3, 4, 5, 1, 6, 1, 1};
    const FileRestoreKey failed{3, 4, 5, 1, 6, 2, 1};
    int64_t nState = 0;
    CApiError error;
    ASSERT_TRUE(Poll(ready, nState, error)) << error.m_sText;
    // Set only now that the first request is ready, so it fails the second alone.
    g_bFail = true;
    EXPECT_FALSE(Poll(failed, nState, error));
    // The failure is remembered: asking again returns the stored error and starts no new
    // preparation.
    for (int i = 0; i < 2; ++i) {
        error.Clear();
        EXPECT_FALSE(Add(failed, 8, m_ClientKey, m_AccountKey, nState, error));
        EXPECT_EQ(nState, SFileRestoreRequest::STATE_FAILED);
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_SHORT_DATA_READ"));
    }
    // Less than an hour since the manager was made: no pass.
    g_nNow += 1800;
    // The clock is at 1001800, 1800 seconds after the manager was made.
    EXPECT_FALSE(m_Manager.ExpireRequests());
    EXPECT_EQ(m_Manager.GetRequestCount(), 2u);
    // A download keeps the ready one; the pass drops the failed one.
    EXPECT_TRUE(Download(ready) == g_Contents);
    // Now 3601 seconds have passed since the start, so a pass is due. The ready request was last
    // used 1801 seconds ago and stays.
    g_nNow += 1801;
    EXPECT_TRUE(m_Manager.ExpireRequests());
    EXPECT_EQ(m_Manager.GetRequestCount(), 1u);
    g_nNow += 1800;
    // Counted from the last pass, not from the start: only 1800 seconds have gone by since.
    EXPECT_FALSE(m_Manager.ExpireRequests());
    g_nNow += 1800;
    // Exactly 3600 seconds after the last pass is enough for the next. The ready request has been
    // idle for 5401 seconds by now and goes.
    EXPECT_TRUE(m_Manager.ExpireRequests());
    EXPECT_EQ(m_Manager.GetRequestCount(), 0u);
    double dSize = 0;
    EXPECT_FALSE(m_Manager.PrepareDownload(ready, dSize, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR"));
    // The failed key makes a new request.
    g_bFail = false;
    // The stored failure went with the expired request, so the key is prepared afresh and can
    // succeed.
    ASSERT_TRUE(Poll(failed, nState, error)) << error.m_sText;
}

// Waits (polling every request, which is what starts workers) until the
// condition holds; false after about ten seconds.
template <typename Condition>
bool PollUntil(Condition condition, const std::function<void()>& poll)
{
    // The condition is tested before each poll, so one that already holds causes no further call.
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, because the final round ended with a poll and a sleep.
    return condition();
}

TEST_F(FileRestoreManagerPg, EveryWaitingRequestGetsAWorkerWhileNoneIsIdleAndIdleWorkersLeaveAfterAnHour)
{
    m_Manager.SetPrepare(&GatedPrepare);
    // Idle workers wait in steps of this length, so they notice soon when the test moves the
    // clock.
    m_Manager.SetWorkerWaitStep(std::chrono::milliseconds(20));
    {
        // The gate is global and keeps its state between runs, so it is closed and its counters
        // are zeroed before a worker can reach it.
        std::lock_guard lock(g_Gate.mutex);
        g_Gate.nInside = 0;
        g_Gate.nMostInside = 0;
        g_Gate.bOpen = false;
    }
    g_Contents = Pattern(3000, 4);
    std::vector<FileRestoreKey> keys;
    for (int64_t nFile = 1; nFile <= 6; ++nFile)
        keys.push_back({3, 4, 5, 1, 6, 200 + nFile, 1});
    auto pollAll = [&] {
        for (const FileRestoreKey& key : keys) {
            int64_t nState = 0;
            CApiError error;
            EXPECT_TRUE(Add(key, 8, m_ClientKey, m_AccountKey, nState, error)) << error.m_sText;
        }
    };
    auto inside = [] {
        std::lock_guard lock(g_Gate.mutex);
        return g_Gate.nInside;
    };
    pollAll();
    // Busy workers are not counted: polls while every worker is busy start
    // more, so all six requests are prepared at once, beyond four.
    ASSERT_TRUE(PollUntil([&] { return inside() == static_cast<int>(keys.size()); }, pollAll));
    // Another 100 ms of polling with the gate shut: repeated calls for requests already in
    // preparation must not send them through it again.
    for (int i = 0; i < 20; ++i) {
        pollAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(inside(), static_cast<int>(keys.size()));
    int nPreparing = 0;
    int nQueued = 0;
    for (const FileRestoreKey& key : keys) {
        int64_t nState = 0;
        CApiError error;
        ASSERT_TRUE(Add(key, 8, m_ClientKey, m_AccountKey, nState, error));
        nPreparing += nState == SFileRestoreRequest::STATE_PREPARING ? 1 : 0;
        nQueued += nState == SFileRestoreRequest::STATE_QUEUED ? 1 : 0;
    }
    // All six are in preparation and none is left in the queue while the gate is shut.
    EXPECT_EQ(nPreparing, 6);
    EXPECT_EQ(nQueued, 0);
    {
        std::lock_guard lock(g_Gate.mutex);
        // The gate stays open from here on, so the request made at the end of the test passes
        // without waiting.
        g_Gate.bOpen = true;
        g_Gate.changed.notify_all();
    }
    for (const FileRestoreKey& key : keys) {
        int64_t nState = 0;
        CApiError error;
        ASSERT_TRUE(Poll(key, nState, error)) << error.m_sText;
        EXPECT_TRUE(Download(key) == g_Contents);
    }
    {
        std::lock_guard lock(g_Gate.mutex);
        EXPECT_EQ(g_Gate.nMostInside, static_cast<int>(keys.size()));
    }

    // An hour without work to the second keeps the workers; a second more
    // ends them all.
    const int nWorkers = m_Manager.GetWorkerCount();
    ASSERT_GT(nWorkers, 0);
    // Each worker must be idle before the clock moves. One still busy would begin its idle time at
    // the later hour and outlive the check below.
    ASSERT_TRUE(PollUntil([&] { return m_Manager.GetIdleWorkerCount() == nWorkers; }, [] {}));
    g_nNow += CFileRestoreManager::kWorkerIdleSeconds;
    // Ten wait steps, time enough for the workers to look at the new time and, at exactly the
    // limit, stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_Manager.GetWorkerCount(), nWorkers);
    g_nNow += 1;
    EXPECT_TRUE(PollUntil([&] { return m_Manager.GetWorkerCount() == 0; }, [] {}));
    EXPECT_EQ(m_Manager.GetIdleWorkerCount(), 0);
    // A new request starts a worker again.
    const FileRestoreKey later{3, 4, 5, 1, 6, 300, 1};
    int64_t nState = 0;
    CApiError error;
    ASSERT_TRUE(Poll(later, nState, error)) << error.m_sText;
    EXPECT_GT(m_Manager.GetWorkerCount(), 0);
}

TEST_F(FileRestoreManagerPg, GetRequestAndResetDownloadStatsTouchTheRegisteredRequestOnly)
{
    m_Manager.SetPrepare(&FakePrepare);
    g_Contents = Pattern(2500, 3);
    const FileRestoreKey key{3, 4, 5, 1, 6, 400, 1};
    int64_t nState = 0;
    CApiError error;
    ASSERT_TRUE(Poll(key, nState, error)) << error.m_sText;
    // The pointer shares the registered request, so the values written below are the ones the
    // manager sees.
    const std::shared_ptr<SFileRestoreRequest> pRequest = m_Manager.GetRequest(key);
    ASSERT_TRUE(pRequest);
    EXPECT_EQ(pRequest, m_Manager.GetRequest(key));
    EXPECT_EQ(pRequest->nNativeBytes.load(), 0);  // FakePrepare counts nothing
    pRequest->nDownloadStart = 1234;
    pRequest->nDownloadErrors = 3;
    pRequest->nStoredBytes = 77;

    // An unknown key: a fresh request each time, never registered; a reset
    // of it changes nothing.
    const FileRestoreKey unknown{3, 4, 5, 1, 6, 401, 1};
    // The tests below tell a placeholder from a registered request by its identity: two calls give
    // two objects, each queued and without a buffer.
    const std::shared_ptr<SFileRestoreRequest> pUnknown = m_Manager.GetRequest(unknown);
    ASSERT_TRUE(pUnknown);
    EXPECT_NE(pUnknown, m_Manager.GetRequest(unknown));
    EXPECT_EQ(pUnknown->nState, SFileRestoreRequest::STATE_QUEUED);
    EXPECT_FALSE(pUnknown->pBuffer);
    m_Manager.ResetDownloadStats(unknown);
    // Neither the lookups nor the reset of the unknown key registered anything.
    EXPECT_EQ(m_Manager.GetRequestCount(), 1u);
    EXPECT_EQ(pRequest->nDownloadStart.load(), 1234);

    m_Manager.ResetDownloadStats(key);
    EXPECT_EQ(pRequest->nDownloadStart.load(), 0);
    EXPECT_EQ(pRequest->nDownloadErrors.load(), 0);
    // The reset clears the start time and the error count of the download but not the byte count,
    // which belongs to the preparation.
    EXPECT_EQ(pRequest->nStoredBytes.load(), 77);
    ASSERT_TRUE(Add(key, 8, m_ClientKey, m_AccountKey, nState, error)) << error.m_sText;
    EXPECT_EQ(nState, SFileRestoreRequest::STATE_READY);
    EXPECT_TRUE(Download(key) == g_Contents);
}

// One stream record: id, attributes, data size, name size, UTF-16 name.
void AppendStream(Bytes& bytes, uint32_t nId, uint32_t nAttributes, const std::string& sName, const Bytes& data,
                  uint64_t nSaidSize)
{
    // Appends the n lowest bytes of v, least significant first: 300 in eight bytes is 2C 01 and
    // six zeros.
    auto le = [&bytes](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    };
    le(nId, 4);
    le(nAttributes, 4);
    // The size is given apart from the data so that a record can claim more than it holds.
    le(nSaidSize, 8);
    // The name's size counts bytes, two for each UTF-16 unit: the ten characters of ":alt:$DATA"
    // give 20.
    le(sName.size() * 2, 4);
    for (char ch : sName) {
        // A zero high byte is right for ASCII names only, which is all the tests use.
        bytes.push_back(static_cast<unsigned char>(ch));
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
}

TEST_F(FileRestoreManagerPg, TheStreamListEndsAtTheFirstRecordThatDoesNotFit)
{
    m_Manager.SetPrepare(&FakePrepare);
    g_Contents.clear();
    AppendStream(g_Contents, 1, 0, "", Pattern(300, 1), 300);
    AppendStream(g_Contents, 4, 8, ":alt:$DATA", Pattern(70000, 2), 70000);
    // The contents end at 70398, but this record's data would start at 70388 and run for 11 bytes
    // to 70399.
    AppendStream(g_Contents, 1, 0, "late", Pattern(10, 3), 11);  // says one byte more than there is
    const FileRestoreKey key{3, 4, 5, 1, 6, 9, 1};
    int64_t nState = 0;
    CApiError error;
    ASSERT_TRUE(Poll(key, nState, error)) << error.m_sText;
    std::vector<SDownloadStream> list;
    // Not prepared for reading: the first read fails.
    EXPECT_FALSE(m_Manager.ListStreams(key, list, error));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FILE_NOT_OPEN_READ"));
    double dSize = 0;
    ASSERT_TRUE(m_Manager.PrepareDownload(key, dSize, error));
    ASSERT_TRUE(m_Manager.ListStreams(key, list, error)) << error.m_sText;
    // The record that does not fit is left out without an error, and those before it are kept.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sName, "");
    EXPECT_EQ(list[0].nStreamId, 1u);
    // The fixed part of a record is 4 + 4 + 8 + 4 = 20 bytes, and an empty name adds none.
    EXPECT_EQ(list[0].nDataOffset, 20);
    EXPECT_EQ(list[0].nDataSize, 300);
    EXPECT_EQ(list[1].sName, ":alt:$DATA");
    EXPECT_EQ(list[1].nStreamId, 4u);
    EXPECT_EQ(list[1].nAttributes, 8u);
    // The first record takes 20 + 300 = 320 bytes; the second adds its 20 fixed bytes and 20 of
    // name, so its data starts at 360.
    EXPECT_EQ(list[1].nDataOffset, 320 + 20 + 20);
    EXPECT_EQ(list[1].nDataSize, 70000);

    // Contents that are no stream records: an empty list, no error.
    g_Contents = Bytes(19, 0xFF);
    // The 19 bytes are one short of a record's fixed part, so not even a first record can be read.
    const FileRestoreKey other{3, 4, 5, 1, 6, 10, 1};
    ASSERT_TRUE(Poll(other, nState, error)) << error.m_sText;
    ASSERT_TRUE(m_Manager.PrepareDownload(other, dSize, error));
    list.clear();
    EXPECT_TRUE(m_Manager.ListStreams(other, list, error));
    EXPECT_TRUE(list.empty());

    // Empty contents: no record to read, so an empty list even before the
    // download was prepared.
    g_Contents.clear();
    const FileRestoreKey empty{3, 4, 5, 1, 6, 11, 1};
    ASSERT_TRUE(Poll(empty, nState, error)) << error.m_sText;
    error = CApiError();
    EXPECT_TRUE(m_Manager.ListStreams(empty, list, error)) << error.m_sText;
    EXPECT_TRUE(list.empty());
}

TEST_F(FileRestoreManagerPg, OnlyTheOperatorsDownloadsWriteARestoreLogRow)
{
    // No SetPrepare in this test: the manager's own preparation runs, so it needs real locations,
    // the compression plugins and a stored file coded with the client's and the account's keys.
    CLiveLocations locations;
    locations.Make(*this);
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    backupclient::SClientKeys keys;
    std::copy(m_ClientKey.begin(), m_ClientKey.end(), keys.client.begin());
    std::copy(m_AccountKey.begin(), m_AccountKey.end(), keys.account.begin());
    backupclient::CClientCompressors codecs;
    backupclient::SCodedFileRecipe recipe;
    recipe.plain = Pattern(4321, 8);
    Bytes stored;
    std::string sWhy;
    ASSERT_TRUE(backupclient::CodedStoredFile(codecs, keys, recipe, stored, sWhy)) << sWhy;
    for (int64_t nType : {7, 8, 9}) {
        SCOPED_TRACE(nType);
        // A file number for each type (107, 108, 109), so that each type makes its own request.
        const FileRestoreKey key{3, 4, 5, 1, 6, 100 + nType, 1};
        std::string sLogical;
        // The stored file has to lie where the path manager places this key, below the location
        // loc1.
        g_sPathManager.GetSetPath(sLogical, key[0], key[1], key[2], key[3], key[4], key[5], key[6]);
        const std::string sPath = Path("loc1") + "/" + sLogical;
        std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        int64_t nState = 0;
        CApiError error;
        ASSERT_TRUE(Poll(key, nState, error, nType)) << error.m_sText;
        EXPECT_TRUE(Download(key) == recipe.plain);
    }
    // Type 8, which the other tests use, was downloaded as well but leaves no row. The time is the
    // test clock's start, since nothing moves it here.
    EXPECT_EQ(m_Db.Query("SELECT rst_type, box_id, req_id, session_id, rst_time FROM restore_log ORDER BY rst_type"),
              "7|4|5|0|1000000\n9|4|5|0|1000000\n");
    // The locations and the plugin directory are reset so that they do not carry over into later
    // tests.
    locations.Clear();
    comp::SetPluginDirectory("");
}

}  // namespace filerestoremanager_test
