// The system recompression of a backup set on a storage location in a
// temporary directory, started as the operator's request starts it, with
// the client's escrowed keys in the test database in their stored-secret
// form: which generations are queued (32768 bytes not, 32769 bytes and more
// yes, every generation of a file, recycled ones never), that each rewritten
// file decodes to the client's bytes with its signature, that every
// generation of a delta chain decodes the same, the counters, and that the
// director's stored size of the set moved by exactly the bytes freed.  The
// refusals of the start, a failed write that keeps the old file, and a
// process killed while it rewrites (every file reads old or new).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "activity/common/filekeyslots.h"
#include "activity/optimise/storedrecompress.h"
#include "activity/optimise/syscompress.h"
#include "api/encryptedvalue.h"
#include "api/encryptioncache.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/filetree.h"
#include "common/inflate.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/serverconnection.h"
#include "common/storedfile.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "platform/platformfsfaults.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/streams/stoppable.h"

namespace syscompress_test {

// These ids match the rows SetUp inserts: account 3, box 40, and the set whose req_id is 5. kSet
// is that req_id and not the row's set_id 90, which turns up only in the session row checked after
// the run.
constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 40;
constexpr int64_t kSet = 5;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 6;

// Byte i is nStart + i, cut to eight bits. With 32 bytes the starts 0x17, 0x41 and 0x91 give the
// ranges 0x17 to 0x36, 0x41 to 0x60 and 0x91 to 0xB0, so the three keys share no byte value and
// data under one cannot decode under another.
Bytes KeyPattern(size_t n, unsigned char nStart)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(nStart + i);
    return out;
}

const Bytes kSecretsKey = KeyPattern(32, 0x17);
const Bytes kClientKey = KeyPattern(32, 0x41);
const Bytes kAccountKey = KeyPattern(32, 0x91);
// Not computed from any content. The tests only ask that a rewrite carries these 16 bytes over
// unchanged.
const Bytes kSignature = Pattern(16, 44);

// n bytes of numbered report lines, each line copied in one piece (an
// insert through iterators is a call per byte unoptimised, and the kill
// cases make megabytes of these).
Bytes Compressible(size_t n, unsigned nSeed)
{
    Bytes out(n);
    size_t nAt = 0;
    for (unsigned i = 0; nAt < n; ++i) {
        // 7919 shares no factor with 1000, so the number runs through 1000 different values before
        // it repeats; with seed 1 it goes 1, 920, 839. Another seed shifts the sequence, which
        // gives each file its own content while all of it still deflates well.
        const std::string s = "stored line " + std::to_string((i * 7919u + nSeed) % 1000) + " of a report\n";
        // The last line is cut so that the result has exactly n bytes; n of 0 gives an empty
        // buffer.
        const size_t nTake = std::min(s.size(), n - nAt);
        std::memcpy(out.data() + nAt, s.data(), nTake);
        nAt += nTake;
    }
    return out;
}

// RegularFile writes this vector into the header, and Cipher uses the constant for both directions
// without reading the header back. A rewritten file therefore decodes here only if it was
// enciphered with this same vector.
const unsigned char kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes Cipher(uint64_t nFlags, Bytes data, bool bEncrypt)
{
    // The buffer arrives by value and is worked on in place, so the caller's copy stays as it was.
    // Nothing is padded or stripped here: RegularFile pads before it enciphers, and DecodeRegular
    // removes the padding or inflates afterwards.
    std::unique_ptr<CEncryption> pCipher = CEncryptionCache::Create(8);
    unsigned char key[128] = {};
    // Either bit of 0x80001 in the file flags selects the account key: 0x2001 takes it, 0x2000
    // takes the client key. The key fills the first 32 bytes of the buffer and the rest stays
    // zero.
    std::memcpy(key, ((nFlags & 0x80001) != 0 ? kAccountKey : kClientKey).data(), 32);
    CApiError error;
    EXPECT_TRUE(pCipher->SetKey(key, error) && pCipher->SetIV(kIv, error)) << error.m_sText;
    const bool bOk = bEncrypt ? pCipher->Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), error)
                              : pCipher->Decrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), error);
    EXPECT_TRUE(bOk) << error.m_sText;
    return data;
}

const std::string kName = "report.txt";
const Bytes kAcl = Pattern(200, 9);

