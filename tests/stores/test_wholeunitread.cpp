// The shared reader of a code 4 unit: the pieces it reads in, what its
// callers are told before and after each, and the step it names when the
// data ends short or a stop comes between pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "api/compression.h"
#include "api/encryptioncache.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "system/stores/wholeunitread.h"

namespace wholeunitread_test {

using storeditems::WholeUnitStep;

constexpr int64_t kStart = 7;        // bytes before the unit in the file
constexpr int32_t kPiece = 4096;
constexpr int32_t kErrorType = 0x305;

// A stopped read, a file cut short in the unit's third piece and a sound
// one: the step named, the offsets seen before the pieces, the bytes read
// and the error's type and key.
TEST(WholeUnitRead, ReadsInPiecesAndNamesTheStepOfAShortReadOrAStop)
{
    comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    std::vector<char> plain;
    for (size_t i = 0; plain.size() < 200000; ++i) {
        const std::string line = "entry " + std::to_string(i * 2654435761u % 100003) + "\n";
        plain.insert(plain.end(), line.begin(), line.end());
    }
    CCompressionCache compressors;
    CApiError error;
    comp::CCompression* pLzo = compressors.Get(comp::COMPRESSION_LZO_ALT, error);
    ASSERT_NE(pLzo, nullptr) << error.m_sText;
    std::vector<char> unit(static_cast<size_t>(pLzo->GetMaxCompressedLength(static_cast<int32_t>(plain.size()))));
    ASSERT_TRUE(pLzo->InitCompress(unit.data(), static_cast<int32_t>(unit.size()), error)) << error.m_sText;
    const int32_t nUnit = pLzo->CompressBlock(plain.data(), static_cast<int32_t>(plain.size()), error);
    ASSERT_GT(nUnit, 4 * kPiece) << error.m_sText;
    unit.resize(static_cast<size_t>(nUnit));
    std::vector<char> file(static_cast<size_t>(kStart), 'h');
    file.insert(file.end(), unit.begin(), unit.end());
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.fileSize = plain.size();
    header.streamSize = 0;
    const int64_t nEnd = kStart + nUnit;

    struct Case {
        const char* pszWhat;
        size_t nFileBytes;     // what the reader holds
        int nStopBefore;       // the piece a stop comes before (-1: none)
        WholeUnitStep eStep;
        const char* pszKey;    // the error's key (null: no error)
        int nPieces;           // pieces begun
        int64_t nReadBytes;    // bytes of the pieces read in full
    };
    const int nAll = (nUnit + kPiece - 1) / kPiece;
    const std::vector<Case> cases = {
        {"sound", file.size(), -1, WholeUnitStep::kNone, nullptr, nAll, nUnit},
        {"cut in the third piece", static_cast<size_t>(kStart + 2 * kPiece + 10), -1, WholeUnitStep::kShortRead,
         "QVERR_SHORT_DATA_READ", 3, 2 * kPiece},
        {"stop before the second piece", file.size(), 1, WholeUnitStep::kStopped,
         "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP", 2, kPiece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        QvBufferReader reader(file.data(), static_cast<int32_t>(c.nFileBytes));
        ASSERT_TRUE(reader.Seek(kStart, 0, error)) << error.m_sText;
        CEncryptionCache ciphers;
        CEncryption* pNone = ciphers.Get(ENCRYPTION_TYPE_NONE);
        ASSERT_NE(pNone, nullptr);
        std::vector<int64_t> positions;
        int64_t nReadBytes = 0;
        storeditems::SWholeUnitRead how;
        how.nErrorType = kErrorType;
        how.nPieceBytes = kPiece;
        how.fnBeforePiece = [&](int64_t nPosition, CApiError& stopError) {
            positions.push_back(nPosition);
            if (static_cast<int>(positions.size()) - 1 != c.nStopBefore)
                return false;
            stopError.m_nType = kErrorType;
            stopError.m_nNumber = KeyNumber("QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            return true;
        };
        how.fnPieceRead = [&](int32_t nBytes) { nReadBytes += nBytes; };
        std::vector<char> restored;
        CApiError result;
        EXPECT_EQ(storeditems::RestoreWholeUnit(reader, *pNone, *pLzo, header, kStart, nEnd, how, restored, result),
                  c.eStep);
        ASSERT_EQ(static_cast<int>(positions.size()), c.nPieces);
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(positions[i], kStart + static_cast<int64_t>(i) * kPiece);
        EXPECT_EQ(nReadBytes, c.nReadBytes);
        if (c.pszKey == nullptr) {
            EXPECT_EQ(result.m_nNumber, 0) << result.m_sText;
            EXPECT_TRUE(restored == plain) << restored.size() << " of " << plain.size();
        } else {
            EXPECT_EQ(result.m_nNumber, KeyNumber(c.pszKey)) << result.m_sText;
            EXPECT_EQ(result.m_nType, kErrorType);
        }
    }
}

} // namespace wholeunitread_test
