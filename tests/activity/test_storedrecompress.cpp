// The rewrite of uncompressed stored generations with zlib: regular files
// under each key choice and header version, delta chains from the chain
// generator, and the cases that must leave the old file in place (a stop,
// a failed write, a failed commit, bad padding, a missing account key).
// The rewritten data is decoded here with zlib and the cipher directly and
// compared with what the client stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "activity/common/filekeyslots.h"
#include "activity/optimise/storedrecompress.h"
#include "api/encryptioncache.h"
#include "common/bytes.h"
#include "common/filetree.h"
#include "common/storedfile.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
#include "common/inflate.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/dataheader.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "platform/platformfsfaults.h"
#include "system/streams/stoppable.h"

namespace storedrecompress_test {

// Stands in for the activity that owns a recompressor and turns its stop questions into a clock:
// they are counted, can run a hook, and can start answering yes from a chosen count on. The tests
// use this to interrupt a rewrite at a repeatable point without a second thread.
class CTestOwner : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    bool IsStopRequested() override
    {
        // Counted before the hook and the limit are looked at, so both see the number of the
        // question now being asked, starting at 1.
        ++m_nAsked;
        if (m_fnOnAsk)
            m_fnOnAsk();
        // The stop latches: with m_nStopAt at 3, questions 1 and 2 answer false, the third and
        // later ones true. At 0 the limit is off and the owner just counts.
        if (m_nStopAt > 0 && m_nAsked >= m_nStopAt)
            m_bStop = true;
        return m_bStop;
    }
    std::vector<CApiError> m_Reports;
    std::function<void()> m_fnOnAsk;
    int m_nAsked = 0;
    int m_nStopAt = 0;
    bool m_bStop = false;
};

// Text that compresses well, with some variation: n bytes of numbered
// report lines, each line copied in one piece (an insert through iterators
// is a call per byte unoptimised).
Bytes Compressible(size_t n, unsigned nSeed)
{
    Bytes out(n);
    const std::string sLine = "line of a stored report, with numbers ";
    size_t nAt = 0;
    for (unsigned i = 0; nAt < n; ++i) {
        // The number varies from line to line: with seed 5 the first lines end in 5, 924 and 843.
        // A line is therefore 40 to 42 bytes long, which keeps the text from being a plain repeat
        // of one fixed period.
        const std::string s = sLine + std::to_string((i * 7919u + nSeed) % 1000) + "\n";
        // The last line is cut so that the result has exactly n bytes; callers rely on this for
        // their padding sums.
        const size_t nTake = std::min(s.size(), n - nAt);
        std::memcpy(out.data() + nAt, s.data(), nTake);
        nAt += nTake;
    }
    return out;
}

// One regular stored file as a client writes it: code 0, the data padded
// to the cipher's block and enciphered from the IV as one chain.
struct RegularFile {
    int nVersion = 23;
    uint8_t nEncryption = 1;
    // Bit 0x2000 makes StoredBytes append the signature; the other bits used here choose the key,
    // see KeyOf.
    uint64_t nFlags = 0x2000;
    uint8_t nCompression = 0;
    std::string sName = "report.txt";
    Bytes acl = Pattern(300, 9);
    Bytes plain;
    int nPad = -1;   // the padding count; -1: the usual (1 to 16)
    unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    extendfs::CDataHeader Header() const
    {
        extendfs::CDataHeader h;
        extendfs::InitDataHeader(h);
        h.version = static_cast<uint8_t>(nVersion);
        h.compressionType = nCompression;
        h.encryptionType = nEncryption;
        // Counted in characters, not bytes, so it stays the same when a narrow name is rewritten
        // with two bytes per character.
        h.nameLength = static_cast<uint16_t>(sName.size());
        h.aclLength = acl.size();
        h.fileFlags = nFlags;
        h.fileSize = plain.size();
        // Data and ACL together, both before padding; the padding and the signature are in neither
        // of the two sizes.
        h.streamSize = plain.size() + acl.size();
        h.backupTime = 1700000000;
        std::memcpy(h.encryptIv, iv, 16);
        h.secondEncryptionType = nEncryption;
        std::memcpy(h.secondIv, iv, 16);
        return h;
    }
};

const unsigned char kClientKey[32] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b,
                                      0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56,
                                      0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};