// A regular file as a client stores it (AES-256, signed, version 23): the
// data padded to the cipher's block and enciphered as one chain.
Bytes RegularFile(const Bytes& plain, uint64_t nFlags = 0x2000, uint8_t nCompression = 0, const Bytes& acl = kAcl)
{
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    // Only the header gets this code; the data below is never deflated, whatever the code says.
    // That is enough for the file marked 2 in the first test, which must be left alone and is
    // compared byte for byte without being decoded.
    h.compressionType = nCompression;
    h.encryptionType = 8;
    h.aclLength = acl.size();
    h.fileFlags = nFlags;
    // The size before padding. DecodeRegular holds the decoded length against it, so a rewrite has
    // to keep this field.
    h.fileSize = plain.size();
    h.streamSize = plain.size() + acl.size();
    h.backupTime = 1700000000;
    std::memcpy(h.encryptIv, kIv, 16);
    h.secondEncryptionType = 8;
    std::memcpy(h.secondIv, kIv, 16);
    Bytes out = StoredFileOf(h, kName, acl);
    Bytes data = plain;
    // Padding is 1 to 16 bytes, each holding the count: 100 bytes get 12, and 32 bytes get a whole
    // extra block of 16. Empty data also becomes one block, which SizesForStored subtracts.
    const size_t nPad = 16 - data.size() % 16;
    data.insert(data.end(), nPad, static_cast<unsigned char>(nPad));
    data = Cipher(nFlags, data, true);
    out.insert(out.end(), data.begin(), data.end());
    // The signature goes behind the enciphered data in the clear, so DecodeRegular can compare the
    // last 16 bytes directly.
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    return out;
}

// The plain size and ACL length that give a stored file of exactly nStored
// bytes (the enciphered data is a whole number of blocks).
void SizesForStored(size_t nStored, size_t& nPlain, size_t& nAcl)
{
    // What remains is the size of everything but ACL and data. nStored must exceed this plus the
    // 200 ACL bytes and at least one block, or the unsigned subtractions below wrap.
    const size_t nFixed = RegularFile(Bytes(), 0x2000, 0, Bytes()).size() - 16;   // without the padding block
    // The ACL takes up the remainder so that the data is whole blocks. If nStored - nFixed is
    // 32500, then 32300 % 16 is 12, the ACL becomes 212 bytes, the data 32288 and the plain size
    // 32287. The caller asserts the resulting stored size.
    nAcl = kAcl.size() + (nStored - nFixed - kAcl.size()) % 16;
    // A plain size of 16 k + 15 takes one byte of padding.
    nPlain = nStored - nFixed - nAcl - 1;
}

// What a stored regular file decodes to: its compression code, its plain
// bytes (decrypted, inflated for code 2, unpadded for code 0) and whether
// its signature is the client's.
struct Decoded {
    // Stays -1 when the header does not decode, so a damaged file never passes for code 0 or 2.
    int nCompression = -1;
    Bytes plain;
    bool bSignature = false;
    bool bOk = false;
};
// Finds the data by the lengths in the header, deciphers what lies between the ACL and the
// signature, then undoes the compression or the padding. An early return leaves bOk false, so
// callers need no separate check for a cut file.
Decoded DecodeRegular(const Bytes& stored)
{
    Decoded out;
    extendfs::CDataHeader h;
    CApiError error;
    const int nHeader = extendfs::DecodeDataHeader(h, stored.data(), static_cast<unsigned>(stored.size()), error);
    if (nHeader <= 0)
        return out;
    out.nCompression = h.compressionType;
    // The name takes two bytes for each unit of nameLength, while the ACL length counts bytes.
    const size_t nAt = static_cast<size_t>(nHeader) + 2 * h.nameLength + h.aclLength;
    // Without this check a truncated file would make the end of the data range below lie before
    // its start.
    if (stored.size() < nAt + 16)
        return out;
    out.bSignature = Bytes(stored.end() - 16, stored.end()) == kSignature;
    const Bytes data = Cipher(h.fileFlags, Bytes(stored.begin() + static_cast<long>(nAt), stored.end() - 16), false);
    // Code 2 leaves the verdict to the inflater. Any other code is read as padded plain data, and
    // the last byte must be a count no larger than 16 or than the data itself.
    if (h.compressionType == 2) {
        out.plain = InflateStream(data, out.bOk);
    } else if (!data.empty() && data.back() <= 16 && data.back() <= data.size()) {
        out.plain.assign(data.begin(), data.end() - data.back());
        out.bOk = true;
    }
    // Content that inflates or unpads without error still fails if its length differs from the
    // header's file size.
    out.bOk = out.bOk && out.plain.size() == h.fileSize;
    return out;
}

