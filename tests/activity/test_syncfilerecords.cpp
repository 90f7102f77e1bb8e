// The file record of a stored version built from its stored bytes, against
// hand-built bytes: the fixed part from the header, the name, and the tail
// each directory type puts behind it (none, ACL, AS400 data, mail-item
// information), with the short and unparseable cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity/sync/syncactivity.h"
#include "common/storedfile.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "ombrixapi/apierror.h"
#include "system/stores/mailiteminfo.h"

namespace {

// Gives two lowercase digits for each byte, so that a failed comparison of binary records shows
// readable text.
std::string Hex(const std::string& bytes)
{
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable keeps bytes from 0x80 up from indexing negatively: 0xF0 gives 15
    // and 0, hence "f0".
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// A version-23 stored file: header, the name "abc" as UTF-16LE, the extra
// data (nClaimed bytes announced, the given bytes present).
std::string StoredFile(uint64_t nClaimed, const std::string& extra, uint64_t nFlags = 0x4001)
{
    extendfs::CDataHeader header = NoCipherHeader(0x100000002ULL);
    // The announced length is set apart from the bytes in extra, so a caller can announce 10 and
    // supply 4 to force a short read.
    header.aclLength = nClaimed;
    header.fileFlags = nFlags;
    header.fileAttributes = 0x20;
    header.modifyTimeLow = 0xAABBCCDD;
    header.modifyTimeHigh = 0x11223344;
    header.streamSize = 0x30;
    header.backupTime = 0x5F000000;
    header.headerFlags = 0x20;
    for (int i = 0; i < 16; ++i) {
        header.encryptIv[i] = static_cast<unsigned char>(0xF0 + i);
        header.secondIv[i] = header.encryptIv[i];
    }
    // Pins the encoded size of the header, so a change of layout shows here and not only as a
    // wrong record later.
    EXPECT_EQ(EncodeStoredHeader(header, false).size(), 79u);
    return StoredFileOf(header, "abc", extra, false);
}

// The record as the hand-built layout gives it: file id 7, generation 3.
std::string ExpectedRecordHex()
{
    // Integers are little-endian: file id 7 is 07000000, the flags 0x4001 are 01400000, and
    // 0x100000002 fills eight bytes as 0200000001000000. After the sixteen IV bytes comes "abc" as
    // UTF-16LE, closed by a two-byte zero. A type's tail is appended behind this.
    return "07000000" "20000000" "0000005f" "01400000"
           "0200000001000000" "3000000000000000"
           "ddccbbaa" "44332211" "03000000" "00000000" "00000000" "20000000"
           "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
           "610062006300" "0000";
}

int Build(const std::string& file, int64_t nType, std::string& record, CApiError& error)
{
    // One reader serves both steps: reading the header leaves it at the name, where
    // BuildFileRecord goes on reading.
    QvBufferReader reader(file.data(), static_cast<int32_t>(file.size()));
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(extendfs::ReadFileHeaderFromReader(reader, header, error)) << error.m_sText;
    return CSyncActivity::BuildFileRecord(reader, header, 7, 3, nType, record, error);
}

TEST(SyncFileRecords, TailsByDirectoryTypeEqualTheHandBuiltBytes)
{
    struct Case {
        const char* pszWhat;
        int64_t nType;
        uint64_t nClaimed;
        std::string extra;
        std::string tailHex;
    };
    // A tail is a four-byte count and then the raw bytes, so "WXYZ" gives 04000000 5758595a. An
    // ACL type with nothing stored still writes the count 0, while a type without a tail writes
    // nothing, not even a count.
    const Case cases[] = {
        {"no tail, extra data not read", 4, 4, "WXYZ", ""},
        {"ACL of nothing", 56, 0, "", "00000000"},
        {"ACL", 27, 4, "WXYZ", "04000000" "5758595a"},
        {"ACL of type 68", 68, 2, "ab", "02000000" "6162"},
        {"AS400 data", 16, 3, "123", "03000000" "313233"},
        {"content type without the content flag", 21, 4, "WXYZ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::string record;
        CApiError error;
        ASSERT_EQ(Build(StoredFile(c.nClaimed, c.extra), c.nType, record, error), 0) << error.m_sText;
        EXPECT_EQ(Hex(record), ExpectedRecordHex() + c.tailHex);
    }
}

TEST(SyncFileRecords, MailInformationGetsTheVersionsIdsAndBadInformationIsTold)
{
    MailItemInfo mail;
    mail.WideLayout = true;
    mail.Text1 = "Subject";
    mail.Int1 = 5;
    // The ids 99 and 98 differ from the file id 7 and generation 3 that Build passes, so the
    // comparison below proves that both are replaced.
    mail.Int3 = 99;
    mail.Int7 = 98;
    std::vector<unsigned char> stored;
    mail.Serialize(stored);
    const std::string extra(stored.begin(), stored.end());

    std::string record;
    CApiError error;
    ASSERT_EQ(Build(StoredFile(extra.size(), extra), 13, record, error), 0) << error.m_sText;
    mail.Int3 = 7;
    mail.Int7 = 3;
    std::vector<unsigned char> expected;
    mail.Serialize(expected);
    // The serialised information follows the name directly; unlike an ACL it gets no byte count in
    // front.
    EXPECT_EQ(Hex(record), ExpectedRecordHex() + Hex(std::string(expected.begin(), expected.end())));

    // A text count past the data: unparseable, told apart from a short read.
    std::string bad = extra;
    bad[0] = static_cast<char>(0xFF);
    bad[1] = static_cast<char>(0xFF);
    error = CApiError();
    // All announced bytes are present, so the read succeeds and only the parsing fails. The error
    // key is the same as for a short read; the return code and "Load" in the text make the
    // difference.
    EXPECT_EQ(Build(StoredFile(bad.size(), bad), 15, record, error), CSyncActivity::kSendBadMailInfo);
    EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber("QVERR_SHORT_MAIL_INFO_READ"));
    EXPECT_NE(error.m_sText.find("Load"), std::string::npos) << error.m_sText;
}

TEST(SyncFileRecords, ShortReadsFailWithTheirOwnKeys)
{
    struct Case {
        const char* pszWhat;
        int64_t nType;
        const char* pszKey;
    };
    const Case cases[] = {
        {"ACL", 56, "QVERR_SHORT_ACL_READ"},
        {"AS400", 16, "QVERR_SHORT_AS400_READ"},
        {"mail", 14, "QVERR_SHORT_MAIL_INFO_READ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::string record;
        CApiError error;
        // Ten bytes are announced and four present, so each tail type has to fail under its own
        // key.
        EXPECT_EQ(Build(StoredFile(10, "WXYZ"), c.nType, record, error), CSyncActivity::kSendNotWritten);
        EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber(c.pszKey)) << error.m_sText;
    }
    // A name cut short.
    std::string file = StoredFile(0, "");
    // Without extra data the name ends the file, so losing three bytes hits the name and leaves
    // the header whole. Type 4 has no tail that could fail instead.
    file.resize(file.size() - 3);
    std::string record;
    CApiError error;
    EXPECT_EQ(Build(file, 4, record, error), CSyncActivity::kSendNotWritten);
    EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber("QVERR_SHORT_FILE_NAME_READ"));
}

}  // namespace