const unsigned char kAccountKey[32] = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b,
                                       0x9c, 0x9d, 0x9e, 0x9f, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
                                       0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
// An arbitrary pattern, not computed from the data: the tests check that a rewrite carries these
// 16 bytes over unchanged.
const Bytes kSignature = Pattern(16, 44);

// The key the flags select, as the test knows it.
const unsigned char* KeyOf(uint64_t nFlags)
{
    static const unsigned char zero[128] = {};
    // The order decides when several bits are set: this mask wins over the account key's, and the
    // client key is what remains. So 0x3000 selects the fixed key through bit 0x1000, 0x2001 the
    // account key, and 0x2000 the client key.
    if ((nFlags & 0x21000) != 0)
        return zero;
    if ((nFlags & 0x80001) != 0)
        return kAccountKey;
    return kClientKey;
}

// Works in place on its own copy of the data. A new cipher is made for each call, so the chain
// starts from the given IV, and the data has to be passed whole rather than in pieces. For the
// block ciphers its length must be a multiple of 16.
Bytes Cipher(uint8_t nType, uint64_t nFlags, const unsigned char* pIv, Bytes data, bool bEncrypt)
{
    std::unique_ptr<CEncryption> pCipher = CEncryptionCache::Create(nType);
    // SetKey is given no length, so the 32 key bytes are placed in a larger zeroed buffer.
    unsigned char key[128] = {};
    std::memcpy(key, KeyOf(nFlags), (nFlags & 0x21000) != 0 ? 32 : 32);
    CApiError error;
    EXPECT_TRUE(pCipher->SetKey(key, error) && pCipher->SetIV(pIv, error)) << error.m_sText;
    const bool bOk = bEncrypt ? pCipher->Encrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), error)
                              : pCipher->Decrypt(data.data(), data.data(), static_cast<uint32_t>(data.size()), error);
    EXPECT_TRUE(bOk) << error.m_sText;
    return data;
}

// Lays out the file as header, name and ACL in the clear, then the padded and enciphered data,
// then the signature, also in the clear. ExpectDecodes takes a rewritten file apart in the same
// order.
Bytes StoredBytes(const RegularFile& f)
{
    Bytes out = StoredFileOf(f.Header(), f.sName, f.acl);
    Bytes data = f.plain;
    // The usual count is never 0: 33000 bytes get 8, while 40000 bytes, already a multiple of 16,
    // get a full block of 16. A set nPad is used as it is, which lets a case write a count out of
    // range.
    const size_t nPad = f.nPad >= 0 ? static_cast<size_t>(f.nPad) : 16 - data.size() % 16;
    // Each padding byte holds the count itself, so a reader learns it from the last byte.
    data.insert(data.end(), nPad, static_cast<unsigned char>(nPad));
    data = Cipher(f.nEncryption, f.nFlags, f.iv, data, true);
    out.insert(out.end(), data.begin(), data.end());
    if ((f.nFlags & 0x2000) != 0)
        out.insert(out.end(), kSignature.begin(), kSignature.end());
    return out;
}