// Blocks of the chain generator framed as uncompressed blocks are: a
// padding count (0: the null cipher needs none), then the data.
Bytes Framed(Bytes plain, size_t nBlock)
{
    // The first byte of each block is overwritten and nothing is inserted, so the length stays the
    // same: 60000 bytes in blocks of 4096 get a zero at 0, 4096 and so on up to 57344.
    for (size_t i = 0; i < plain.size(); i += nBlock)
        plain[i] = 0;
    return plain;
}

// The decoded content of a generation as the restore resolves it.
Bytes DecodedGeneration(const std::map<int64_t, Bytes>& images, int64_t nGeneration, bool& bOk)
{
    // The oracle picks the blocks that make up the generation out of all the images given, so the
    // map must hold the whole chain and not just the generation asked for.
    const deltachain::SExpectedRestore restore = deltachain::RestoreOracle(images, nGeneration);
    bOk = restore.ok;
    Bytes out;
    for (const deltachain::SResolvedBlock& b : restore.blocks) {
        // A low nibble of 0 marks an uncompressed block: a count byte, the data, then that many
        // padding bytes, of which only the data is kept. Other blocks are inflated. Both forms
        // come down to the same plain bytes, so a chain can be compared before and after its
        // blocks were compressed.
        if ((b.type & 0x0F) == 0) {
            // The count byte and the padding it announces must fit in the block, or the range
            // below would run backwards. Such a block is left out and the generation is marked
            // bad, and later good blocks do not clear that.
            if (b.stored.empty() || b.stored[0] + 1u > b.stored.size()) {
                bOk = false;
                continue;
            }
            out.insert(out.end(), b.stored.begin() + 1, b.stored.end() - b.stored[0]);
        } else {
            bool bInflated = false;
            const Bytes plain = InflateStream(b.stored, bInflated);
            bOk = bOk && bInflated;
            out.insert(out.end(), plain.begin(), plain.end());
        }
    }
    return out;
}

// The storage location and the file helpers of every case.
class CStorageFixture : protected CTestDir {
protected:
    // Storage is set up separately from construction because the fixtures first assert IsCreated,
    // which a constructor could not turn into a clean end of the test.
    CStorageFixture() : CTestDir("qvsyscompress_test_") {}
    void SetUpStorage() { m_Locations.Make(*this); }
    void TearDownStorage() { m_Locations.Clear(); }
    // Gives the path as the storage layer names it, relative to a location. Physical puts the same
    // path under loc1, where the tests read and write the file directly.
    static std::string Logical(int64_t nFile, int64_t nGeneration, int64_t nDir = kDir)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet, kApp, nDir, nFile, nGeneration);
        return s;
    }
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    void Put(const std::string& sLogical, const Bytes& bytes) const
    {
        // Each file and directory id can lead to a directory that does not exist yet, and the
        // stream below does not create one.
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream out(Physical(sLogical), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Get(const std::string& sLogical) const { return ReadFileBytes(Physical(sLogical)); }
    int64_t Size(const std::string& sLogical) const
    {
        std::error_code ec;
        const auto n = std::filesystem::file_size(Physical(sLogical), ec);
        return ec ? -1 : static_cast<int64_t>(n);
    }

    CLiveLocations m_Locations;
};

class SysCompressPg : public CServerDatabaseTest, protected CStorageFixture {
protected:
    SysCompressPg() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base class returns only from the base's SetUp, so it has
        // to be tested for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        SetUpStorage();
        // Must come before the key rows are inserted, because Stored encodes their texts with
        // CEncryptedValue. The key is static state of that class, so TearDown clears it again.
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey.data());
        Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'A3'), (4, 'A4')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (40, 'A3', 'C40'), (41, 'A3', 'C41'), "
             "(42, 'A3', 'C42'), (50, 'A4', 'C50')");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, active) VALUES (90, 40, 5, 'Set A', 1)");
        // Client 40: both keys; 41: a broken client key text; 42: no row.
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (40, 8, '" +
             Stored(kAccountKey) + "', 8, '" + Stored(kClientKey) + "'), (41, 0, NULL, 8, 'aes-256-cbc$00'), "
             "(50, 0, NULL, 8, '" + Stored(kClientKey) + "')");
    }
    void TearDown() override
    {
        // Activities are stopped and waited for first, since a worker still running could need the
        // secrets key or the storage location that the next lines take away.
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        CEncryptedValue::ClearStoredSecretsKey();
        TearDownStorage();
    }
    // A failed assertion ends only this helper; the calling test goes on with the failure
    // recorded.
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    static std::string Stored(const Bytes& key)
    {
        CEncryptedValue value(CEncryptedValue::TYPE_AES256);
        std::string sText;
        CApiError error;
        EXPECT_TRUE(value.Encode(key.data(), key.size(), sText, error)) << error.m_sText;
        return sText;
    }
    static SSysCompressionRequest Request(int64_t nAccount = kAccount, int64_t nClient = kClient, int32_t nExtra = 1)
    {
        SSysCompressionRequest request;
        request.nAccountId = nAccount;
        request.nClientId = nClient;
        request.nSetId = kSet;
        // The session row of a run must show C40 from the qvbox table, so this text shows up if
        // the number is ever taken from the request.
        request.sClientNumber = "not trusted";
        request.sSetName = "Set A";
        request.nExtraWorkers = nExtra;
        return request;
    }
    // Runs the recompression to its end; the activity afterwards.
    std::shared_ptr<CSysCompression> RunToEnd(const SSysCompressionRequest& request)
    {
        // The shared pointer keeps the activity alive after the manager has finished with it, so
        // its counters and errors can be read. It stays null when the start fails, which is why
        // callers assert it before use.
        std::shared_ptr<CSysCompression> pActivity;
        CApiError error;
        EXPECT_TRUE(StartSysCompressionActivity(m_Activities, request, error, &pActivity)) << error.m_sText;
        m_Activities.WaitForActivities();
        return pActivity;
    }
    // The tests put their files on disk directly, so they compare differences between two calls
    // and not the absolute size.
    static int64_t DirectorSize() { return GetQvDirector().GetSetQvSize(kClient, kSet); }

    CActivityManager m_Activities;
};

