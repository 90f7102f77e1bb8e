// The disk tree of a media order and its space rule, on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "activity/media/mediadisks.h"
#include "ombrixapi/apierror.h"
#include "system/streams/encfilestream.h"
#include "common/tempdir.h"

namespace {

struct SpaceCase {
    MediaParameters params;
    int64_t nRemaining;  // for FreeSpace
    int64_t nFileBytes;  // for Cost
    int64_t nFresh;
    int64_t nCost;
    int64_t nFree;
};

TEST(MediaSpaceTest, RuleTable)
{
    const SpaceCase cases[] = {
        // capacity 5, guard 1: 4 MiB on a fresh disk
        {{5, 1, 0, 0, 1}, 100, 0, 4194304, 0, 100},
        // fixed 512, block 2048: 1 byte and 2,048 bytes cost 2,560, 2,049 bytes 4,608
        {{5, 1, 512, 0, 2048}, 10000, 1, 4194304, 2560, 8192},
        {{5, 1, 512, 0, 2048}, 10000, 2048, 4194304, 2560, 8192},
        {{5, 1, 512, 0, 2048}, 10000, 2049, 4194304, 4608, 8192},
        // an empty file costs the fixed overhead only
        {{5, 1, 512, 0, 2048}, 2560, 0, 4194304, 512, 2048},
        // the unit is variable overhead + block size
        {{5, 1, 512, 100, 412}, 2000, 513, 4194304, 512 + 1024, 1024},
        // less than the fixed overhead left: rounded toward zero, only an
        // empty file fits; less than one unit below it, nothing does
        {{5, 1, 512, 0, 2048}, 100, 10, 4194304, 2560, 0},
        {{5, 1, 512, 0, 2048}, -5000, 10, 4194304, 2560, -4096},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "remaining " << c.nRemaining << " file " << c.nFileBytes);
        const CMediaSpace space(c.params);
        EXPECT_EQ(c.nFresh, space.FreshDiskBytes());
        EXPECT_EQ(c.nCost, space.Cost(c.nFileBytes));
        EXPECT_EQ(c.nFree, space.FreeSpace(c.nRemaining));
    }
    // Unlimited media: capacity 0 or below.
    for (int64_t nCapacity : {0, -1}) {
        const CMediaSpace space(MediaParameters{nCapacity, 0, 512, 0, 0});
        EXPECT_FALSE(space.IsLimited());
        EXPECT_EQ(0x7FFFFFFF0000LL, space.FreeSpace(0));
    }
}

TEST(MediaSpaceTest, ParametersChecked)
{
    struct {
        MediaParameters params;
        bool bValid;
    } const cases[] = {
        {{0, 0, 0, 0, 0}, true},       // unlimited needs nothing
        {{-3, 9, 0, 0, 0}, true},      // likewise
        {{5, 1, 0, 0, 1}, true},       // block size alone
        {{5, 1, 0, 1, 0}, true},       // variable overhead alone
        {{5, 1, 512, 0, 0}, false},    // no unit
        {{5, 5, 0, 0, 2048}, false},   // guard equals capacity
        {{5, 6, 0, 0, 2048}, false},   // guard above capacity
        {{5, 1, 0, -2048, 2048}, false},
    };
    for (const auto& c : cases) {
        CApiError error;
        EXPECT_EQ(c.bValid, CMediaSpace::CheckParameters(c.params, error))
            << c.params.nCapacityMiB << "/" << c.params.nGuardMiB << "/" << c.params.nFileVariableOverhead << "/"
            << c.params.nBlockSize;
        EXPECT_EQ(c.bValid, error.m_nNumber == 0);
    }
}

TEST(MediaTextTest, UnicodeFileBytes)
{
    // "Aé€" and a character outside the BMP: mark, then UTF-16LE units.
    const std::string sBytes = MediaUnicodeFile("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(std::string("\xFF\xFE" "A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 12), sBytes);
    EXPECT_EQ(std::string("\xFF\xFE", 2), MediaUnicodeFile(""));

    // Over 65,535 units the text is cut, never inside a surrogate pair.
    const std::string sLong = std::string(65534, 'x') + "\xF0\x9F\x98\x80" + "yy";
    const std::string sCut = MediaUnicodeFile(sLong);
    EXPECT_EQ(2u + 2u * 65534u, sCut.size());
    const std::string sExact = MediaUnicodeFile(std::string(65535, 'z'));
    EXPECT_EQ(2u + 2u * 65535u, sExact.size());
}

TEST(MediaTextTest, SchemaText)
{
    const std::string& sText = MediaSchemaText();
    EXPECT_EQ(1320u, sText.size());
    EXPECT_EQ(0u, sText.find("[mediafil.txt]\n\nColNameHeader=false\n\n"));
    EXPECT_NE(std::string::npos, sText.find("Col15=attributes long\n\n\n[mediapat.txt]"));
    EXPECT_NE(std::string::npos, sText.find("Col6=dirname char width 254\n\n\n\n[mediamai.txt]"));
    EXPECT_NE(std::string::npos, sText.find("Col3=attach_names  char width 254\n\n"));
    EXPECT_NE(std::string::npos, sText.find("Col17=priority short\n\n[mediaas4.txt]"));
    EXPECT_EQ(sText.size() - 18, sText.rfind("Col4=size double\n\n"));
}

