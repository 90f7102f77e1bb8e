// The migration dump's writer and reader: every record kind against bytes
// built by hand from the layout (f64 sizes, the 96 + T client record, the
// flag bits an export clears); a dump written and read back across many
// blocks and a block index of several chunks; the refusals of a reader
// (language, a dump never closed, a flipped byte, blocks and records that
// would be read past their bounds) and of the writer (a record larger than
// a block).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity/migration/migdumpreader.h"
#include "activity/migration/migrecords.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/migdumpfile.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"

namespace migdumpwritertest {

// Expected bytes, built field by field.
struct Layout {
    std::string s;
    // The cast to unsigned keeps the two's complement bits and the loop takes the low four bytes,
    // lowest first: -2 becomes FE FF FF FF. Each method returns the object so that a record reads
    // as one chain in field order.
    Layout& U32(int64_t n)
    {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
        return *this;
    }
    Layout& U64(uint64_t n)
    {
        for (int i = 0; i < 8; ++i)
            s += static_cast<char>((n >> (8 * i)) & 0xFF);
        return *this;
    }
    // The double's bits are copied unconverted and then written lowest byte first. 1024.0 is
    // 0x4090000000000000, so six zero bytes come first, then 90 and 40.
    Layout& F64(double d)
    {
        uint64_t n = 0;
        std::memcpy(&n, &d, sizeof n);
        return U64(n);
    }
    // A text takes its length plus one byte, so an empty one still takes up its NUL.
    Layout& Text(const std::string& t)
    {
        s += t;
        s += '\0';
        return *this;
    }
    // A field of fixed width has no terminator: longer input is cut and shorter input is filled up
    // with NULs. "k" at width 16 is one letter and 15 NULs.
    Layout& Raw(const std::string& t, size_t nWidth)
    {
        std::string r = t.substr(0, nWidth);
        r.resize(nWidth, '\0');
        s += r;
        return *this;
    }
};

// Runs one record writer on a buffer filled with 0xEE and returns the nSize bytes it was given. A
// field the writer skips keeps 0xEE and so fails the comparison with the expected bytes, while the
// guard bytes show a write past the end.
template <class Fn>
std::string Serialised(size_t nSize, Fn fn)
{
    std::vector<unsigned char> buffer(nSize + 8, 0xEE);  // 8 guard bytes after the record
    fn(buffer.data());
    for (size_t i = nSize; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " written past a record of " << nSize;
    return std::string(reinterpret_cast<const char*>(buffer.data()), nSize);
}

// Gives the writer and reader tests a directory of their own through CTestDir, as the header tests
// have.
class MigDumpWriter : public ::testing::Test, protected CTestDir {};

// Each row is filled with values that differ from field to field, so two fields written in the
// wrong order would change the bytes. The size functions are checked by hand-made sums, because
// callers reserve exactly that much space before they write.
TEST_F(MigDumpWriter, EveryRecordKindHasTheLayoutsBytes)
{
    MigCustomerRow customer;
    customer.m_nAccountId = 11;
    customer.m_sAccountNum = "A-11";
    customer.m_sCompanyName = "Acme";
    customer.m_sContact = "";
    customer.m_nLocationId = 7;
    customer.m_nStatus = 3;
    customer.m_nStatusDate = 1700000000;
    customer.m_sEncCookie = std::string("0123456789abcdefXYZ");  // cut to 16
    customer.m_sEmail = "a@b";
    customer.m_nFlag = 0x3F;
    customer.m_sBrandingDir = "br";
    const size_t nCustomer = CustomerRecordSize(customer);
    // The fixed part is five 32-bit fields, the 16-byte cookie and five NULs: 20 + 16 + 5 = 41.
    // The other terms are the lengths of the five texts, 13 in all, which makes 54.
    EXPECT_EQ(nCustomer, 41u + 4 + 4 + 0 + 3 + 2);
    // Done ahead of the table because the writer also changes the row it is given, which the next
    // check relies on.
    const std::string sCustomer = Serialised(nCustomer, [&](unsigned char* p) { WriteCustomerRecord(customer, p); });
    EXPECT_EQ(customer.m_nFlag, 0x0F);  // bits 4 and 5 cleared in the row too

    MigClientRow emptyClient;
    emptyClient.m_nBoxId = -2;
    // Only the two bits that an export clears are set, so the expected flags are 0.
    emptyClient.m_nFlags = 0x30;
    MigClientRow client;
    client.m_nBoxId = 21;
    client.m_sSerial = "SN21";
    client.m_nStatus = 3;
    client.m_nStatusDate = 5;
    client.m_nType = 1;
    client.m_nConnectType = 2;
    client.m_sIpPhone = "1.2.3.4";
    // 0x71 loses 0x30 and is expected as 0x41; bits 0 and 6 must survive.
    client.m_nFlags = 0x71;
    client.m_nServiceStart = 100;
    client.m_nServiceEnd = 200;
    client.m_sContact = "c";
    client.m_nLocationId = 7;
    client.m_sEncCookie = "k";  // padded to 16
    client.m_nCreationDate = 300;
    client.m_nBackupStatus = 4;
    client.m_sDescription = "desc";
    // Eleven 32-bit fields, four NULs, the 16-byte cookie and 32 closing bytes: 44 + 4 + 16 + 32 =
    // 96.
    EXPECT_EQ(ClientRecordSize(emptyClient), 96u);
    EXPECT_EQ(ClientRecordSize(client), 96u + 4 + 7 + 1 + 4);

    LocationRow location;
    location.m_nId = 7;
    // Text i is i copies of its own letter, from an empty one to nine times 'j', so a text in the
    // wrong place shows at once.
    for (int i = 0; i < 10; ++i)
        location.m_Texts[i] = std::string(static_cast<size_t>(i), static_cast<char>('a' + i));
    // The id and ten NULs take 14 bytes; the lengths 0 to 9 add up to 45.
    EXPECT_EQ(location.GetRecordSize(), 14u + 45);

    MigCustomerQuotaRow quota;
    // One field is -1 to show that the sign is kept among the positive ones. Sixteen fields of 4
    // bytes give the 64 used below.
    for (int i = 0; i < 16; ++i)
        quota.m_Fields[i] = i == 2 ? -1 : 100 + i;

    // Seven 32-bit counts and six doubles: 28 + 48 = 76 bytes. The sizes are doubles, so 5e9 fits
    // although it is above 4,294,967,295.
    MigSetStatistics stats;
    stats.m_nAccountId = 11;
    stats.m_nClientId = 21;
    stats.m_nSetId = 3;
    stats.m_nFiles = 4;
    stats.m_nLinks = 5;
    stats.m_nDeltaFiles = 6;
    stats.m_nObjects = 7;
    stats.m_dStoredBytes = 5e9;  // past 32 bits
    stats.m_dOtherBytes = 1.5;
    stats.m_dFileSize = 1024;
    stats.m_dLinkSize = 2048;
    stats.m_dDeltaSize = 0;
    stats.m_dDescriptionSize = 333;

    // Two signatures of 16 bytes, three ids and two doubles: 32 + 12 + 16 = 60.
    MigLibraryFileRow library;
    library.m_sFirstSig = std::string(16, '\x01');
    library.m_sFullSig = std::string(16, '\x02');
    library.m_nPubId = 44;
    library.m_nAccountId = 0;
    library.m_nBoxId = 21;
    library.m_dFileSize = 1024;
    library.m_dStoredSize = 6e9;

    MigPrivateFileRow privateFile;
    // One signature is too short and the other too long, so both the padding and the cut to 16
    // bytes are covered.
    privateFile.m_sFirstSig = "f";
    privateFile.m_sFullSig = std::string(20, 'F');
    for (int i = 0; i < 8; ++i)
        privateFile.m_Ids[i] = i + 1;
    privateFile.m_dFileSize = 1024;

    MigClusterRow cluster{21, 9, "node", "REG"};
    MigAddressRow address{21, "0.0.0.0", "255.255.255.255"};
    MigLdapClientRow ldap{21, "dom", "user", 1, 77};
    // A library link has no row type here: its eight fields are passed as an array and
    // WriteS32Fields stores 4 bytes of each, 32 in all.
    const int64_t link[8] = {11, 21, 3, 1, 2, 5, 6, 44};

    struct Case {
        const char* pszWhat;
        std::string sActual;
        std::string sExpected;
    };
    const Case cases[] = {
        {"customer", sCustomer,
         Layout()
             .U32(11).Text("A-11").Text("Acme").Text("").U32(7).U32(3).U32(1700000000)
             .Raw("0123456789abcdef", 16).Text("a@b").U32(0x0F).Text("br").s},
        {"client, texts empty",
         Serialised(96, [&](unsigned char* p) { WriteClientRecord(emptyClient, p); }),
         Layout().U32(-2).Text("").U32(0).U32(0).U32(0).U32(0).Text("").U32(0).U32(0).U32(0).Text("").U32(0)
             .Raw("", 16).U32(0).U32(0).Text("").Raw("", 32).s},
        {"client", Serialised(ClientRecordSize(client), [&](unsigned char* p) { WriteClientRecord(client, p); }),
         Layout().U32(21).Text("SN21").U32(3).U32(5).U32(1).U32(2).Text("1.2.3.4").U32(0x41).U32(100).U32(200)
             .Text("c").U32(7).Raw("k", 16).U32(300).U32(4).Text("desc").Raw("", 32).s},
        {"location", Serialised(location.GetRecordSize(), [&](unsigned char* p) { location.Write(p); }),
         Layout().U32(7).Text("").Text("b").Text("cc").Text("ddd").Text("eeee").Text("fffff").Text("gggggg")
             .Text("hhhhhhh").Text("iiiiiiii").Text("jjjjjjjjj").s},
        {"customer quota", Serialised(64, [&](unsigned char* p) { WriteCustomerQuotaRecord(quota, p); }),
         [] {
             // The lambda is called on the spot, since a loop cannot stand inside the table's
             // initialiser.
             Layout l;
             for (int i = 0; i < 16; ++i)
                 l.U32(i == 2 ? -1 : 100 + i);
             return l.s;
         }()},
        {"set statistics", Serialised(76, [&](unsigned char* p) { WriteSetStatisticsRecord(stats, p); }),
         Layout().U32(11).U32(21).U32(3).U32(4).U32(5).U32(6).U32(7).F64(5e9).F64(1.5).F64(1024).F64(2048)
             .F64(0).F64(333).s},
        {"library file", Serialised(60, [&](unsigned char* p) { WriteLibraryFileRecord(library, p); }),
         Layout().Raw(std::string(16, '\x01'), 16).Raw(std::string(16, '\x02'), 16).U32(44).U32(0).U32(21)
             .F64(1024).F64(6e9).s},
        {"private file", Serialised(72, [&](unsigned char* p) { WritePrivateFileRecord(privateFile, p); }),
         Layout().Raw("f", 16).Raw(std::string(16, 'F'), 16).U32(1).U32(2).U32(3).U32(4).U32(5).U32(6).U32(7)
             .U32(8).F64(1024).s},
        {"library link", Serialised(32, [&](unsigned char* p) { WriteS32Fields(p, link, 8); }),
         Layout().U32(11).U32(21).U32(3).U32(1).U32(2).U32(5).U32(6).U32(44).s},
        {"client cluster", Serialised(ClusterRecordSize(cluster), [&](unsigned char* p) { WriteClusterRecord(cluster, p); }),
         Layout().U32(21).U32(9).Text("node").Raw("REG", 32).s},
        {"client address", Serialised(AddressRecordSize(address), [&](unsigned char* p) { WriteAddressRecord(address, p); }),
         Layout().U32(21).Text("0.0.0.0").Text("255.255.255.255").s},
        {"LDAP client", Serialised(LdapClientRecordSize(ldap), [&](unsigned char* p) { WriteLdapClientRecord(ldap, p); }),
         Layout().U32(21).Text("dom").Text("user").U32(1).U32(77).s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sActual, c.sExpected) << c.pszWhat;

    // 1024 as a double at offset 64 of a private file record, not as an integer.
    const std::string& sPrivate = cases[7].sActual;
    // The length 8 has to be given because the literal starts with NULs and would otherwise end as
    // an empty string. The index 7 above counts entries of the table, so a case added before
    // "private file" shifts it.
    EXPECT_EQ(sPrivate.substr(64), std::string("\0\0\0\0\0\0\x90\x40", 8));
}

// A client export written through the writer: many address records (more
// than one block), alternating link and library records (one block per
// change, more blocks than one chunk of the index), a few row records; read
// back in index order.
TEST_F(MigDumpWriter, ADumpReadsBackRecordForRecordAcrossBlocksAndIndexChunks)
{
    // Neither directory exists yet, so OpenDump has to make both. The closing slash matters
    // because the file name is simply appended.
    const std::string sDirectory = Path("export/a/") ;
    CMigDumpWriter writer;
    CApiError error;
    ASSERT_TRUE(writer.OpenDump(sDirectory, migdump::kKindClient, 1, error)) << error.m_sText;
    struct stat st {};
    ASSERT_EQ(stat((sDirectory + "mig_db").c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. Only the owner may read or write
    // the dump, already before it is closed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    MigClientRow client;
    client.m_nBoxId = 21;
    client.m_sSerial = "SN21";
    client.m_sDescription = "d";
    // The pattern for every record: work out its size, let the writer reserve that many bytes,
    // then fill them through the returned pointer. Null means that the record was refused and
    // error tells why.
    unsigned char* p = writer.BeginRecord(migdump::kRecordClient, ClientRecordSize(client), error);
    ASSERT_NE(p, nullptr) << error.m_sText;
    WriteClientRecord(client, p);

    const int kAddresses = 3000;  // about 100 KB: two blocks
    // A record is 20 bytes plus two for each digit of i, from 22 to 28. The 3000 together take
    // 81,780 bytes, more than one block of 65,536 and less than two.
    for (int i = 0; i < kAddresses; ++i) {
        MigAddressRow address{21, "10.0.0." + std::to_string(i), "10.1.0." + std::to_string(i)};
        p = writer.BeginRecord(migdump::kRecordClientAddress, AddressRecordSize(address), error);
        ASSERT_NE(p, nullptr) << error.m_sText;
        WriteAddressRecord(address, p);
    }
    const int kPairs = 2000;  // 4000 blocks: an index of 80,000 bytes
    for (int i = 0; i < kPairs; ++i) {
        // The last field is the id of the library record written right after it, 1000 + i, and i
        // itself is the sixth field.
        const int64_t link[8] = {11, 21, 1, 1, 1, i, 1, 1000 + i};
        p = writer.BeginRecord(migdump::kRecordLibraryLink, kLibraryLinkRecordSize, error);
        ASSERT_NE(p, nullptr);
        WriteS32Fields(p, link, 8);
        MigLibraryFileRow library;
        library.m_nPubId = 1000 + i;
        library.m_dFileSize = i * 1.0;
        p = writer.BeginRecord(migdump::kRecordLibraryFile, kLibraryFileRecordSize, error);
        ASSERT_NE(p, nullptr);
        WriteLibraryFileRecord(library, p);
    }
    // The writer does not derive these two from the records; the caller sets them before
    // CloseDump, which writes the final header. 5 << 32 is 21,474,836,480 and shows that the size
    // is not cut to 32 bits.
    writer.Header().m_nItemCount = 5;
    writer.Header().m_nItemBytes = int64_t{5} << 32;
    ASSERT_TRUE(writer.CloseDump(error)) << error.m_sText;

    CMigDumpReader reader;
    ASSERT_TRUE(reader.Open(sDirectory + "mig_db", migdump::kKindClient, 1, error)) << error.m_sText;
    const DumpHeader& header = reader.Header();
    EXPECT_EQ(header.m_nItemCount, 5);
    EXPECT_EQ(header.m_nItemBytes, int64_t{5} << 32);
    const std::vector<DumpIndexEntry>& index = reader.Index();
    // One client block, two of addresses and one for each link and each library record: 4003
    // entries.
    ASSERT_EQ(index.size(), 1u + 2u + 2u * kPairs);
    EXPECT_EQ(header.m_nBlockCount, static_cast<int64_t>(index.size()));
    // The blocks must lie without gaps from the end of the header. Each starts where the one
    // before it ended, and the end of the last is where the index begins.
    int64_t nOffset = 76;
    for (const DumpIndexEntry& entry : index) {
        EXPECT_EQ(entry.m_nOffset, nOffset);
        EXPECT_LE(entry.m_nLength, 65536);
        EXPECT_GT(entry.m_nCount, 0);
        nOffset += entry.m_nLength;
    }
    EXPECT_EQ(header.m_nIndexOffset, nOffset);
    // An index entry is 20 bytes and the file ends with the last one, so nothing may follow the
    // index.
    EXPECT_EQ(ReadFileBytes(sDirectory + "mig_db").size(), static_cast<size_t>(nOffset) + 20 * index.size());
    EXPECT_EQ(index[1].m_nType, migdump::kRecordClientAddress);
    EXPECT_EQ(index[2].m_nType, migdump::kRecordClientAddress);
    // Where the first block stops depends on the record lengths, so only the sum of the two counts
    // is checked.
    EXPECT_EQ(index[1].m_nCount + index[2].m_nCount, kAddresses);
    EXPECT_EQ(index[3].m_nType, migdump::kRecordLibraryLink);
    EXPECT_EQ(index[4].m_nType, migdump::kRecordLibraryFile);
    EXPECT_EQ(index[4].m_nCount, 1);

    std::vector<MigClientRow> clients;
    // A record carries no length of its own, so the callback must read all its fields in order to
    // leave the cursor at the next one.
    ASSERT_TRUE(reader.ReadRecords(migdump::kRecordClient,
                                   [&](CMigRecordCursor& cursor, CApiError&) {
                                       clients.emplace_back();
                                       ReadClientRecord(cursor, clients.back());
                                       return true;
                                   },
                                   error));
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].m_sSerial, "SN21");
    EXPECT_EQ(clients[0].m_sDescription, "d");
    // A field of fixed width comes back at its full width: the empty cookie returns as 16 NULs,
    // not as an empty string.
    EXPECT_EQ(clients[0].m_sEncCookie, std::string(16, '\0'));

    // The counter lives outside the callback and runs on from the first address block into the
    // second, so a record lost, doubled or moved at the border breaks the comparison.
    int nAddress = 0;
    ASSERT_TRUE(reader.ReadRecords(migdump::kRecordClientAddress,
                                   [&](CMigRecordCursor& cursor, CApiError&) {
                                       MigAddressRow address;
                                       ReadAddressRecord(cursor, address);
                                       EXPECT_EQ(address.m_sFrom, "10.0.0." + std::to_string(nAddress));
                                       EXPECT_EQ(address.m_sTo, "10.1.0." + std::to_string(nAddress));
                                       ++nAddress;
                                       return true;
                                   },
                                   error));
    EXPECT_EQ(nAddress, kAddresses);

    // These records lie in 2000 blocks with a link block in front of each. The reader has to skip
    // the other type and still keep the order.
    int nLibrary = 0;
    ASSERT_TRUE(reader.ReadRecords(migdump::kRecordLibraryFile,
                                   [&](CMigRecordCursor& cursor, CApiError&) {
                                       MigLibraryFileRow library;
                                       ReadLibraryFileRecord(cursor, library);
                                       EXPECT_EQ(library.m_nPubId, 1000 + nLibrary);
                                       EXPECT_EQ(library.m_dFileSize, nLibrary * 1.0);
                                       ++nLibrary;
                                       return true;
                                   },
                                   error));
    EXPECT_EQ(nLibrary, kPairs);

    // A type the dump does not hold: no call.
    bool bCalled = false;
    // The assignment is also the return value, so a single call would leave bCalled true. A
    // missing type counts as success.
    EXPECT_TRUE(reader.ReadRecords(migdump::kRecordLocation,
                                   [&](CMigRecordCursor&, CApiError&) { return bCalled = true; }, error));
    EXPECT_FALSE(bCalled);
}

TEST_F(MigDumpWriter, AReaderRefusesADumpOfAnotherLanguageOneNeverClosedAndAFlippedByte)
{
    const std::string sDirectory = Path("x/");
    const std::string sPath = sDirectory + "mig_db";
    // Writes a dump with one customer in it, closed or not. The lambda returns nothing because a
    // failed ASSERT leaves by a plain return, and that ends the lambda only, not the test.
    auto write = [&](int64_t nLanguage, bool bClose) {
        CMigDumpWriter writer;
        CApiError error;
        ASSERT_TRUE(writer.OpenDump(sDirectory, migdump::kKindCustomer, nLanguage, error));
        MigCustomerRow customer;
        customer.m_sAccountNum = "A";
        unsigned char* p = writer.BeginRecord(migdump::kRecordCustomer, CustomerRecordSize(customer), error);
        ASSERT_NE(p, nullptr);
        WriteCustomerRecord(customer, p);
        // Without this call the writer simply goes out of scope at the end of the lambda.
        if (bClose) {
            ASSERT_TRUE(writer.CloseDump(error)) << error.m_sText;
        }
    };

    write(2, true);
    // The file is read twice, once for the pointer and once for the size. Both temporaries live to
    // the end of the declaration, so the pointer is still valid while the string copies from it.
    const std::string sGood(reinterpret_cast<const char*>(ReadFileBytes(sPath).data()), ReadFileBytes(sPath).size());
    {
        CMigDumpReader reader;
        CApiError error;
        ASSERT_TRUE(reader.Open(sPath, migdump::kKindCustomer, 2, error)) << error.m_sText;
    }
    write(1, false);  // the writer's end without CloseDump
    const std::string sUnclosed(reinterpret_cast<const char*>(ReadFileBytes(sPath).data()),
                                ReadFileBytes(sPath).size());
    // Only the space for the header has reached the disk, although a record had been started.
    EXPECT_EQ(sUnclosed.size(), 76u);  // the last block was never written

    std::string sBodyFlipped = sGood;
    // The block starts at 76 with the 4-byte account id, so byte 80 is the "A" of the account
    // number.
    sBodyFlipped[80] ^= 0x01;
    std::string sIndexFlipped = sGood;
    // The file's last byte belongs to the length field of the only index entry. It must be refused
    // too, which shows that the body digest covers the index as well as the blocks.
    sIndexFlipped[sGood.size() - 1] ^= 0x01;
    std::string sHeaderFlipped = sGood;
    // Byte 20 lies within the range of the header digest, which ends before offset 44.
    sHeaderFlipped[20] ^= 0x01;

    struct Case {
        const char* pszWhat;
        std::string sBytes;
        int64_t nKind;
        int64_t nLanguage;
        const char* pszKey;
    };
    // A wrong language and a wrong kind share one key. The unclosed dump was written with language
    // 1 and is opened with 1, so that its refusal can come from the digest alone.
    const Case cases[] = {
        {"written in de, read in en", sGood, 1, 1, "QVERR_EXTFS_INVALID_FILE_TYPE"},
        {"a customer export read as a client's", sGood, 2, 2, "QVERR_EXTFS_INVALID_FILE_TYPE"},
        {"never closed", sUnclosed, 1, 1, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"a body byte flipped", sBodyFlipped, 1, 2, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"an index byte flipped", sIndexFlipped, 1, 2, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
        {"a header byte flipped", sHeaderFlipped, 1, 2, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(sPath, c.sBytes);
        CMigDumpReader reader;
        CApiError error;
        EXPECT_FALSE(reader.Open(sPath, c.nKind, c.nLanguage, error)) << c.pszWhat;
        EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszWhat << ": " << error.m_sText;
        EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << c.pszWhat << ": " << error.m_sText;
    }
}

// Dumps whose digests hold (they are not keyed) but whose index or records
// would make a reader go past a block, its buffer or the file.
TEST_F(MigDumpWriter, ABlockOrRecordPastItsBoundsIsRefusedNotRead)
{
    const std::string sPath = Path("mig_db");
    // Builds one index entry in disk order: type, count, offset and length, 4 + 4 + 8 + 4 = 20
    // bytes.
    auto entry = [](int64_t nType, int64_t nCount, uint64_t nOffset, int64_t nLength) {
        return Layout().U32(nType).U32(nCount).U64(nOffset).U32(nLength).s;
    };
    // The 4-byte id and two texts of one letter with their NULs.
    const std::string sAddress = Layout().U32(21).Text("a").Text("b").s;  // 8 bytes
    struct Case {
        const char* pszWhat;
        std::string sBlocks;
        std::string sIndex;
        uint32_t nBlockCount;
        // A case fails either on opening or on reading, so at most one of the two keys is set; the
        // valid block has neither.
        const char* pszOpenKey;  // null: Open succeeds
        const char* pszReadKey;  // null: the records read
    };
    // Open checks what the header and index alone can tell: a length outside 0 to 65,536, or a
    // count of 2 where only one 20-byte entry is stored. A block that ends past the file, or a
    // record that ends past its block, shows when the records are read. In the text case the last
    // NUL becomes "x"; the next NUL in the file lies in the index, beyond the block.
    const Case cases[] = {
        {"a valid block", sAddress, entry(28, 1, 76, 8), 1, nullptr, nullptr},
        {"a block longer than 65,536 bytes", std::string(70000, 'a'), entry(28, 1, 76, 70000), 1,
         "QVERR_MIG_BLOCK_TOO_LARGE", nullptr},
        {"a block of negative length", sAddress, entry(28, 1, 76, -1), 1, "QVERR_MIG_BLOCK_TOO_LARGE", nullptr},
        {"more blocks counted than the index holds", sAddress, entry(28, 1, 76, 8), 2,
         "QVERR_SHORT_FILE_HEADER_READ", nullptr},
        {"a block past the end of the file", sAddress, entry(28, 1, 76, 1000), 1, nullptr,
         "QVERR_SHORT_FILE_HEADER_READ"},
        {"more records counted than the block holds", sAddress, entry(28, 2, 76, 8), 1, nullptr,
         "QVERR_MIG_RECORD_OUT_OF_BLOCK"},
        {"a text without its NUL inside the block", sAddress.substr(0, 7) + "x", entry(28, 1, 76, 8), 1,
         nullptr, "QVERR_MIG_RECORD_OUT_OF_BLOCK"},
        {"a fixed field cut by the block's end", sAddress, entry(28, 1, 76, 3), 1, nullptr,
         "QVERR_MIG_RECORD_OUT_OF_BLOCK"},
    };
    for (const Case& c : cases) {
        MigDumpFile dump;
        // The digests are made over this body with the bad entry in it, so they match and the
        // bounds checks alone have to refuse the dump.
        dump.sBody = c.sBlocks + c.sIndex;
        dump.nBlockCount = c.nBlockCount;
        // The index follows the blocks directly: with the 8-byte address block it starts at 76 + 8
        // = 84.
        dump.nIndexOffset = static_cast<int64_t>(76 + c.sBlocks.size());
        WriteFileBytes(sPath, dump.Bytes());
        CMigDumpReader reader;
        CApiError error;
        // Kind 2 and language 1 are what a default MigDumpFile holds, so neither can cause a
        // refusal here.
        const bool bOpened = reader.Open(sPath, 2, 1, error);
        if (c.pszOpenKey != nullptr) {
            EXPECT_FALSE(bOpened) << c.pszWhat;
            EXPECT_TRUE(HasKey(error, c.pszOpenKey)) << c.pszWhat << ": " << error.m_sText;
            EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << c.pszWhat;
            // There are no records to read from a dump that did not open.
            continue;
        }
        ASSERT_TRUE(bOpened) << c.pszWhat << ": " << error.m_sText;
        int nRecords = 0;
        // The callback returns true even when the record was cut short. The overrun therefore has
        // to be noticed through the cursor, and ReadRecords must fail without the callback's help.
        const bool bRead = reader.ReadRecords(28,
                                              [&](CMigRecordCursor& cursor, CApiError&) {
                                                  MigAddressRow address;
                                                  ReadAddressRecord(cursor, address);
                                                  ++nRecords;
                                                  return true;
                                              },
                                              error);
        if (c.pszReadKey == nullptr) {
            EXPECT_TRUE(bRead) << c.pszWhat << ": " << error.m_sText;
            EXPECT_EQ(nRecords, 1) << c.pszWhat;
        } else {
            EXPECT_FALSE(bRead) << c.pszWhat;
            EXPECT_TRUE(HasKey(error, c.pszReadKey)) << c.pszWhat << ": " << error.m_sText;
            EXPECT_NE(error.m_sText.find(sPath), std::string::npos) << c.pszWhat;
        }
    }
}

// Tests the limit from both sides, 65,536 and 65,537 bytes. A record is never split over two
// blocks, so one that does not fit an empty block cannot be stored at all.
TEST_F(MigDumpWriter, ARecordLargerThanABlockIsRefusedAndTheDumpStillCloses)
{
    const std::string sDirectory = Path("big/");
    CMigDumpWriter writer;
    CApiError error;
    ASSERT_TRUE(writer.OpenDump(sDirectory, migdump::kKindClient, 1, error));
    MigAddressRow small{1, "a", "b"};
    unsigned char* p = writer.BeginRecord(migdump::kRecordClientAddress, AddressRecordSize(small), error);
    ASSERT_NE(p, nullptr);
    WriteAddressRecord(small, p);
    // The current block already holds 8 bytes, so it has to be finished first and the large record
    // gets a block to itself. Only its length matters to this test.
    EXPECT_NE(writer.BeginRecord(migdump::kRecordClientAddress, 65536, error), nullptr) << "a full block fits";
    CApiError tooLarge;
    // The refusal must leave the blocks as they were: the dump closes and the index below has no
    // third entry.
    EXPECT_EQ(writer.BeginRecord(migdump::kRecordClientAddress, 65537, tooLarge), nullptr);
    EXPECT_TRUE(HasKey(tooLarge, "QVERR_MIG_RECORD_TOO_LARGE")) << tooLarge.m_sText;
    EXPECT_NE(tooLarge.m_sText.find(sDirectory + "mig_db"), std::string::npos) << tooLarge.m_sText;
    ASSERT_TRUE(writer.CloseDump(error)) << error.m_sText;

    CMigDumpReader reader;
    ASSERT_TRUE(reader.Open(sDirectory + "mig_db", migdump::kKindClient, 1, error)) << error.m_sText;
    ASSERT_EQ(reader.Index().size(), 2u);  // the small record's block, then the full one
    EXPECT_EQ(reader.Index()[0].m_nLength, 8);
    EXPECT_EQ(reader.Index()[1].m_nLength, 65536);

    // A dump directory that cannot be made: the create's error, with the path.
    WriteFileBytes(Path("file"), std::string("x"));
    // "file" is an ordinary file, so no directory can be made beneath it.
    CMigDumpWriter blocked;
    CApiError openError;
    EXPECT_FALSE(blocked.OpenDump(Path("file/sub/"), migdump::kKindClient, 1, openError));
    // The error names the dump file itself, not just the directory that could not be made.
    EXPECT_NE(openError.m_sText.find(Path("file/sub/mig_db")), std::string::npos) << openError.m_sText;
    // Closing a writer whose OpenDump failed does nothing and succeeds, so a caller may close
    // without asking whether it was ever open.
    EXPECT_TRUE(blocked.CloseDump(openError));
}

}  // namespace migdumpwritertest