// The table says which regular files must change; the delta chain is built beside it as file 20.
// The expected counters are summed from the files found on disk after the run and then compared
// with the activity, the monitor, the director and the session row.
TEST_F(SysCompressPg, RewritesTheLargeUncompressedFilesOfTheSetAndReportsTheExactSaving)
{
    // Regular files: 32768 bytes stored (stays), 32769 (rewritten), a large
    // one under the client key, one under the account key, one already
    // zlib, a recycled generation, two generations of one file in a second
    // directory.
    struct Regular {
        int64_t nFile, nGeneration, nDir;
        // A size given here goes through SizesForStored to hit the limit exactly: 32768 stays and
        // 32769 is rewritten.
        size_t nStored;   // 0: from nPlain
        size_t nPlain;
        uint64_t nFlags;
        uint8_t nCompression;
        bool bRewritten;
    } regular[] = {
        {10, 1, kDir, 32768, 0, 0x2000, 0, false},
        {11, 1, kDir, 32769, 0, 0x2000, 0, true},
        {12, 3, kDir, 0, 300000, 0x2000, 0, true},
        {13, 1, kDir, 0, 90000, 0x2001, 0, true},
        {14, 1, kDir, 0, 90000, 0x2000, 2, false},
        {15, -2, kDir, 0, 90000, 0x2000, 0, false},
        {16, 1, kDir + 1, 0, 50000, 0x2000, 0, true},
        {16, 2, kDir + 1, 0, 60000, 0x2000, 0, true},
    };
    std::map<std::string, Bytes> plains;
    std::map<std::string, Bytes> before;
    for (const Regular& r : regular) {
        size_t nPlain = r.nPlain;
        size_t nAcl = kAcl.size();
        if (r.nStored != 0)
            SizesForStored(r.nStored, nPlain, nAcl);
        // The seed mixes file and generation, so the two generations of file 16 get 161 and 162
        // and cannot be mistaken for each other.
        Bytes plain = Compressible(nPlain, static_cast<unsigned>(r.nFile * 10 + r.nGeneration));
        Bytes stored = RegularFile(plain, r.nFlags, r.nCompression, Pattern(nAcl, 9));
        if (r.nStored != 0) {
            ASSERT_EQ(stored.size(), r.nStored);
        }
        const std::string sPath = Logical(r.nFile, r.nGeneration, r.nDir);
        Put(sPath, stored);
        plains[sPath] = plain;
        before[sPath] = stored;
    }
    // A delta chain of three generations, all over 32768 bytes: the second
    // changes nine blocks of the first, the third appends ten.
    const size_t nBlock = 4096;
    std::vector<Bytes> gens;
    gens.push_back(Framed(Compressible(60000, 1), nBlock));
    Bytes second = gens[0];
    // Nine blocks are 36864 bytes, enough to take the second generation's stored delta over the
    // limit of 32768.
    const Bytes changed = Compressible(9 * nBlock, 2);
    std::copy(changed.begin(), changed.end(), second.begin());
    // The copied lines overwrote the count bytes of the first nine blocks, so the framing is
    // applied again. The same holds for the appended bytes of the third generation.
    gens.push_back(Framed(second, nBlock));
    Bytes third = gens[1];
    const Bytes appended = Compressible(10 * nBlock, 3);
    third.insert(third.end(), appended.begin(), appended.end());
    gens.push_back(Framed(third, nBlock));
    deltachain::SChainOptions options;
    options.blockSize = nBlock;
    options.signatures = true;
    options.acl = Pattern(100, 2);
    options.ids = {kAccount, kClient, kSet, kApp, kDir, 20};
    const deltachain::SDeltaChain chain = deltachain::BuildChain(gens, options);
    CApiError error;
    ASSERT_TRUE(deltachain::WriteChainToExtendFS(chain, g_sPathManager, *g_sPathManager.GetExtendFS(), error))
        << error.m_sText;
    std::map<int64_t, Bytes> chainBefore;
    std::map<int64_t, Bytes> decodedBefore;
    for (const deltachain::SChainFile& file : chain.files) {
        chainBefore[file.generation] = Get(Logical(20, file.generation));
        // A generation at or under the limit would not be queued, and the checks after the run
        // would then fail for the wrong reason.
        ASSERT_GT(chainBefore[file.generation].size(), 32768u) << "generation " << file.generation;
    }
    // A separate loop, because a delta decodes through other generations and needs the complete
    // map.
    for (const auto& [g, bytes] : chainBefore) {
        bool bOk = false;
        decodedBefore[g] = DecodedGeneration(chainBefore, g, bOk);
        ASSERT_TRUE(bOk);
    }

    const int64_t nSizeBefore = DirectorSize();
    std::shared_ptr<CSysCompression> pActivity = RunToEnd(Request());
    ASSERT_NE(pActivity, nullptr);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_FALSE(pActivity->IsStopRequested());

    int64_t nOld = 0, nNew = 0, nRegularSize = 0;
    int nRegularFiles = 0;
    for (const Regular& r : regular) {
        const std::string sPath = Logical(r.nFile, r.nGeneration, r.nDir);
        SCOPED_TRACE(sPath);
        const Bytes after = Get(sPath);
        if (!r.bRewritten) {
            EXPECT_EQ(after, before[sPath]);
            continue;
        }
        const Decoded decoded = DecodeRegular(after);
        EXPECT_EQ(decoded.nCompression, 2);
        EXPECT_TRUE(decoded.bOk);
        EXPECT_TRUE(decoded.bSignature);
        EXPECT_EQ(decoded.plain, plains[sPath]);
        EXPECT_LT(after.size(), before[sPath].size());
        nOld += static_cast<int64_t>(before[sPath].size());
        nNew += static_cast<int64_t>(after.size());
        // The size counters add up plain sizes, while nOld and nNew add up the stored sizes.
        nRegularSize += static_cast<int64_t>(plains[sPath].size());
        ++nRegularFiles;
    }
    std::map<int64_t, Bytes> chainAfter;
    int64_t nDeltaSize = 0;
    int nDeltaFiles = 0;
    for (const deltachain::SChainFile& file : chain.files) {
        chainAfter[file.generation] = Get(Logical(20, file.generation));
        const deltachain::SParsedFile parsed = deltachain::ParseStoredFile(chainAfter[file.generation]);
        ASSERT_TRUE(parsed.present && parsed.failure.empty()) << parsed.failure;
        EXPECT_EQ(parsed.header.compressionType, 2);
        EXPECT_EQ(parsed.signature.size(), 16u);
        nOld += static_cast<int64_t>(chainBefore[file.generation].size());
        nNew += static_cast<int64_t>(chainAfter[file.generation].size());
        // A master counts as a regular file, a delta generation as a delta.
        if ((parsed.header.fileFlags & 0x4000) != 0) {
            nDeltaSize += static_cast<int64_t>(parsed.header.fileSize);
            ++nDeltaFiles;
        } else {
            nRegularSize += static_cast<int64_t>(parsed.header.fileSize);
            ++nRegularFiles;
        }
    }
    // Decoding waits until every rewritten generation is loaded, so each delta is resolved against
    // the new files and never against an old one.
    for (const auto& [g, bytes] : chainAfter) {
        bool bOk = false;
        EXPECT_EQ(DecodedGeneration(chainAfter, g, bOk), decodedBefore[g]) << "generation " << g;
        EXPECT_TRUE(bOk);
    }

    const CSysCompression::Counters counters = pActivity->GetCounters();
    EXPECT_EQ(counters.nRegularFiles, nRegularFiles);
    // Fixes the split of the chain at one master and two deltas. With the five regular files
    // rewritten above, the counters must show 6 regular and 2 delta files.
    EXPECT_EQ(nDeltaFiles, 2);
    EXPECT_EQ(counters.nDeltaFiles, nDeltaFiles);
    EXPECT_EQ(counters.nLibraryFiles, 0);
    EXPECT_EQ(counters.nRegularSize, nRegularSize);
    EXPECT_EQ(counters.nDeltaSize, nDeltaSize);
    EXPECT_EQ(counters.nOldStoredSize, nOld);
    EXPECT_EQ(counters.nNewStoredSize, nNew);
    EXPECT_EQ(DirectorSize() - nSizeBefore, nNew - nOld) << "the director's size moved by the bytes freed";
    SysMonitorLogList monitor;
    pActivity->GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_nValue1, nRegularFiles);
    EXPECT_EQ(monitor.m_nValue2, nDeltaFiles);
    EXPECT_EQ(monitor.m_dCounter4, static_cast<double>(nOld));

    // The set's lock went with the run; the session row names the set.
    std::vector<LockListItem> locks;
    GetQvDirector().GetLockList(locks);
    EXPECT_TRUE(locks.empty());
    FlushEventLog();
    // The row holds set_id 90 and not the requested 5, and the file count is 6 + 2 = 8.
    EXPECT_EQ(m_Db.Query("SELECT session_type, set_id, qvbox_snum, files FROM connection_log"),
              "54|90|C40|" + std::to_string(nRegularFiles + nDeltaFiles) + "\n");

    // A second run finds nothing left to do.
    pActivity = RunToEnd(Request(kAccount, kClient, 0));
    ASSERT_NE(pActivity, nullptr);
    // The files over the limit now carry code 2, so none is picked again and the director's size
    // stays where the first run left it.
    EXPECT_EQ(pActivity->GetCounters().nOldStoredSize, 0);
    EXPECT_EQ(DirectorSize() - nSizeBefore, nNew - nOld);
}

