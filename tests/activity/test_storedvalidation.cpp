// The check of one stored generation against its signature: every key
// choice, header version, framing and digest form that clients write, the
// padding and sub-block limits, library links, delta chains from the chain
// generator, and the failures that only get reported (a read error, a stop,
// a missing account key, no signature).  The signatures are made with the
// md5sum program over the plain bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "activity/common/filekeyslots.h"
#include "activity/validation/storedvalidation.h"
#include "api/compression.h"
#include "common/backupclient/codedset.h"
#include "common/buildpaths.h"
#include "common/bytes.h"
#include "common/deltachain/chainwriter.h"
#include "common/faultyreader.h"
#include "common/keynumber.h"
#include "common/livelocationfixture.h"
#include "common/tempdir.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/storagelocation.h"
#include "qvdelta/restorer.h"
#include "system/streams/stoppable.h"
#include "common/validationfiles.h"

namespace storedvalidation_test {

using namespace validationfiles;

// An owner for the validator that a test can steer. AddError keeps every reported error, either
// stop call sets m_bStop, and the reason given with a stop is dropped. A test that wants the stop
// to come in the middle of a check sets m_nStopAt instead of calling Stop.
class CTestOwner : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { m_Reports.push_back(error); }
    void Stop() override { m_bStop = true; }
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override { m_bStop = true; }
    // The short circuit means questions are counted only while m_bStop is false and m_nStopAt is
    // above 0. With m_nStopAt = 2 the first question raises m_nAsked to 1 and gets no; the second
    // raises it to 2 and gets yes, as do later ones. With both at their defaults the answer is no.
    bool IsStopRequested() override { return m_bStop || (m_nStopAt > 0 && ++m_nAsked >= m_nStopAt); }
    std::vector<CApiError> m_Reports;
    int m_nAsked = 0;
    int m_nStopAt = 0;
    bool m_bStop = false;
};

// Compressible text with some variation.
Bytes Text(size_t n, unsigned nSeed)
{
    Bytes out;
    // Whole lines are added until n is reached, so the last one usually runs past it. The number
    // in each line jumps about instead of counting up: with seed 4 the first line has 4 and the
    // second (7919 + 4) % 1000 = 923. The same n and seed give the same bytes again.
    for (unsigned i = 0; out.size() < n; ++i) {
        const std::string s = "stored line " + std::to_string((i * 7919u + nSeed) % 1000) + " of a report\n";
        out.insert(out.end(), s.begin(), s.end());
    }
    // Cuts the surplus of the last line, so the size is exactly n; n = 0 skips the loop and gives
    // an empty buffer.
    out.resize(n);
    return out;
}

// The fixture shared by the tests below. A test describes a file, StoredBytes turns it into bytes,
// Put writes them where Logical points, and Check opens that path and validates it. Key, Logical
// and the validator in Check must name the same ids, or a check would look at another file than
// the one stored.
class StoredValidation : public CLiveLocationTest {
protected:
    StoredValidation() : CLiveLocationTest("qvvalidate_test_")
    {
        // The first argument is the cipher number the stored files carry in nEncryption: files
        // with 8 use the client key here and files with 6 the account key. A case with another
        // pairing needs its key set first.
        m_Keys.SetClientKey(8, kClientKey, sizeof(kClientKey));
        m_Keys.SetAccountKey(6, kAccountKey, sizeof(kAccountKey));
    }
    void SetUp() override
    {
        CLiveLocationTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        CLiveLocationTest::TearDown();
        // The directory is set through a free function and not held by the fixture, so it is
        // emptied here; otherwise the setting would outlive the test.
        comp::SetPluginDirectory("");
    }
    // Only the generation varies; the other six ids are fixed and are the same ones, in the same
    // order, that Logical passes to GetSetPath.
    static StoredFileKey Key(int64_t nGeneration = 1) { return StoredFileKey{3, 4, 5, 1, 6, 7, nGeneration}; }
    static std::string Logical(int64_t nGeneration = 1)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, 3, 4, 5, 1, 6, 7, nGeneration);
        return s;
    }
    void Put(const std::string& sLogical, const Bytes& bytes) const
    {
        const std::string sPhysical = Path("loc1/" + sLogical);
        // The logical path has directories of its own below loc1, and an ofstream does not create
        // them.
        std::filesystem::create_directories(std::filesystem::path(sPhysical).parent_path());
        // Truncating lets the cases of one test reuse the same path: a shorter file leaves no tail
        // of the longer one before it.
        std::ofstream out(sPhysical, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Checks the stored file at the logical path as generation g.
    bool Check(const std::string& sLogical, int64_t nGeneration, SValidatedGeneration& out, CApiError& error,
               CTestOwner* pOwner = nullptr, CFaultyReader::Fault fault = CFaultyReader::Fault::None, int nCall = 3)
    {
        // Stands in when the caller passes no owner; with its defaults it never asks for a stop.
        CTestOwner local;
        // Each call builds a new validator, so nothing one check leaves in it reaches the next.
        // The 3 and 4 are the first two ids of Key.
        CStoredFileValidator validator(pOwner ? pOwner : &local, &g_sPathManager, m_Keys, 3, 4);
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sLogical.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
            error);
        // The open has already filled the error, and no reader reference exists yet that would
        // need a release.
        if (pFile == nullptr)
            return false;
        QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFile);
        bool bOk = false;
        // Without a fault the validator reads through pHolder. With one it gets a second reference
        // around a CFaultyReader that is built on the same open file, and pHolder only keeps that
        // file alive meanwhile.
        if (fault == CFaultyReader::Fault::None) {
            bOk = validator.CheckStoredFile(Key(nGeneration), sLogical, pHolder, out, error);
        } else {
            QvDataReaderRef* pFaulty = QvDataReaderRef::Create(new CFaultyReader(*pFile, fault, nCall));
            bOk = validator.CheckStoredFile(Key(nGeneration), sLogical, pFaulty, out, error);
            // The faulty reader goes first because it was built on *pFile, which pHolder still
            // holds; the reverse order could leave it with a file that is gone.
            pFaulty->Release();
        }
        pHolder->Release();
        return bOk;
    }

    // Check hands these to each new validator, so a test can change a key between two checks and
    // the next check sees it.
    SFileKeySlots m_Keys;
};