class MediaDiskLayoutTest : public ::testing::Test, protected CTestDir {
protected:
    MediaDiskLayoutTest() : CTestDir("qvmediadisks_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    std::string Buffer() const { return Dir() + "/buf/"; }
    static std::string Key() { return std::string("0123456789abcdef0123456789abcdef"); }
    std::string MakeFile(const std::string& sName, size_t nBytes)
    {
        const std::string sPath = Path(sName);
        std::ofstream(sPath, std::ios::binary) << std::string(nBytes, 'm');
        return sPath;
    }
};

TEST_F(MediaDiskLayoutTest, NewDiskWritesPlainLabelAndShipTo)
{
    // 1 MiB medium, no guard, fixed overhead 100, block 1000.
    CMediaDiskLayout layout(Buffer(), 77, MediaParameters{1, 0, 100, 0, 1000}, Key());
    layout.SetDiskTexts("Label\r\n", "Ship");
    CApiError error;
    ASSERT_TRUE(layout.NewDisk(error)) << error.m_sText;
    EXPECT_EQ(1, layout.GetDiskNumber());
    const std::string sDisk = Buffer() + "77/DISK001";
    EXPECT_EQ(std::string("\xFF\xFEL\0a\0b\0e\0l\0\r\0\n\0", 16), ReadFile(sDisk + "/disk.001"));
    EXPECT_EQ(std::string("\xFF\xFES\0h\0i\0p\0", 10), ReadFile(sDisk + "/ship.to"));
    // Both files charged: 1,048,576 - (100 + 1000) - (100 + 1000).
    EXPECT_EQ(1048576 - 2200, layout.GetRemaining());

    // Disk 1000 takes four digits.
    layout.SetDiskState(999, 0);
    ASSERT_TRUE(layout.NewDisk(error)) << error.m_sText;
    EXPECT_TRUE(std::filesystem::exists(Buffer() + "77/DISK1000/disk.1000"));
    EXPECT_EQ(Buffer() + "77/DISK1000/catalog", layout.CatalogDirectory(1000));
}

TEST_F(MediaDiskLayoutTest, CatalogSchemaEncipheredOnlyWithKey)
{
    for (const std::string& sKey : {Key(), std::string()}) {
        SCOPED_TRACE(sKey.empty() ? "no key" : "key");
        CMediaDiskLayout layout(Buffer(), sKey.empty() ? 2 : 1, MediaParameters{}, sKey);
        CApiError error;
        ASSERT_TRUE(layout.NewDisk(error)) << error.m_sText;
        ASSERT_TRUE(layout.EnsureCatalogDirectory(1, error)) << error.m_sText;
        const std::string sSchema = layout.CatalogDirectory(1) + "/schema.ini";
        const std::string sStored = ReadFile(sSchema);
        if (sKey.empty()) {
            EXPECT_EQ(MediaSchemaText(), sStored);
        } else {
            ASSERT_EQ(1320u + CQvEncFileStream::HEADER_SIZE, sStored.size());
            EXPECT_EQ(0, sStored.compare(0, 14, "OMBRIX OFFLINE"));
            CQvEncFileStream in(reinterpret_cast<const unsigned char*>(sKey.data()), 32);
            ASSERT_TRUE(in.Open(sSchema.c_str(), CQvBinaryFileStream::OPEN_READ, error)) << error.m_sText;
            std::string sPlain(2000, '\0');
            ASSERT_TRUE(in.Read(sPlain.data(), 2000, error));
            sPlain.resize(in.GetLastCount());
            EXPECT_EQ(MediaSchemaText(), sPlain);
        }
        // A second call leaves the schema as it is.
        ASSERT_EQ(0, ::truncate(sSchema.c_str(), 3));
        ASSERT_TRUE(layout.EnsureCatalogDirectory(1, error));
        EXPECT_EQ(3u, ReadFile(sSchema).size());
        // The label stays plain whatever the key.
        EXPECT_EQ(0, ReadFile(layout.DiskDirectory(1) + "/disk.001").compare(0, 2, "\xFF\xFE"));
    }
}

TEST_F(MediaDiskLayoutTest, MoveToCatalogSpansDisks)
{
    // Fresh disk: 1 MiB; fixed overhead 0, block 1 (cost = size).
    CMediaDiskLayout layout(Buffer(), 5, MediaParameters{1, 0, 0, 0, 1}, Key());
    CApiError error;
    ASSERT_TRUE(layout.NewDisk(error));
    const int64_t nAfterLabels = layout.GetRemaining();
    EXPECT_EQ(1048576 - 4, nAfterLabels);  // two empty texts: the marks only

    CSimpleErrorHolder holder;
    ASSERT_TRUE(layout.MoveToCatalog(MakeFile("a.tmp", 1000), "mediafil.txt", &holder));
    EXPECT_EQ(1, layout.GetDiskNumber());
    EXPECT_EQ(nAfterLabels - 1000, layout.GetRemaining());
    EXPECT_FALSE(std::filesystem::exists(Path("a.tmp")));
    EXPECT_EQ(1000u, ReadFile(layout.CatalogDirectory(1) + "/mediafil.txt").size());

    // Does not fit what is left: disk 2 is opened and disk 1 points at it.
    ASSERT_TRUE(layout.MoveToCatalog(MakeFile("b.tmp", 1048000), "mediapat.txt", &holder));
    EXPECT_EQ(2, layout.GetDiskNumber());
    EXPECT_EQ(std::string("\x02\0\0\0", 4), ReadFile(layout.CatalogDirectory(1) + "/continue.db"));
    EXPECT_TRUE(std::filesystem::exists(layout.CatalogDirectory(2) + "/schema.ini"));
    EXPECT_TRUE(std::filesystem::exists(layout.CatalogDirectory(2) + "/mediapat.txt"));
    EXPECT_FALSE(std::filesystem::exists(layout.CatalogDirectory(2) + "/continue.db"));
    EXPECT_TRUE(holder.m_Errors.empty());

    // Larger than an empty disk: it still goes onto the next disk, whose
    // remaining bytes fall below 0, and disk 2 points at disk 3.
    const std::string sHuge = MakeFile("c.tmp", 1048576);
    EXPECT_TRUE(layout.MoveToCatalog(sHuge, "mediamai.txt", &holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_EQ(3, layout.GetDiskNumber());
    EXPECT_FALSE(std::filesystem::exists(sHuge));
    EXPECT_EQ(1048576u, ReadFile(layout.CatalogDirectory(3) + "/mediamai.txt").size());
    EXPECT_EQ(std::string("\x03\0\0\0", 4), ReadFile(layout.CatalogDirectory(2) + "/continue.db"));
    EXPECT_EQ(1048576 - 4 - 1048576, layout.GetRemaining());

    // A missing source is reported with its path.
    holder.m_Errors.clear();
    EXPECT_FALSE(layout.MoveToCatalog(Path("missing.tmp"), "mediaas4.txt", &holder));
    ASSERT_EQ(1u, holder.m_Errors.size());
    EXPECT_NE(std::string::npos, holder.m_Errors[0].m_sText.find("missing.tmp"));
}

TEST_F(MediaDiskLayoutTest, UnlimitedMediumStaysOnOneDisk)
{
    CMediaDiskLayout layout(Buffer(), 6, MediaParameters{0, 0, 512, 0, 2048}, "");
    CApiError error;
    ASSERT_TRUE(layout.NewDisk(error));
    CSimpleErrorHolder holder;
    ASSERT_TRUE(layout.MoveToCatalog(MakeFile("a.tmp", 5000), "mediafil.txt", &holder));
    EXPECT_EQ(1, layout.GetDiskNumber());
    EXPECT_EQ(0, layout.GetRemaining());
    EXPECT_EQ(0x7FFFFFFF0000LL, layout.GetFreeSpace());
}

TEST_F(MediaDiskLayoutTest, ContinueFileHoldsLow32Bits)
{
    CMediaDiskLayout layout(Buffer(), 8, MediaParameters{}, Key());
    CApiError error;
    ASSERT_TRUE(layout.WriteContinueFile(1, 0x1234567890LL, error)) << error.m_sText;
    EXPECT_EQ(std::string("\x90\x78\x56\x34", 4), ReadFile(layout.CatalogDirectory(1) + "/continue.db"));
}

TEST_F(MediaDiskLayoutTest, RequestDirectoryRecreatedWithoutFollowingLinks)
{
    CMediaDiskLayout layout(Buffer(), 9, MediaParameters{}, "");
    CSimpleErrorHolder holder;
    ASSERT_TRUE(layout.CreateRequestDirectory(&holder));
    // Old content, and a link to a directory outside that must survive.
    const std::string sOutside = Path("outside");
    std::filesystem::create_directories(sOutside);
    std::ofstream(sOutside + "/keep") << "k";
    std::filesystem::create_directories(layout.DiskDirectory(1));
    std::ofstream(layout.SpillFilePath()) << "old";
    std::filesystem::create_directory_symlink(sOutside, layout.RequestDirectory() + "/link");

    ASSERT_TRUE(layout.CreateRequestDirectory(&holder));
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_TRUE(std::filesystem::is_directory(layout.RequestDirectory()));
    EXPECT_TRUE(std::filesystem::is_empty(layout.RequestDirectory()));
    EXPECT_EQ("k", ReadFile(sOutside + "/keep"));

    // A request path that cannot be made is reported.
    std::ofstream(Path("file")) << "x";
    CMediaDiskLayout blocked(Path("file") + "/", 1, MediaParameters{}, "");
    EXPECT_FALSE(blocked.CreateRequestDirectory(&holder));
    EXPECT_FALSE(holder.m_Errors.empty());
}

}  // namespace