TEST_F(SysCompressPg, StartsAreRefusedForAnotherAccountMissingOrBrokenKeysAndALockedSet)
{
    // Declared outside the loop so that the lock is still held when the last case tries to start.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError lockError;
    struct Case {
        const char* pszWhat;
        SSysCompressionRequest request;
        // A null or empty key skips the comparison of the error number; the case then still needs
        // a number other than 0 and, where pszAppended is set, that text in the message.
        const char* pszKey;   // null: a decoder's error
        const char* pszAppended;
    } cases[] = {
        {"another account", Request(4), "QVERR_SYS_COMPRESS_OTHER_ACCOUNT", nullptr},
        {"a client of another account", Request(kAccount, 50), "QVERR_SYS_COMPRESS_OTHER_ACCOUNT", nullptr},
        {"unknown client", Request(kAccount, 77), "QVERR_FAILED_GET_ACC_CLN_NUMBER", nullptr},
        {"no escrowed keys", Request(kAccount, 42), "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY", "C42"},
        {"broken client key", Request(kAccount, 41), nullptr, nullptr},
        {"set locked", Request(), "", "Set A"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Taken only when its own case comes up, so the earlier cases are refused for their own
        // reasons and not for the lock.
        if (std::string(c.pszWhat) == "set locked") {
            ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 12, "other", pHeld,
                                                      lockError))
                << lockError.m_sText;
        }
        std::shared_ptr<CSysCompression> pActivity;
        CApiError error;
        EXPECT_FALSE(StartSysCompressionActivity(m_Activities, c.request, error, &pActivity));
        EXPECT_EQ(pActivity, nullptr);
        EXPECT_NE(error.m_nNumber, 0);
        if (c.pszKey != nullptr && *c.pszKey != 0) {
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        }
        if (c.pszAppended != nullptr) {
            EXPECT_NE(error.m_sText.find(c.pszAppended), std::string::npos) << error.m_sText;
        }
        // Neither key reaches the error.
        EXPECT_EQ(error.m_sText.find(Stored(kClientKey)), std::string::npos);
    }
    // A refused start must not leave an activity behind in the manager.
    std::vector<ActivityInfo> running;
    m_Activities.ListActivities(running);
    EXPECT_TRUE(running.empty());
}