class StoredRecompress : public CLiveLocationTest {
protected:
    StoredRecompress() : CLiveLocationTest("qvrecompress_test_")
    {
        m_Keys.SetClientKey(8, kClientKey, sizeof(kClientKey));
        m_Keys.SetAccountKey(8, kAccountKey, sizeof(kAccountKey));
    }
    // The ids are the same as those the delta chain test puts in its options, so a chain's files
    // are found here by generation number alone.
    std::string Logical(int64_t nGeneration = 1) const
    {
        std::string s;
        g_sPathManager.GetSetPath(s, 3, 4, 5, 1, 6, 7, nGeneration);
        return s;
    }
    // Put and Get go straight to the disk under loc1, so what they compare does not pass through
    // the storage layer that the recompressor uses.
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    void Put(const std::string& sLogical, const Bytes& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream out(Physical(sLogical), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Get(const std::string& sLogical) const { return ReadFileBytes(Physical(sLogical)); }
    bool Recompress(const std::string& sLogical, SRecompressResult& result, CApiError& error,
                    CTestOwner* pOwner = nullptr)
    {
        // Used when the caller brings no owner: it never asks for a stop, and its reports are
        // dropped with it.
        CTestOwner local;
        // Built anew for each call, so a second run on the same file knows nothing of the first
        // except what is on the disk.
        CStoredFileRecompressor recompressor(pOwner ? pOwner : &local, g_sPathManager.GetExtendFS(), m_Keys, 0);
        return recompressor.RecompressFile(sLogical, result, error);
    }
    void ExpectNoTemporaryFiles() const
    {
        // If the directory cannot be opened, for example because no temporary file ever needed it,
        // the error code form gives an empty range and the check passes.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Path("loc1/tmp"), ec))
            ADD_FAILURE() << "left behind: " << entry.path();
    }

    // Decodes a rewritten regular file: header, name, ACL, data.
    void ExpectDecodes(const Bytes& stored, const RegularFile& f)
    {
        extendfs::CDataHeader h;
        CApiError error;
        const int nHeader = extendfs::DecodeDataHeader(h, stored.data(), static_cast<unsigned>(stored.size()), error);
        // A fatal failure here leaves just this helper; the calling test goes on with its next
        // check.
        ASSERT_GT(nHeader, 0) << error.m_sText;
        // The rewrite writes the current header version whatever version the source had, while the
        // cipher, the flags and the IV below stay those of the old file.
        EXPECT_EQ(h.version, 23);
        EXPECT_EQ(h.compressionType, 2);
        EXPECT_EQ(h.encryptionType, f.nEncryption);
        EXPECT_EQ(h.fileFlags, f.nFlags);
        EXPECT_EQ(h.fileSize, f.plain.size());
        EXPECT_EQ(std::memcmp(h.encryptIv, f.iv, 16), 0);
        size_t nAt = static_cast<size_t>(nHeader);
        // The name is expected with two bytes per character, low byte first, also when the source
        // stored it narrow: "a.txt" takes 10 bytes. Widening with a zero byte is enough because
        // the test names are ASCII.
        Bytes wide;
        for (char c : f.sName) {
            wide.push_back(static_cast<unsigned char>(c));
            wide.push_back(0);
        }
        // Checked before the ranges below are built, since iterators past the end would be
        // undefined behaviour.
        ASSERT_GE(stored.size(), nAt + wide.size() + f.acl.size());
        EXPECT_EQ(Bytes(stored.begin() + nAt, stored.begin() + nAt + wide.size()), wide);
        nAt += wide.size();
        EXPECT_EQ(Bytes(stored.begin() + nAt, stored.begin() + nAt + f.acl.size()), f.acl);
        nAt += f.acl.size();
        size_t nEnd = stored.size();
        if ((f.nFlags & 0x2000) != 0) {
            nEnd -= 16;
            EXPECT_EQ(Bytes(stored.begin() + nEnd, stored.end()), kSignature);
        }
        const Bytes data(stored.begin() + nAt, stored.begin() + nEnd);
        // Type 1 is the null cipher, whose data may end at any byte; the others must leave whole
        // blocks of 16.
        if (f.nEncryption != 1) {
            EXPECT_EQ(data.size() % 16, 0u);
        }
        bool bOk = false;
        // The padding is not taken off before inflating: a zlib stream marks its own end, so the
        // bytes after it are not part of the text.
        const Bytes plain = InflateStream(Cipher(f.nEncryption, f.nFlags, f.iv, data, false), bOk);
        EXPECT_TRUE(bOk);
        EXPECT_EQ(plain, f.plain);
    }

    SFileKeySlots m_Keys;
    // The number of stop questions in an undisturbed rewrite of the test's file, measured first
    // and then used to find the moment just before the commit.
    int m_nLastAsk = 0;
};

TEST_F(StoredRecompress, RegularFilesDecodeToTheSameBytesUnderEveryKeyAndVersion)
{
    struct Case {
        const char* pszWhat;
        int nVersion;
        uint8_t nEncryption;
        uint64_t nFlags;
        size_t nSize;
        int nPad;
    } cases[] = {
        {"no cipher, signed", 23, 1, 0x2000, 40000, -1},
        {"AES-256, client key", 23, 8, 0x2000, 200000, -1},
        {"AES-128, account key", 23, 6, 0x2001, 70000, -1},
        {"AES-256, fixed key", 23, 8, 0x3000, 65536, -1},
        {"version 12 narrow name", 12, 8, 0x2000, 33000, -1},
        {"unsigned", 23, 8, 0, 50000, -1},
        {"padding of 16", 23, 8, 0x2000, 48000, 16},
        {"empty data", 23, 8, 0x2000, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        RegularFile f;
        f.nVersion = c.nVersion;
        f.nEncryption = c.nEncryption;
        f.nFlags = c.nFlags;
        f.plain = Compressible(c.nSize, static_cast<unsigned>(c.nSize));
        f.nPad = c.nPad;
        if (c.nVersion == 12) {
            // Older headers store no IV: the data runs from the decoder's.
            f.sName = "a.txt";
            // The header is encoded and decoded once to learn which IV a reader gets for this
            // version. This has to come before StoredBytes, which enciphers with f.iv, and
            // ExpectDecodes later wants the same IV in the new header.
            const Bytes encoded = EncodeStoredHeader(f.Header());
            extendfs::CDataHeader decoded;
            CApiError ignored;
            ASSERT_GT(extendfs::DecodeDataHeader(decoded, encoded.data(), static_cast<unsigned>(encoded.size()),
                                                 ignored), 0);
            std::memcpy(f.iv, decoded.encryptIv, 16);
        }
        const Bytes before = StoredBytes(f);
        Put(Logical(), before);
        SRecompressResult result;
        CApiError error;
        ASSERT_TRUE(Recompress(Logical(), result, error)) << error.m_sText;
        // Holds for the empty file too: its single block of padding is replaced by a zlib stream
        // of no data.
        ASSERT_TRUE(result.bRewritten);
        const Bytes after = Get(Logical());
        EXPECT_EQ(result.nOldSize, static_cast<int64_t>(before.size()));
        EXPECT_EQ(result.nNewSize, static_cast<int64_t>(after.size()));
        // The size of the data without its padding: 33000 for the version 12 case, although 33008
        // bytes were enciphered.
        EXPECT_EQ(result.nProtectedSize, c.nSize);
        // The empty file is left out, as header, name and ACL make up nearly all of it and do not
        // shrink.
        if (c.nSize > 30000) {
            EXPECT_LT(after.size(), before.size() / 4);
        }
        ExpectDecodes(after, f);
        if (c.nVersion == 12) {
            extendfs::CDataHeader h;
            ASSERT_GT(extendfs::DecodeDataHeader(h, after.data(), static_cast<unsigned>(after.size()), error), 0);
            EXPECT_EQ(h.nameLength, 5);
            EXPECT_TRUE(h.nameIsUnicode);
        }
        ExpectNoTemporaryFiles();
        // A second run finds code 2 and leaves the file alone.
        ASSERT_TRUE(Recompress(Logical(), result, error)) << error.m_sText;
        // The result object still holds true from the first run, so this also shows that a call
        // resets it when it has nothing to do.
        EXPECT_FALSE(result.bRewritten);
        EXPECT_EQ(Get(Logical()), after);
    }
}

// Two outcomes leave the file alone: a file that does not qualify is a success with bRewritten
// false, while bad padding or a missing key is an error with its own number.
TEST_F(StoredRecompress, FilesThatDoNotQualifyOrFailStayAsTheyWere)
{
    struct Case {
        const char* pszWhat;
        uint8_t nCompression;
        uint64_t nFlags;
        int nPad;
        bool bAccountKey;
        // True for a file that is passed over, false for one whose rewrite must fail with pszKey.
        bool bOk;
        const char* pszKey;
    } cases[] = {
        {"already zlib", 2, 0x2000, -1, true, true, nullptr},
        {"block compressed", 3, 0x2000, -1, true, true, nullptr},
        {"library link", 0, 0x42000, -1, true, true, nullptr},
        {"padding of 17", 0, 0x2000, 17, true, false, "QVERR_INVALID_DATA_PADDING"},
        {"account key missing", 0, 0x2001, -1, false, false, "RODOZIRIZ_REQ_ACCOUNT_KEY_ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Removes the account key from the shared slots for this case; the end of the loop body
        // puts it back.
        if (!c.bAccountKey)
            m_Keys.SetAccountKey(0, nullptr, 0);
        RegularFile f;
        f.nEncryption = 8;
        // Just the header's code changes: the data behind it is still plain text under the cipher,
        // so these cases are decided by the header alone.
        f.nCompression = c.nCompression;
        f.nFlags = c.nFlags;
        f.nPad = c.nPad;
        // A multiple of the cipher's block with the padding.
        f.plain = Compressible(c.nPad == 17 ? 40015 : 40000, 5);
        const Bytes before = StoredBytes(f);
        Put(Logical(), before);
        SRecompressResult result;
        CApiError error;
        EXPECT_EQ(Recompress(Logical(), result, error), c.bOk) << error.m_sText;
        EXPECT_FALSE(result.bRewritten);
        if (c.pszKey != nullptr) {
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        }
        // The whole file is compared, so a changed header or a cut end would show as well as
        // changed data.
        EXPECT_EQ(Get(Logical()), before);
        ExpectNoTemporaryFiles();
        m_Keys.SetAccountKey(8, kAccountKey, sizeof(kAccountKey));
    }
}

TEST_F(StoredRecompress, StopFailedWriteAndFailedCommitKeepTheOldFile)
{
    RegularFile f;
    f.nEncryption = 8;
    f.plain = Compressible(300000, 3);
    const Bytes before = StoredBytes(f);
    {
        // How many stop questions a whole rewrite asks.
        Put(Logical(), before);
        // With no limit and no hook this owner only counts. The count carries over to the failed
        // commit below because the same file is rewritten there and so asks the same number of
        // questions.
        CTestOwner counter;
        SRecompressResult result;
        CApiError error;
        ASSERT_TRUE(Recompress(Logical(), result, error, &counter)) << error.m_sText;
        m_nLastAsk = counter.m_nAsked;
    }
    for (const char* pszWhat : {"stop mid-file", "failed write", "failed commit"}) {
        SCOPED_TRACE(pszWhat);
        // Needed in each turn: the measuring run above left a rewritten file, which would be
        // passed over as already compressed.
        Put(Logical(), before);
        platformfs::CFSFaultInjector faults;
        CTestOwner owner;
        const std::string sWhat = pszWhat;
        if (sWhat == "stop mid-file")
            owner.m_nStopAt = 3;
        else if (sWhat == "failed write")
            faults.Arm(FSFaultKind::Write, 2, EIO);
        else
            // Armed at the last stop question, just before the commit: the
            // move and its fall-back copy both fail.
            owner.m_fnOnAsk = [&faults, &owner, nLast = m_nLastAsk] {
                // Arming earlier would make a write of the temporary file fail instead of the
                // commit. The count was raised before this hook runs, so equality means the last
                // question is being asked now.
                if (owner.m_nAsked == nLast) {
                    faults.Arm(FSFaultKind::Rename, 1, EIO);
                    faults.Arm(FSFaultKind::Write, 1, EIO);
                }
            };
        SRecompressResult result;
        CApiError error;
        EXPECT_FALSE(Recompress(Logical(), result, error, &owner));
        EXPECT_FALSE(result.bRewritten);
        // The error number is checked for the stop and the commit; for the failed write it is
        // enough that the call fails and the old file stays.
        if (sWhat == "stop mid-file") {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"));
        }
        if (sWhat == "failed commit") {
            EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_FILE_CLOSE_FAILED")) << error.m_sText;
        }
        EXPECT_EQ(Get(Logical()), before);
        owner.m_fnOnAsk = nullptr;
        ExpectNoTemporaryFiles();
    }
}

// Blocks of a delta chain framed as uncompressed blocks are: a padding
// count (0 here, the null cipher needs none) then the data.
Bytes Framed(Bytes plain, size_t nBlock)
{
    // The count byte replaces the first byte of a block instead of being inserted, so sizes and
    // block borders do not move. With blocks of 4096, 40000 bytes have counts at 0, 4096 and so on
    // to 36864, and the last block is 3136 bytes long.
    for (size_t i = 0; i < plain.size(); i += nBlock)
        plain[i] = 0;
    return plain;
}

// Brings raw and zlib blocks to the same form, the data without count byte or padding, so that a
// restore before the rewrite can be compared with one after it. A bad raw block is skipped and the
// flag stays false from then on.
Bytes DecodedBlocks(const deltachain::SExpectedRestore& restore, bool& bOk)
{
    Bytes out;
    bOk = true;
    for (const deltachain::SResolvedBlock& b : restore.blocks) {
        // The low four bits of the type give the compression, and 0 means stored as it is: count
        // byte, data, then that many bytes of padding.
        if ((b.type & 0x0F) == 0) {
            // Keeps the range below from running backwards: a count of 0 in a block of one byte is
            // valid and gives no data, a count of 1 there is not.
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

TEST_F(StoredRecompress, DeltaChainsRestoreTheSameAfterAnyGenerationIsRewritten)
{
    using namespace deltachain;
    const size_t nBlock = 4096;
    std::vector<Bytes> gens;
    gens.push_back(Framed(Compressible(40000, 1), nBlock));
    Bytes second = gens[0];
    // Changes one bit in the second block (4096 to 8191), away from a block start, where Framed
    // would overwrite it.
    second[5000] ^= 0x20;
    // Grows the file from 40000 to 44096 bytes: the short last block is filled with 960 of them
    // and an eleventh block of 3136 begins, so both a changed and a new block follow the shared
    // ones.
    second.insert(second.end(), gens[0].begin(), gens[0].begin() + nBlock);
    gens.push_back(Framed(second, nBlock));
    Bytes third = gens[1];
    // Lies in the fifth block (16384 to 20479), so the third generation differs from the second
    // there alone.
    third[20001] ^= 0x20;
    gens.push_back(Framed(third, nBlock));
    SChainOptions options;
    options.blockSize = nBlock;
    options.signatures = true;
    options.redirects = true;
    options.acl = Pattern(100, 2);
    options.ids = {3, 4, 5, 1, 6, 7};
    for (int nVersion : {23, 12}) {
        options.version = nVersion;
        const SDeltaChain chain = BuildChain(gens, options);
        for (const SChainFile& target : chain.files) {
            SCOPED_TRACE("version " + std::to_string(nVersion) + ", generation " + std::to_string(target.generation));
            CApiError error;
            // Written afresh for each target, so exactly one generation is compressed at a time
            // and its neighbours are still raw. This covers chains that mix both forms, with the
            // rewritten file at any place in them.
            ASSERT_TRUE(WriteChainToExtendFS(chain, g_sPathManager, *g_sPathManager.GetExtendFS(), error))
                << error.m_sText;
            std::map<int64_t, Bytes> images;
            for (const SChainFile& file : chain.files)
                images[file.generation] = Get(Logical(file.generation));
            std::map<int64_t, Bytes> decodedBefore;
            for (const auto& [g, bytes] : images) {
                bool bOk = false;
                decodedBefore[g] = DecodedBlocks(RestoreOracle(images, g), bOk);
                ASSERT_TRUE(bOk);
                // One count byte per block is gone after decoding, with the blocks rounded up:
                // 40000 bytes in 10 blocks leave 39990, and 44096 in 11 leave 44085.
                EXPECT_EQ(decodedBefore[g].size(), gens[static_cast<size_t>(g - 1)].size() -
                                                       (gens[static_cast<size_t>(g - 1)].size() + nBlock - 1) / nBlock);
            }
            SRecompressResult result;
            ASSERT_TRUE(Recompress(Logical(target.generation), result, error)) << error.m_sText;
            ASSERT_TRUE(result.bRewritten);
            // The other images stay as read before the rewrite, so the restores below join the new
            // file with unchanged neighbours.
            images[target.generation] = Get(Logical(target.generation));
            EXPECT_EQ(result.nNewSize, static_cast<int64_t>(images[target.generation].size()));
            const SParsedFile parsed = ParseStoredFile(images[target.generation]);
            ASSERT_TRUE(parsed.present && parsed.failure.empty()) << parsed.failure;
            EXPECT_EQ(parsed.header.version, 23);
            EXPECT_EQ(parsed.header.compressionType, 2);
            EXPECT_EQ(parsed.signature.size(), 16u);
            // Every generation is restored again, not just the rewritten one, because others may
            // take blocks from it and must still find them after their stored sizes have changed.
            for (const auto& [g, bytes] : images) {
                const SExpectedRestore restore = RestoreOracle(images, g);
                ASSERT_TRUE(restore.ok) << restore.errorKey;
                bool bOk = false;
                EXPECT_EQ(DecodedBlocks(restore, bOk), decodedBefore[g]) << "generation " << g;
                EXPECT_TRUE(bOk);
            }
            ExpectNoTemporaryFiles();
        }
    }
}

}  // namespace storedrecompress_test
