// A stored file whose reader fails at one call, each call in turn: the
// restore ends with the key of the part being read (or the reader's own
// error), never with an end flag over wrong bytes.  The header reader reads
// again after a short read and may still deliver the right stream.
#include <gtest/gtest.h>

#include <vector>

#include "common/faultyreader.h"
#include "common/keynumber.h"
#include "qvdelta/clntdbrecovery.h"
#include "qvdelta/plainrestorer.h"
#include "restorerfixture.h"

namespace faultyreads_test {

// Records where each read started and how much it asked for.
class CRecordingReader : public CCountingMemReader {
public:
    using CCountingMemReader::CCountingMemReader;
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override
    {
        m_vCalls.push_back({GetPosition(), nLength});
        return CCountingMemReader::Read(pBuffer, nLength, error);
    }
    std::vector<std::pair<int64_t, int32_t>> m_vCalls;
};

class FaultyReads : public RestorerTest {
protected:
    // The key a read cut short at this place must give.
    static const char* ShortKey(const StoredFileParts& parts, int64_t nAt, int32_t nLength, int64_t nSize)
    {
        const int64_t nHeader = parts.nVersion == 23 ? 79 : 56;
        const int64_t nNameEnd = nHeader + static_cast<int64_t>(parts.sName.size()) * (parts.WideName() ? 2 : 1);
        const int64_t nAclEnd = nNameEnd + static_cast<int64_t>(parts.acl.size());
        if (nAt < nHeader)
            return "QVERR_SHORT_FILE_HEADER_READ";
        if (nAt < nNameEnd)
            return "QVERR_SHORT_FILE_NAME_READ";
        if (nAt < nAclEnd)
            return "QVERR_SHORT_ACL_READ";
        if (nLength == 16 && nAt == nSize - 16 && (parts.nFlags & 0x2000) != 0)
            return "QVERR_SHORT_DIGISIG_READ";
        return "QVERR_SHORT_DATA_READ";
    }

    // Every fault at every call of the stored file's reader.
    void CheckEveryCall(CGenericRestorer& restorer, const StoredFileParts& parts, int nType, const Bytes& expected)
    {
        const Bytes stored = parts.Stored();
        // The clean run tells which part each call reads.
        CRecordingReader* pRecording = new CRecordingReader(stored);
        QvDataReaderRef* pClean = QvDataReaderRef::Create(pRecording);
        CApiError cleanError;
        Bytes out;
        ASSERT_TRUE(restorer.Open(Key(), nType, cleanError, pClean, 0)) << cleanError.m_sText;
        ASSERT_TRUE(ReadToEnd(restorer, 5000, out, cleanError)) << cleanError.m_sText;
        ASSERT_EQ(out, expected);
        restorer.Close();
        const auto vCalls = pRecording->m_vCalls;
        pClean->Release();

        for (auto fault : {CFaultyReader::Fault::Error, CFaultyReader::Fault::ShortRead,
                           CFaultyReader::Fault::EndOfData}) {
            for (size_t nCall = 1; nCall <= vCalls.size(); ++nCall) {
                SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " at call " +
                             std::to_string(nCall));
                CCountingMemReader inner(stored);
                QvDataReaderRef* pHolder =
                    QvDataReaderRef::Create(new CFaultyReader(inner, fault, static_cast<int>(nCall)));
                CApiError error;
                // The library restorer reads the link's header in Open.
                const bool bDone = restorer.Open(Key(), nType, error, pHolder, 0) &&
                                   ReadToEnd(restorer, 5000, out, error);
                restorer.Close();
                pHolder->Release();
                const auto& [nAt, nLength] = vCalls[nCall - 1];
                const char* pszKey = ShortKey(parts, nAt, nLength, static_cast<int64_t>(stored.size()));
                if (bDone) {
                    // Only the header reader reads again after a short read
                    // and may get over it, and then with the right bytes.
                    EXPECT_TRUE(fault == CFaultyReader::Fault::ShortRead && nAt < (parts.nVersion == 23 ? 79 : 56))
                        << "success after a fault at offset " << nAt;
                    EXPECT_EQ(out, expected);
                    continue;
                }
                ASSERT_NE(error.m_nNumber, 0);
                if (fault == CFaultyReader::Fault::Error)
                    EXPECT_EQ(error.m_nNumber, CFaultyReader::kInjectedErrorNumber) << error.m_sText;
                else
                    EXPECT_EQ(error.m_nNumber, KeyNumber(pszKey)) << error.m_sText << " at offset " << nAt;
            }
        }
    }
};

TEST_F(FaultyReads, RegularRestorerReportsEveryFault)
{
    const StoredFileParts parts = Parts(70000, 40000, true);
    CRegularFileRestorer restorer(&m_PathManager);
    for (int nType = 1; nType <= 4; ++nType) {
        SCOPED_TRACE(nType);
        CheckEveryCall(restorer, parts, nType, ExpectedStream(nType, parts));
    }
}

TEST_F(FaultyReads, ClientDatabaseRestorerReportsEveryFault)
{
    const StoredFileParts parts = Parts(40000, 300, true);
    CClntDBRecovery restorer(&m_PathManager);
    restorer.SetFileName("db.dump");
    CheckEveryCall(restorer, parts, 2, ExpectedStream(2, parts));
}

// The link file's faults (header, name, ACL); the data comes from the
// library file.
TEST_F(FaultyReads, LibraryRestorerReportsEveryFaultOfTheLink)
{
    StoredFileParts link = Parts(0, 50, false, 3);
    link.nFlags = 0x80000;
    link.nLibraryId = 12;
    const StoredFileParts lib = Parts(1000, 0, true, 4);
    std::string sPath;
    m_PathManager.GetIdDirName(sPath, Key().nAccountId, 0, 12);
    Store(sPath, lib.Stored());
    extendfs::CDataHeader merged = link.Decoded();
    merged.libraryLinkId = 0;
    merged.fileFlags = (merged.fileFlags & ~uint64_t{0xE2000}) | lib.nFlags;
    std::memcpy(merged.encryptIv, lib.iv, 16);
    CLibraryFileRestorer restorer(&m_PathManager);
    for (int nType : {1, 2, 4}) {
        SCOPED_TRACE(nType);
        CheckEveryCall(restorer, link, nType, ExpectedStream(nType, merged, link, lib));
    }
}

}  // namespace faultyreads_test