TEST_F(SysCompressPg, AFailedWriteKeepsThatFileReportsItsPathAndLeavesItOutOfTheSaving)
{
    std::map<std::string, Bytes> before;
    for (int64_t nFile = 10; nFile < 14; ++nFile) {
        const std::string sPath = Logical(nFile, 1);
        before[sPath] = RegularFile(Compressible(100000, static_cast<unsigned>(nFile)));
        Put(sPath, before[sPath]);
    }
    const int64_t nSizeBefore = DirectorSize();
    std::shared_ptr<CSysCompression> pActivity;
    {
        // The block ends the injector's life before the checks, so the reads below run without
        // faults.
        platformfs::CFSFaultInjector faults;
        // One worker: a write of one file's rewrite fails.
        faults.Arm(FSFaultKind::Write, 3, EIO);
        pActivity = RunToEnd(Request(kAccount, kClient, 0));
    }
    ASSERT_NE(pActivity, nullptr);
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    CApiError last;
    pActivity->GetLastError(last);
    int nKept = 0;
    int64_t nSaving = 0;
    for (const auto& [sPath, bytes] : before) {
        const Bytes after = Get(sPath);
        // The test does not assume which file the fault hits. The one with unchanged bytes is the
        // kept one, and the last error must name its path.
        if (after == bytes) {
            ++nKept;
            EXPECT_NE(last.m_sText.find(sPath), std::string::npos) << last.m_sText;
            continue;
        }
        const Decoded decoded = DecodeRegular(after);
        EXPECT_TRUE(decoded.bOk && decoded.nCompression == 2) << sPath;
        // New size minus old, so the sum is negative, like the director's change. The kept file
        // adds nothing.
        nSaving += static_cast<int64_t>(after.size()) - static_cast<int64_t>(bytes.size());
    }
    EXPECT_EQ(nKept, 1);
    EXPECT_EQ(pActivity->GetCounters().nRegularFiles, 3);
    EXPECT_EQ(DirectorSize() - nSizeBefore, nSaving);
    std::error_code ec;
    // With the error code overload a missing tmp directory counts as empty; an entry found there
    // is a leftover of the failed rewrite.
    for (const auto& entry : std::filesystem::directory_iterator(Path("loc1/tmp"), ec))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// ---- a process killed while it rewrites ----

class CKillOwner : public IStoppableErrorHolder {
public:
    // Errors are dropped because RecompressFile also hands them back to its caller. No stop is
    // ever requested, so only the signal can interrupt a rewrite.
    void AddError(const CApiError&) override {}
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
};

// Needs no database: the keys go straight to the recompressor and no activity is started.
class SysCompressKill : public ::testing::Test, protected CStorageFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        SetUpStorage();
    }
    void TearDown() override { TearDownStorage(); }

    // The child: rewrites the files one by one, telling the parent the
    // index of each one committed.
    [[noreturn]] static void Rewrite(int fdOut, const std::vector<std::string>& paths)
    {
        SFileKeySlots keys;
        keys.SetClientKey(8, kClientKey.data(), kClientKey.size());
        keys.SetAccountKey(8, kAccountKey.data(), kAccountKey.size());
        CKillOwner owner;
        CStoredFileRecompressor recompressor(&owner, g_sPathManager.GetExtendFS(), keys, 0);
        for (uint32_t i = 0; i < paths.size(); ++i) {
            SRecompressResult result;
            CApiError error;
            // All files handed to the child are large and uncompressed, so one that is not
            // rewritten is a failure too. _exit is used because the child is a fork of the test
            // process and must not run its exit handlers or flush its copied output buffers.
            if (!recompressor.RecompressFile(paths[i], result, error) || !result.bRewritten)
                _exit(2);
            // Sent only after RecompressFile has returned, so the parent's count never exceeds the
            // number of files replaced.
            if (write(fdOut, &i, sizeof(i)) != static_cast<ssize_t>(sizeof(i)))
                _exit(3);
        }
        _exit(0);
    }
};