TEST_F(StoredValidation, EveryKeyVersionFramingAndDigestFormValidatesAndDamageIsToldApart)
{
    struct Case {
        const char* pszWhat;
        int nVersion;
        uint8_t nEncryption;
        uint64_t nFlags;
        uint8_t nCompression;
        uint64_t nHeaderFlags;
        size_t nSize;
        int nPad;
        bool bWrongSignature;
        const char* pszKey;   // null: valid
        // Looked at only for cases with a pszKey. It separates failures that prove the stored
        // bytes wrong from those that do not: "unsigned with data" fails, yet is no proof of
        // damage.
        bool bDamage;
    } cases[] = {
        {"AES-256, client key, code 0", 23, 8, 0x2000, 0, 0, 200000, -1, false, nullptr, false},
        {"AES-128, account key", 23, 6, 0x2001, 0, 0, 70000, -1, false, nullptr, false},
        {"fixed key", 23, 8, 0x3000, 0, 0, 65536, -1, false, nullptr, false},
        {"no cipher", 23, 1, 0x2000, 0, 0, 40000, -1, false, nullptr, false},
        {"version 12, narrow name", 12, 8, 0x2000, 0, 0, 33000, -1, false, nullptr, false},
        {"zlib stream", 23, 8, 0x2000, 2, 0, 300000, -1, false, nullptr, false},
        {"sub-blocks across chunk ends", 23, 8, 0x2000, 3, 0, 200000, -1, false, nullptr, false},
        {"pieces, 65,536 bytes", 23, 8, 0x2000, 0, 0x20, 65536, -1, false, nullptr, false},
        {"pieces, 65,537 bytes", 23, 8, 0x2000, 0, 0x20, 65537, -1, false, nullptr, false},
        {"pieces, zlib, 200,000 bytes", 23, 8, 0x2000, 2, 0x20, 200000, -1, false, nullptr, false},
        {"signed, no data", 23, 8, 0x2000, 0, 0, 0, 16, false, nullptr, false},
        {"unsigned, no data", 23, 8, 0, 0, 0, 0, -1, false, nullptr, false},
        {"padding of 16", 23, 8, 0x2000, 0, 0, 48000, 16, false, nullptr, false},
        {"padding of 17", 23, 1, 0x2000, 0, 0, 48000, 17, false, "QVERR_INVALID_DATA_PADDING", true},
        {"digest differs", 23, 8, 0x2000, 2, 0, 50000, -1, true, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR", true},
        {"pieces' digest differs", 23, 8, 0x2000, 0, 0x20, 65537, -1, true, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR",
         true},
        {"unsigned with data", 23, 8, 0, 0, 0, 5000, -1, false, "RODOZIRIZ_NO_SIGNATURE_ERR", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        RegularFile f;
        f.nVersion = c.nVersion;
        f.nEncryption = c.nEncryption;
        f.nFlags = c.nFlags;
        f.nCompression = c.nCompression;
        f.nHeaderFlags = c.nHeaderFlags;
        // The size doubles as the seed, so cases of different sizes also differ in their text.
        f.plain = Text(c.nSize, static_cast<unsigned>(c.nSize));
        f.nPad = c.nPad;
        f.bWrongSignature = c.bWrongSignature;
        // Version 12 is the one case with a narrow name, and its file is prepared by UseDecoderIv
        // before the bytes are made; the call must come before StoredBytes, which reads f.
        if (c.nVersion == 12) {
            f.sName = "a.txt";
            UseDecoderIv(f);
        }
        const Bytes stored = StoredBytes(f);
        Put(Logical(), stored);
        SValidatedGeneration out;
        CApiError error;
        const bool bOk = Check(Logical(), 1, out, error);
        if (c.pszKey == nullptr) {
            EXPECT_TRUE(bOk) << error.m_sText;
            // The two sizes are different things: the protected size is that of the plain data,
            // the stored size that of the whole file with header, name and signature. For
            // compressed or empty data they lie far apart.
            EXPECT_EQ(out.nProtectedSize, c.nSize);
            EXPECT_EQ(out.nStoredSize, static_cast<int64_t>(stored.size()));
            EXPECT_EQ(out.nFlags, c.nFlags);
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
            // Compared with the case's own flag, so a failure wrongly called damage breaks the
            // test just as one wrongly left out does.
            EXPECT_EQ(IsProvenValidationDamage(error), c.bDamage) << error.m_sText;
            EXPECT_NE(error.m_sText.find("csysvalidation"), std::string::npos) << error.m_sText;
        }
    }
}

// Regular data of code 4 is one unit of the block compressor, whatever its
// length: a unit within one read and units over many reads (enciphered as
// one chain, or not) validate with either digest form; a byte changed in a
// unit is damage.
TEST_F(StoredValidation, ACodeFourUnitOfAnyLengthValidatesAndAChangedByteInItIsDamage)
{
    backupclient::CClientCompressors codecs;
    backupclient::SClientKeys keys;
    // The recipes are enciphered with the same client key the fixture gave to the validator;
    // another key here would make the enciphered case fail.
    std::copy(std::begin(kClientKey), std::end(kClientKey), keys.client.begin());
    std::string sWhy;
    Bytes enciphered;
    // The helper supplies plain bytes for a unit of about the size asked for, and sWhy says why
    // when it cannot. An assertion is used since the cases below are built from the result.
    ASSERT_TRUE(backupclient::PlainOfWholeBlockUnit(codecs, 5 * 1024 * 1024, 4711, enciphered, sWhy)) << sWhy;
    Bytes large;
    ASSERT_TRUE(backupclient::PlainOfWholeBlockUnit(codecs, 3 * 1024 * 1024 + 5, 99, large, sWhy)) << sWhy;
    struct Case {
        const char* pszWhat;
        Bytes plain;
        uint8_t nCipher;
        backupclient::ESignature eSignature;
        bool bChangeByte;   // one byte of the unit's last read changed
    };
    const std::vector<Case> cases = {
        {"within one read", Text(40000, 3), backupclient::kCipherNone, backupclient::ESignature::Whole, false},
        {"many reads, enciphered", enciphered, backupclient::kCipherAes256, backupclient::ESignature::Whole, false},
        {"many reads, pieces' digest", large, backupclient::kCipherNone, backupclient::ESignature::Pieces, false},
        {"many reads, a byte changed", large, backupclient::kCipherNone, backupclient::ESignature::Whole, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        backupclient::SCodedFileRecipe recipe;
        recipe.plain = c.plain;
        recipe.nCode = backupclient::kCodeLzoUnit;
        recipe.nCipher = c.nCipher;
        recipe.eSignature = c.eSignature;
        Bytes stored;
        backupclient::SCodedLayout layout;
        ASSERT_TRUE(backupclient::CodedStoredFile(codecs, keys, recipe, stored, layout, sWhy)) << sWhy;
        // The 40,000 byte case is meant to fit within one read and is left out. For the others the
        // stored unit, not the plain text, must be longer than eight input buffers; a unit that
        // compressed too well would no longer test the carrying over between reads.
        if (c.plain.size() > 1000000) {
            ASSERT_GT(layout.dataEnd - layout.dataOffset, 8u * CStoredFileValidator::kInputSize)
                << "the unit must span many reads";
        }
        // The byte lies 100 before the end of the data, so it is met only after the earlier reads
        // went well. The one case that does this has no cipher, so exactly this byte is wrong when
        // the unit is decompressed.
        if (c.bChangeByte)
            stored[layout.dataEnd - 100] ^= 0x5A;
        Put(Logical(), stored);
        SValidatedGeneration out;
        CApiError error;
        const bool bOk = Check(Logical(), 1, out, error);
        if (!c.bChangeByte) {
            EXPECT_TRUE(bOk) << error.m_sText;
            EXPECT_EQ(out.nProtectedSize, c.plain.size());
        } else {
            EXPECT_FALSE(bOk);
            // The damage shows while the unit is being decompressed, before the signature could be
            // compared, so the error is not the mismatch one.
            EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_DECOMPRESSION_ERR")) << error.m_sText;
            EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
        }
    }
}

TEST_F(StoredValidation, ReadErrorsStopsAndMissingKeysAreReportedNeverDamage)
{
    RegularFile f;
    // Flags 0x2001 with cipher 6 make a file that needs the account key, which the third block
    // below relies on.
    f.nFlags = 0x2001;
    f.nEncryption = 6;
    f.plain = Text(300000, 4);
    Put(Logical(), StoredBytes(f));
    {
        SCOPED_TRACE("read error in the data");
        SValidatedGeneration out;
        CApiError error;
        // The call number is left at its default, so the fault comes at the third read. The number
        // checked next must be the injected one: the validator has to pass the reader's error on
        // unchanged.
        EXPECT_FALSE(Check(Logical(), 1, out, error, nullptr, CFaultyReader::Fault::Error));
        EXPECT_EQ(error.m_nNumber, CFaultyReader::kInjectedErrorNumber) << error.m_sText;
        EXPECT_FALSE(IsProvenValidationDamage(error));
    }
    {
        SCOPED_TRACE("stop mid-file");
        CTestOwner owner;
        // The first question is answered with no, so the check is already under way when the
        // second one stops it.
        owner.m_nStopAt = 2;
        SValidatedGeneration out;
        CApiError error;
        EXPECT_FALSE(Check(Logical(), 1, out, error, &owner));
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP"));
        EXPECT_FALSE(IsProvenValidationDamage(error));
    }
    {
        SCOPED_TRACE("no account key");
        // Clears the account key for this block only. The stored file stays the good one, so the
        // key is the sole reason to fail.
        m_Keys.SetAccountKey(0, nullptr, 0);
        SValidatedGeneration out;
        CApiError error;
        EXPECT_FALSE(Check(Logical(), 1, out, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber("RODOZIRIZ_REQ_ACCOUNT_KEY_ERR"));
        EXPECT_FALSE(IsProvenValidationDamage(error));
    }
    {
        SCOPED_TRACE("truncated: damage");
        // The key must be back before the truncated file is checked; without it the check would
        // fail for the missing key and not be damage.
        m_Keys.SetAccountKey(6, kAccountKey, sizeof(kAccountKey));
        Bytes cut = StoredBytes(f);
        cut.resize(cut.size() - 100);
        Put(Logical(), cut);
        SValidatedGeneration out;
        CApiError error;
        EXPECT_FALSE(Check(Logical(), 1, out, error));
        EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
    }
}

// A stored file that ends before the length its header announces is
// proven damage by its size, signed or not, and the error names the file
// that is short (for a library link, the library file).  Without the rule
// an unsigned file cut at its data's start passed as a file without data.
TEST_F(StoredValidation, AFileEndingBeforeItsHeadersLengthIsProvenDamage)
{
    RegularFile signedFile;
    signedFile.plain = Text(120000, 6);
    RegularFile unsignedFile;
    unsignedFile.nFlags = 0;
    unsignedFile.nCompression = 2;
    unsignedFile.plain = Text(9000, 7);
    // A file built from the header, name and ACL alone ends where the data would begin, so its
    // size is the length to cut to.
    const size_t nUnsignedStart = StoredFileOf(unsignedFile.Header(), unsignedFile.sName, unsignedFile.acl).size();
    std::string sLibrary;
    g_sPathManager.GetIdDirName(sLibrary, 3, 4, 902);
    // The link starts as a copy of the signed file, then gets the link flag in place of its own
    // flags and the id of the library file.
    RegularFile link = signedFile;
    link.nFlags = 0x40000;
    link.nLibraryId = 902;
    struct Case {
        const char* pszWhat;
        const RegularFile* pFile;
        size_t nKeep;
        bool bLibrary;
    } const cases[] = {
        {"signed, cut to 3 of 5 blocks", &signedFile, StoredBytes(signedFile).size() * 3 / 5, false},
        {"unsigned, cut at its data's start", &unsignedFile, nUnsignedStart, false},
        {"library file cut short", &signedFile, StoredBytes(signedFile).size() - 40000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Bytes cut = StoredBytes(*c.pFile);
        cut.resize(c.nKeep);
        // Here the link itself is stored whole and only the library file is cut, so the shortage
        // is found after following the link.
        if (c.bLibrary) {
            Put(sLibrary, cut);
            Put(Logical(), StoredBytes(link));
        } else {
            Put(Logical(), cut);
        }
        SValidatedGeneration out;
        CApiError error;
        EXPECT_FALSE(Check(Logical(), 1, out, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber("FILE_SIZE_NOT_MATCH_ERR")) << error.m_sText;
        EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
        EXPECT_FALSE(IsValidationReadFailure(error)) << error.m_sText;
        // For the library case the text must hold the library's path and not the link's, so that
        // whoever reads the error looks at the right file.
        EXPECT_NE(error.m_sText.find(c.bLibrary ? sLibrary : Logical()), std::string::npos) << error.m_sText;
    }
}

// What may remove stored data: a read that comes short, ends early or
// fails, at any read of the generation (header, name, signature, data),
// never proves damage and is a read failure worth a second read; a wrong
// magic, padding or signature is proven damage and no read failure.
TEST_F(StoredValidation, OnlyAMismatchOfWhatWasReadIsProvenDamage)
{
    RegularFile f;
    f.nCompression = 0;
    f.plain = Text(150000, 9);
    const Bytes stored = StoredBytes(f);
    Put(Logical(), stored);
    int nReads = 0;
    {
        // The reads a good check makes: every one of them is faulted below.
        CTestOwner owner;
        // Finds how many reads a good check makes by ending the data at read 1, then 2 and so on.
        // The check passes only when the chosen read is never reached: with 6 reads, rounds 1 to 6
        // fail and round 7 passes. So nReads ends one past the last read.
        for (nReads = 1; nReads < 64; ++nReads) {
            SValidatedGeneration out;
            CApiError error;
            if (Check(Logical(), 1, out, error, &owner, CFaultyReader::Fault::EndOfData, nReads))
                break;
        }
        // At least three reads must have been found, or the loops below would cover too little.
        ASSERT_GT(nReads, 3);
    }
    for (CFaultyReader::Fault fault :
         {CFaultyReader::Fault::ShortRead, CFaultyReader::Fault::EndOfData, CFaultyReader::Fault::Error}) {
        // Runs below nReads, since a fault at nReads itself is never reached and the check would
        // pass.
        for (int nCall = 1; nCall < nReads; ++nCall) {
            SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " at read " + std::to_string(nCall));
            SValidatedGeneration out;
            CApiError error;
            // A reader that asks again for the rest of a short read may
            // still get the whole.
            const bool bOk = Check(Logical(), 1, out, error, nullptr, fault, nCall);
            // End of data and an error must fail at each of the reads; a short read may pass, but
            // if it fails the rules below hold for it as well.
            if (fault != CFaultyReader::Fault::ShortRead) {
                EXPECT_FALSE(bOk);
            }
            if (!bOk) {
                EXPECT_NE(error.m_nNumber, 0);
                EXPECT_FALSE(IsProvenValidationDamage(error)) << error.m_sText;
                EXPECT_TRUE(IsValidationReadFailure(error)) << error.m_sText;
            }
        }
    }
    struct Case {
        const char* pszWhat;
        size_t nAt;           // the byte changed (its value XOR 0xFF), or the padding count
        int nPad;
    } const cases[] = {
        {"magic", 0, -1},
        {"padding of 17", 0, 17},
        {"a data byte", stored.size() / 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Bytes bytes = stored;
        // Padding cannot be set by changing one byte of the finished file, so this case builds a
        // new one with cipher 1 and its own count; nAt is not used then.
        if (c.nPad >= 0) {
            RegularFile padded = f;
            padded.nEncryption = 1;
            padded.nPad = c.nPad;
            bytes = StoredBytes(padded);
        } else {
            // XOR with 0xFF flips all eight bits, so the byte differs whatever its value was.
            bytes[c.nAt] ^= 0xFF;
        }
        Put(Logical(), bytes);
        SValidatedGeneration out;
        CApiError error;
        EXPECT_FALSE(Check(Logical(), 1, out, error));
        EXPECT_TRUE(IsProvenValidationDamage(error)) << error.m_sText;
        EXPECT_FALSE(IsValidationReadFailure(error)) << error.m_sText;
    }
}

// A check that runs across a second reports its progress (the text names
// the file), and the decoded bytes the reports take add up to the data,
// each counted once.
TEST_F(StoredValidation, ProgressOfALongCheckCountsEveryDecodedByteOnce)
{
    RegularFile f;
    f.plain = Text(400000, 5);
    Put(Logical(), StoredBytes(f));
    // Asked once a chunk: the second chunk takes over a second.
    class CSlowOwner : public CTestOwner {
    public:
        bool IsStopRequested() override
        {
            // Only the second question sleeps, and 1100 ms is just over the second that a report
            // waits for; a shorter sleep could let the check end without one. The counter is its
            // own because this override does not use m_nAsked.
            if (++m_nChunks == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            return false;
        }
        int m_nChunks = 0;
    } owner;
    // Check keeps its validator to itself, so this test makes its own to set the progress callback
    // and to take the count afterwards.
    CStoredFileValidator validator(&owner, &g_sPathManager, m_Keys, 3, 4);
    std::vector<std::string> texts;
    int64_t nTaken = 0;
    validator.SetProgress([&](const std::string& sText) {
        texts.push_back(sText);
        // Each report takes what was decoded since the last take. Taking also clears the count,
        // which is what keeps a byte from being added twice.
        nTaken += validator.TakeDecodedBytes();
    });
    CApiError error;
    extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
        Logical().c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED, error);
    ASSERT_NE(pFile, nullptr) << error.m_sText;
    QvDataReaderRef* pHolder = QvDataReaderRef::Create(pFile);
    SValidatedGeneration out;
    EXPECT_TRUE(validator.CheckStoredFile(Key(1), Logical(), pHolder, out, error)) << error.m_sText;
    // The reader is released before the fatal assertion below, which would leave the function and
    // skip it.
    pHolder->Release();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts.back().find(Logical()), std::string::npos) << texts.back();
    // What was decoded after the last report is still in the validator and is added here: if the
    // reports took 300,000 of the 400,000 bytes, this take must give 100,000.
    EXPECT_EQ(nTaken + validator.TakeDecodedBytes(), static_cast<int64_t>(f.plain.size()));
    // The take in the line above emptied the count, so a second one finds nothing.
    EXPECT_EQ(validator.TakeDecodedBytes(), 0);
}

TEST_F(StoredValidation, SubBlocksShorterThanTheirHeadFailAndPaddingBeyondTheDataDigestsNothing)
{
    CTestOwner owner;
    CStoredFileValidator validator(&owner, &g_sPathManager, m_Keys, 3, 4);
    struct Case {
        const char* pszWhat;
        Bytes bytes;
        const char* pszKey;   // null: accepted
        // How many bytes at the end of the buffer are left for the next read. The length in a
        // sub-block counts its three head bytes: in "stored, then an incomplete one carried" the
        // first takes 6 bytes, and the second announces 9 but has 4, so 4 are carried. In the
        // skipped case 6 of 8 bytes are passed over and 2 remain.
        int32_t nCarried;
    } cases[] = {
        {"zero length", {0x80, 0, 0, 1, 2, 3}, "QVERR_INVALID_SUBBLOCK_LENGTH", 0},
        {"shorter than its head", {0x80, 2, 0, 1, 2, 3}, "QVERR_INVALID_SUBBLOCK_LENGTH", 0},
        {"no longer than head and padding: skipped", {0x85, 6, 0, 1, 2, 3, 4, 5}, nullptr, 2},
        {"padding above 16", {0x91, 40, 0, 1, 2, 3}, "QVERR_INVALID_DATA_PADDING", 0},
        {"stored, then an incomplete one carried", {0x81, 6, 0, 'a', 'b', 0, 0x80, 9, 0, 'c'}, nullptr, 4},
        {"three bytes left are carried", {0x80, 5, 0, 'a', 'b', 0x80, 9, 0}, nullptr, 3},
        {"a head alone at the end is carried", {0x80, 5, 0, 'a', 'b', 0x80, 3, 0}, nullptr, 3},
        {"an empty sub-block before more data", {0x80, 3, 0, 0x80, 5, 0, 'a', 'b'}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // A copy, because the call works in the buffer and changes it; the untouched c.bytes is
        // needed for the comparison below.
        Bytes buffer = c.bytes;
        CFileSignatureCalculator digest;
        // Starts at -1 so that a result of 0 shows the call really set it.
        int32_t nCarried = -1;
        CApiError error;
        const bool bOk = validator.DecompressSegments(digest, reinterpret_cast<char*>(buffer.data()),
                                                   static_cast<int32_t>(buffer.size()), nCarried, error);
        if (c.pszKey != nullptr) {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
        } else {
            EXPECT_TRUE(bOk) << error.m_sText;
            EXPECT_EQ(nCarried, c.nCarried);
            // The leftover bytes must have been moved to the front, where the next read can be
            // appended to them. With 4 carried, the first 4 bytes of the buffer equal the last 4
            // of the input.
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + nCarried),
                      Bytes(c.bytes.end() - nCarried, c.bytes.end()));
        }
    }
    // A padded block: the count byte, the data, the padding; a count that
    // leaves no data digests nothing and the signature decides.
    CCompressionCache cache;
    CApiError error;
    comp::CCompression* pCopy = cache.Get(0, error);
    std::vector<char> out(CStoredFileValidator::kOutputSize);
    // In the first row the count is 2 and four bytes follow, so x and y are data. In the second a
    // count of 5 exceeds the two bytes there, which is accepted with nothing digested. The last
    // two counts, 17 and 128, are above the limit of 16 and fail.
    for (const auto& [bytes, bOk] : std::vector<std::pair<Bytes, bool>>{
             {{2, 'x', 'y', 0, 0}, true}, {{5, 'x', 'y'}, true}, {{}, true}, {{17, 0}, false}, {{0x80}, false}}) {
        CFileSignatureCalculator digest;
        // The decompressor is shared by all rows, so it is started afresh for each with the output
        // buffer.
        ASSERT_TRUE(pCopy->InitDecompress(out.data(), static_cast<int32_t>(out.size()), error));
        CApiError blockError;
        EXPECT_EQ(validator.DecompressPaddedBlock(digest, reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<int32_t>(bytes.size()), pCopy, blockError),
                  bOk)
            << ToHex(bytes);
        if (!bOk) {
            EXPECT_EQ(blockError.m_nNumber, KeyNumber("QVERR_INVALID_DATA_PADDING"));
        }
    }
}

TEST_F(StoredValidation, LibraryLinksAreFollowedUpwardOnly)
{
    // The client's library file 900 and the public library's file 901.
    RegularFile library;
    library.plain = Text(90000, 2);
    std::string sClientLibrary;
    g_sPathManager.GetIdDirName(sClientLibrary, 3, 4, 900);
    Put(sClientLibrary, StoredBytes(library));
    // Stored as a public file, this copy points back down to the client's file 900, the direction
    // that must be refused.
    RegularFile upward = library;
    upward.nFlags = 0x40000;   // a public-library file that links down to a client library
    upward.nLibraryId = 900;
    std::string sPublic;
    g_sPathManager.GetIdDirName(sPublic, 0, 0, 901);
    Put(sPublic, StoredBytes(upward));

    struct Case {
        const char* pszWhat;
        uint64_t nFlags;
        int64_t nLibraryId;
        const char* pszKey;
    } cases[] = {
        {"client library link", 0x40000, 900, nullptr},
        {"types 4 and 1 together", 0x60000, 900, "QVERR_CONFLICTING_LIBRARY_TYPES"},
        {"public file linking to a client library", 0x20000, 901, "QVERR_RECURSIVE_LIB_LINK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        RegularFile link;
        link.nFlags = c.nFlags;
        link.nLibraryId = c.nLibraryId;
        link.plain = library.plain;
        Put(Logical(), StoredBytes(link));
        SValidatedGeneration out;
        CApiError error;
        const bool bOk = Check(Logical(), 1, out, error);
        // Checked before the outcome is looked at: the flags and id of the link's own header are
        // filled in even when following it fails.
        EXPECT_EQ(out.nFlags, c.nFlags);
        EXPECT_EQ(out.nLibraryId, c.nLibraryId);
        if (c.pszKey == nullptr) {
            EXPECT_TRUE(bOk) << error.m_sText;
            EXPECT_EQ(out.nProtectedSize, library.plain.size());
        } else {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
            EXPECT_TRUE(IsProvenValidationDamage(error));
        }
    }
}

// Library files keep their id at every level: a chain whose library files
// carry other ids in their headers is still followed by the link's id (the
// files those ids would name do not exist).
TEST_F(StoredValidation, EveryHopOfALibraryChainGoesByTheLinksId)
{
    RegularFile data;
    data.plain = Text(70000, 5);
    const struct {
        int64_t nAccount, nClient;
        uint64_t nFlags;
        // The id each library file carries in its own header. The first two differ from 900, the
        // id all three are stored under, so following either would lead to a path where nothing
        // was put.
        int64_t nOwnId;
    } hops[] = {{3, 4, 0x80000, 950}, {3, 0, 0x20000, 960}, {0, 0, 0, 0}};
    for (const auto& h : hops) {
        RegularFile file = data;
        // The link flag is added to the file's own flags, so each hop stays a regular file that
        // also links on; the last row adds 0 and ends the chain.
        file.nFlags |= h.nFlags;
        file.nLibraryId = h.nOwnId;
        std::string sLibrary;
        g_sPathManager.GetIdDirName(sLibrary, h.nAccount, h.nClient, 900);
        Put(sLibrary, StoredBytes(file));
    }
    RegularFile link = data;
    link.nFlags = 0x40000;
    link.nLibraryId = 900;
    Put(Logical(), StoredBytes(link));
    SValidatedGeneration out;
    CApiError error;
    ASSERT_TRUE(Check(Logical(), 1, out, error)) << error.m_sText;
    // The result describes the link that was checked, not the last file reached: its id and flags
    // come from the first header.
    EXPECT_EQ(out.nLibraryId, 900);
    EXPECT_EQ(out.nFlags, 0x40000u);
    EXPECT_FALSE(out.bLibraryUnopened);
}

TEST_F(StoredValidation, DeltaGenerationsValidateOverTheirWholeChainAndAMissingBaseFails)
{
    std::vector<Bytes> gens;
    gens.push_back(Text(40000, 1));
    Bytes second = gens[0];
    // One bit changes at byte 5000, in the second block of 4096, and 3000 bytes are appended
    // below, which gives 43,000. The third generation changes byte 20001, in the fifth block, so
    // each generation differs from its base in a small part only.
    second[5000] ^= 0x20;
    second.insert(second.end(), gens[0].begin(), gens[0].begin() + 3000);
    gens.push_back(second);
    Bytes third = second;
    third[20001] ^= 0x20;
    gens.push_back(third);
    deltachain::SChainOptions options;
    options.blockSize = 4096;
    options.acl = Pattern(100, 2);
    // The same ids as in Logical and Key, so that the files the chain writer stores are the ones
    // Check opens.
    options.ids = {3, 4, 5, 1, 6, 7};
    options.nextLinks = true;
    const deltachain::SDeltaChain chain = EncipheredChain(gens, options);
    CApiError error;
    ASSERT_TRUE(deltachain::WriteChainToExtendFS(chain, g_sPathManager, *g_sPathManager.GetExtendFS(), error))
        << error.m_sText;
    for (int64_t g = 1; g <= 3; ++g) {
        SCOPED_TRACE("generation " + std::to_string(g));
        SValidatedGeneration out;
        CApiError checkError;
        EXPECT_TRUE(Check(Logical(g), g, out, checkError)) << checkError.m_sText;
        EXPECT_TRUE(out.bHasDeltaRecord);
        EXPECT_EQ(out.deltaRecord.nGeneration, g);
        // The link goes to the generation before; for generation 1 it is 0, which stands for no
        // base.
        EXPECT_EQ(out.deltaRecord.nPreviousLink, g - 1);
        EXPECT_EQ(out.nProtectedSize, gens[static_cast<size_t>(g - 1)].size());
    }
    // Generations 2 and 3 stay in place. Checking generation 3 must still fail, which shows that
    // the whole chain down to the first is read and not just the nearest base.
    std::filesystem::remove(Path("loc1/" + Logical(1)));
    SValidatedGeneration out;
    CApiError missing;
    EXPECT_FALSE(Check(Logical(3), 3, out, missing));
    EXPECT_NE(missing.m_nNumber, 0);
}

TEST(SignatureDigest, PiecesFeedTheOuterDigestAsTheyComplete)
{
    // Three full pieces and a last one of 5 bytes, 196,613 in all, so Finish also has to deal with
    // a piece that never filled up.
    const Bytes plain = Text(3 * 65536 + 5, 9);
    for (bool bPieces : {false, true}) {
        // A piece size of 0 digests the bytes as one run; 65536 digests each piece and feeds the
        // results to an outer digest.
        CFileSignatureCalculator whole(bPieces ? 65536 : 0);
        CFileSignatureCalculator split(bPieces ? 65536 : 0);
        whole.Add(plain.data(), plain.size());
        // Steps of 1000 do not divide 65,536, so calls straddle the piece ends: the one from
        // 65,000 gives 536 bytes to the first piece and 464 to the second. The last call adds only
        // 613 bytes.
        for (size_t i = 0; i < plain.size(); i += 1000)
            split.Add(plain.data() + i, std::min<size_t>(1000, plain.size() - i));
        unsigned char a[16], b[16];
        whole.Finish(a);
        split.Finish(b);
        // Both results are compared with the separately made digest and not just with each other,
        // since the two could agree and still both be wrong.
        EXPECT_EQ(Bytes(a, a + 16), SignatureDigest(plain, bPieces));
        EXPECT_EQ(Bytes(b, b + 16), SignatureDigest(plain, bPieces));
    }
}

}  // namespace storedvalidation_test