TEST_F(SysCompressKill, AKilledRewriteLeavesEveryFileOldOrNew)
{
    // The location starts at zero usage here: the killed child's charges
    // are no news.
    struct SinkGuard {
        extendfs::UsageEventSink pfnOld = extendfs::SetUsageEventSink([](const CApiError&, const char*) {});
        ~SinkGuard() { extendfs::SetUsageEventSink(pfnOld); }
    } sink;
    constexpr int kFiles = 8;
    // The fixed seed repeats the same delays in each run, though where the kill lands still
    // depends on the machine's speed.
    std::mt19937 random(4321);
    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        std::vector<std::string> paths;
        std::map<std::string, Bytes> plains;
        std::map<std::string, Bytes> before;
        for (int64_t nFile = 0; nFile < kFiles; ++nFile) {
            // Each round uses a new generation number, and so new paths, because the files of the
            // round before are already compressed.
            const std::string sPath = Logical(100 + nFile, 1 + nRound);
            plains[sPath] = Compressible(1000000, static_cast<unsigned>(nFile * 3 + nRound));
            before[sPath] = RegularFile(plains[sPath]);
            Put(sPath, before[sPath]);
            paths.push_back(sPath);
        }
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // Does not return, so the child never reaches the parent's code below.
            Rewrite(fds[1], paths);
        }
        // The parent's copy of the write end must go, or the reads would never see the end of the
        // pipe once the child is dead.
        close(fds[1]);
        // The kill falls after the first commit, at a random moment.
        uint32_t nIndex = 0;
        int nCommitted = 0;
        // Blocks until the first commit. If the child ends before that, the read returns 0 and the
        // assertion on nCommitted fails the round.
        if (read(fds[0], &nIndex, sizeof(nIndex)) == static_cast<ssize_t>(sizeof(nIndex)))
            ++nCommitted;
        // Waits 0 to 199 ms. A child that has finished by then is not yet reaped, so the signal
        // does no harm and all files are simply new.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
        kill(pid, SIGKILL);
        int nStatus = 0;
        // Once the child is reaped no file can change any more. The at most eight indexes of four
        // bytes fit in the pipe, so the child never blocked on them and the rest can be read
        // afterwards.
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        while (read(fds[0], &nIndex, sizeof(nIndex)) == static_cast<ssize_t>(sizeof(nIndex)))
            ++nCommitted;
        close(fds[0]);
        ASSERT_GE(nCommitted, 1);
        int nNew = 0;
        for (const std::string& sPath : paths) {
            const Bytes after = Get(sPath);
            if (after == before[sPath])
                continue;
            const Decoded decoded = DecodeRegular(after);
            EXPECT_EQ(decoded.nCompression, 2) << sPath << ": neither old nor new";
            EXPECT_TRUE(decoded.bOk && decoded.bSignature) << sPath;
            EXPECT_EQ(decoded.plain, plains[sPath]) << sPath;
            ++nNew;
        }
        // Not an equality: the kill can fall after a file was replaced but before its index was
        // written.
        EXPECT_GE(nNew, nCommitted) << "every reported commit is in place";
        // Whatever the kill left, a run over the same files completes them.
        SFileKeySlots keys;
        // The client key alone is enough, since these files have the flags 0x2000.
        keys.SetClientKey(8, kClientKey.data(), kClientKey.size());
        CKillOwner owner;
        CStoredFileRecompressor recompressor(&owner, g_sPathManager.GetExtendFS(), keys, 0);
        for (const std::string& sPath : paths) {
            SRecompressResult result;
            CApiError error;
            // Files that are already compressed must succeed as well, so bRewritten is not checked
            // here as it is in the child.
            ASSERT_TRUE(recompressor.RecompressFile(sPath, result, error)) << error.m_sText;
            const Decoded decoded = DecodeRegular(Get(sPath));
            EXPECT_TRUE(decoded.bOk && decoded.nCompression == 2 && decoded.plain == plains[sPath]) << sPath;
        }
    }
}

}  // namespace syscompress_test
