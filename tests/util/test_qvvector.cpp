// The paged temporary array against real temporary files: spilling at the
// page limits, the flat file image, reading back in any order, and the
// errors reported for bad indexes and damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "common/testlocale.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"
#include "util/files/qvvector.h"

namespace {

constexpr uint64_t kPage = 2048;
constexpr long kIndexRange = 105800;
constexpr long kShortRead = 105802;

// A value that differs from its neighbours for every element type.
template <typename T>
T ValueAt(uint64_t i)
{
    return static_cast<T>(i * 2654435761ULL + 7);
}

template <typename T>
void Append(CQvVector<T>& vec, uint64_t nCount)
{
    for (uint64_t i = vec.GetSize(), nEnd = vec.GetSize() + nCount; i < nEnd; ++i)
        vec.PushBack(ValueAt<T>(i));
}

bool Exists(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0;
}

// The call throws an ApiException* with the given number; returns its text.
std::string ExpectThrows(const std::function<void()>& call, long nNumber)
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (ApiException* pException) {
        std::unique_ptr<ApiException> owned(pException);
        EXPECT_EQ(pException->getErrorNumber(), nNumber);
        return pException->getErrorText() ? pException->getErrorText() : "";
    }
    return "";
}

// Points the server's temporary root at a fresh directory for each test.
class QvVectorTestBase : public ::testing::Test, protected CTestDir {
protected:
    QvVectorTestBase() : CTestDir("qvvector_test_"), m_sOldRoot(g_Configure.GetTempRoot()) {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        g_Configure.SetTempRoot(Dir());
    }
    void TearDown() override { g_Configure.SetTempRoot(m_sOldRoot); }

    std::string TempDir() const { return Dir() + "/Qv-System"; }

    std::string m_sOldRoot;
};

// ---- every instantiation -------------------------------------------------

template <typename T>
class QvVectorTypedTest : public QvVectorTestBase {};

using ElementTypes = ::testing::Types<char, int, unsigned int, long, long long>;
TYPED_TEST_SUITE(QvVectorTypedTest, ElementTypes);

// 112 pages stay in memory; one more page plus one element spills the 13
// least recently used pages (0..12) as a flat image of the array.
TYPED_TEST(QvVectorTypedTest, SpillsAtTheLimitsAsAFlatImage)
{
    using T = TypeParam;
    CQvVector<T> vec;
    Append(vec, kPage * 112);
    EXPECT_EQ(vec.GetPagesInMemory(), 112u);
    EXPECT_FALSE(vec.HasTempFile());
    EXPECT_TRUE(vec.GetTempPath().empty());

    Append(vec, kPage + 1);
    ASSERT_TRUE(vec.HasTempFile());
    EXPECT_EQ(vec.GetPagesInMemory(), 101u);
    const std::string sPath = vec.GetTempPath();
    EXPECT_EQ(sPath.rfind(this->TempDir() + "/", 0), 0u) << sPath;

    struct stat st;
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<T> expected(kPage * 13);
    for (uint64_t i = 0; i < expected.size(); ++i)
        expected[i] = ValueAt<T>(i);
    const std::string sImage = ReadFile(sPath);
    ASSERT_EQ(sImage.size(), expected.size() * sizeof(T));
    EXPECT_EQ(std::memcmp(sImage.data(), expected.data(), sImage.size()), 0);
}

// Appends, then random overwrites and reads across spilled pages, compared
// with std::vector.
TYPED_TEST(QvVectorTypedTest, MatchesStdVectorUnderRandomAccess)
{
    using T = TypeParam;
    std::mt19937_64 rng(20240611);
    CQvVector<T> vec;
    std::vector<T> model;
    const uint64_t nCount = kPage * 140 + 77;
    for (uint64_t i = 0; i < nCount; ++i) {
        const T value = static_cast<T>(rng());
        vec.PushBack(value);
        model.push_back(value);
    }
    ASSERT_TRUE(vec.HasTempFile());

    std::uniform_int_distribution<uint64_t> index(0, nCount - 1);
    for (int n = 0; n < 30000; ++n) {
        const uint64_t i = index(rng);
        if (rng() % 3 == 0) {
            const T value = static_cast<T>(rng());
            vec.SetAt(i, value);
            model[i] = value;
        } else {
            ASSERT_EQ(vec[i], model[i]) << "index " << i;
        }
        ASSERT_LE(vec.GetPagesInMemory(), 113u);
    }
    // Appending after the random phase continues the last (partial) page.
    for (int n = 0; n < 5000; ++n) {
        const T value = static_cast<T>(rng());
        vec.PushBack(value);
        model.push_back(value);
    }
    ASSERT_EQ(vec.GetSize(), model.size());
    for (uint64_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(vec.GetAt(i), model[i]) << "index " << i;
}

// ---- 8-byte elements in bulk ------------------------------------------------

using QvVectorTest = QvVectorTestBase;

TEST_F(QvVectorTest, TenMillionElementsForwardAndReverse)
{
    constexpr uint64_t kCount = 10'000'000;
    CQvVector<long long> vec;
    Append(vec, kCount);
    ASSERT_EQ(vec.GetSize(), kCount);
    EXPECT_LE(vec.GetPagesInMemory(), 113u);

    CApiError err;
    long long value = 0;
    for (uint64_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(vec.GetAt(i, value, err)) << i << ": " << err.m_sText;
        ASSERT_EQ(value, ValueAt<long long>(i)) << i;
    }
    for (uint64_t i = kCount; i-- > 0;) {
        ASSERT_TRUE(vec.GetAt(i, value, err)) << i << ": " << err.m_sText;
        ASSERT_EQ(value, ValueAt<long long>(i)) << i;
    }
    EXPECT_LE(vec.GetPagesInMemory(), 113u);
}

// A page loaded back and evicted again unchanged is read from the file as it
// was; a page changed after loading is written back on its next eviction.
TEST_F(QvVectorTest, CleanAndDirtyPagesSpillAgain)
{
    CQvVector<int> vec;
    Append(vec, kPage * 120);
    ASSERT_TRUE(vec.HasTempFile());
    // Load pages 0 and 1 back (both clean), change one element of page 1.
    EXPECT_EQ(vec[5], ValueAt<int>(5));
    vec.SetAt(kPage + 3, -42);
    // Touch 113 other pages so that pages 0 and 1 are evicted again.
    for (uint64_t p = 2; p < 116; ++p)
        EXPECT_EQ(vec[p * kPage], ValueAt<int>(p * kPage));

    const std::string sImage = ReadFile(vec.GetTempPath());
    ASSERT_GE(sImage.size(), 2 * kPage * sizeof(int));
    int nStored = 0;
    std::memcpy(&nStored, sImage.data() + (kPage + 3) * sizeof(int), sizeof(int));
    EXPECT_EQ(nStored, -42);

    for (uint64_t i = 0; i < 2 * kPage; ++i)
        ASSERT_EQ(vec[i], i == kPage + 3 ? -42 : ValueAt<int>(i)) << i;
}

TEST_F(QvVectorTest, ClearDeletesTheFileAndTheNextSpillMakesANewOne)
{
    std::string sFirst;
    {
        CQvVector<long> vec;
        Append(vec, kPage * 114);
        sFirst = vec.GetTempPath();
        ASSERT_TRUE(Exists(sFirst));

        vec.Clear();
        EXPECT_FALSE(Exists(sFirst));
        EXPECT_FALSE(vec.HasTempFile());
        EXPECT_TRUE(vec.GetTempPath().empty());
        EXPECT_EQ(vec.GetSize(), 0u);
        EXPECT_EQ(vec.GetPagesInMemory(), 0u);
        CApiError err;
        long value = 0;
        EXPECT_FALSE(vec.GetAt(0, value, err));

        // The old data is gone: new appends spill into a new file.
        Append(vec, kPage * 114);
        ASSERT_TRUE(vec.HasTempFile());
        sFirst = vec.GetTempPath();
        EXPECT_TRUE(Exists(sFirst));
        for (uint64_t i = 0; i < vec.GetSize(); i += 997)
            ASSERT_EQ(vec[i], ValueAt<long>(i)) << i;
    }
    // The destructor deletes the file too.
    EXPECT_FALSE(Exists(sFirst));
}

// Without a usable temporary directory every page stays in memory; once the
// directory works again the next page start spills as usual.
TEST_F(QvVectorTest, UnusableTempDirKeepsEveryPage)
{
    const std::string sBlocker = Path("not-a-directory");
    std::ofstream(sBlocker) << "x";
    g_Configure.SetTempRoot(sBlocker);

    CQvVector<unsigned int> vec;
    Append(vec, kPage * 130);
    EXPECT_FALSE(vec.HasTempFile());
    EXPECT_EQ(vec.GetPagesInMemory(), 130u);
    for (uint64_t i = 0; i < vec.GetSize(); ++i)
        ASSERT_EQ(vec[i], ValueAt<unsigned int>(i)) << i;

    g_Configure.SetTempRoot(Dir());
    Append(vec, 1);
    EXPECT_TRUE(vec.HasTempFile());
    EXPECT_EQ(vec.GetPagesInMemory(), 101u);
    for (uint64_t i = 0; i < vec.GetSize(); ++i)
        ASSERT_EQ(vec[i], ValueAt<unsigned int>(i)) << i;
}

// ---- errors ------------------------------------------------------------------

TEST_F(QvVectorTest, IndexAtOrBeyondSizeIsRefused)
{
    CQvVector<char> vec;
    CApiError err;
    char c = 'x';
    EXPECT_FALSE(vec.GetAt(0, c, err));
    EXPECT_EQ(err.m_nNumber, kIndexRange);

    Append(vec, 10);
    for (uint64_t nIndex : {uint64_t{10}, uint64_t{kPage}, ~uint64_t{0}}) {
        err.Clear();
        EXPECT_FALSE(vec.GetAt(nIndex, c, err)) << nIndex;
        EXPECT_EQ(err.m_nNumber, kIndexRange);
        err.Clear();
        EXPECT_FALSE(vec.SetAt(nIndex, 'y', err)) << nIndex;
        EXPECT_EQ(err.m_nNumber, kIndexRange);
    }
    EXPECT_EQ(vec.GetSize(), 10u);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(err.m_sText, "Element 18446744073709551615 is beyond the end of the temporary array (10 elements)");

    const std::string sText = ExpectThrows([&] { (void)vec[10]; }, kIndexRange);
    EXPECT_EQ(sText, "Element 10 is beyond the end of the temporary array (10 elements)");
    ExpectThrows([&] { vec.SetAt(11, 'z'); }, kIndexRange);
    {
        CTestLocale german(CTestLocale::German);
        const std::string sGerman = ExpectThrows([&] { (void)vec.GetAt(12); }, kIndexRange);
        EXPECT_EQ(sGerman, "Element 12 liegt hinter dem Ende des temporären Feldes (10 Elemente)");
    }
}

// A spill file cut short (damaged): pages beyond the cut, and the page cut in
// half, are reported and never read as 0; intact pages still load.
TEST_F(QvVectorTest, DamagedSpillFileIsReported)
{
    CQvVector<long long> vec;
    Append(vec, kPage * 120 + 5);
    ASSERT_TRUE(vec.HasTempFile());
    const std::string sPath = vec.GetTempPath();
    const uint64_t nPageBytes = kPage * sizeof(long long);
    ASSERT_EQ(truncate(sPath.c_str(), static_cast<off_t>(5 * nPageBytes + nPageBytes / 2)), 0);

    CApiError err;
    long long value = 7;
    for (uint64_t nPage : {5u, 7u}) {
        err.Clear();
        EXPECT_FALSE(vec.GetAt(nPage * kPage + 1, value, err)) << nPage;
        EXPECT_EQ(err.m_nNumber, kShortRead);
        EXPECT_NE(err.m_sText.find(sPath), std::string::npos) << err.m_sText;
        err.Clear();
        EXPECT_FALSE(vec.SetAt(nPage * kPage + 1, 1, err));
        EXPECT_EQ(err.m_nNumber, kShortRead);
    }
    EXPECT_EQ(value, 7);
    EXPECT_EQ(err.m_sText.find("Page 7 of the temporary array is incomplete in " + sPath + ": 0 of 16384 bytes read"),
              0u)
        << err.m_sText;
    ExpectThrows([&] { (void)vec[6 * kPage]; }, kShortRead);
    ExpectThrows([&] { vec.SetAt(6 * kPage, 1); }, kShortRead);

    // Intact pages and pages in memory still work.
    EXPECT_EQ(vec[4 * kPage + 9], ValueAt<long long>(4 * kPage + 9));
    EXPECT_EQ(vec[119 * kPage], ValueAt<long long>(119 * kPage));
}

// Appending to a last page that was spilled and cannot be loaded back fails
// without changing the size.
TEST_F(QvVectorTest, PushBackOntoALostPageFails)
{
    CQvVector<int> vec;
    Append(vec, kPage * 120 + 5);
    // Touch the other pages until the last one (120) was written to the file,
    // which makes the file 121 pages long.
    struct stat st {};
    for (uint64_t n = 0; n < 10 * 120; ++n) {
        (void)vec[(n % 120) * kPage];
        ASSERT_EQ(stat(vec.GetTempPath().c_str(), &st), 0);
        if (static_cast<uint64_t>(st.st_size) == 121 * kPage * sizeof(int))
            break;
    }
    ASSERT_EQ(static_cast<uint64_t>(st.st_size), 121 * kPage * sizeof(int));
    ASSERT_EQ(truncate(vec.GetTempPath().c_str(), 0), 0);

    CApiError err;
    EXPECT_FALSE(vec.PushBack(1, err));
    EXPECT_EQ(err.m_nNumber, kShortRead);
    EXPECT_EQ(vec.GetSize(), kPage * 120 + 5);
    ExpectThrows([&] { vec.PushBack(2); }, kShortRead);
    EXPECT_EQ(vec.GetSize(), kPage * 120 + 5);
}

// A page size the owner set while the array was empty: pages of that many
// elements spill at the same page limits, the file is a flat image of the
// small pages, and every element reads back.  The size is refused once the
// array holds anything, and out of range.
TEST_F(QvVectorTest, OwnerSetPageSizeWhileEmpty)
{
    CQvVector<long> vec;
    EXPECT_EQ(vec.GetPageSize(), kPage);
    EXPECT_FALSE(vec.SetPageSize(0));
    EXPECT_FALSE(vec.SetPageSize(kPage + 1));
    // Narrow elements may have pages of up to 16 KiB.
    CQvVector<uint8_t> bytes;
    EXPECT_TRUE(bytes.SetPageSize(16384));
    EXPECT_FALSE(bytes.SetPageSize(16385));
    CQvVector<int32_t> words;
    EXPECT_TRUE(words.SetPageSize(4096));
    EXPECT_FALSE(words.SetPageSize(4097));
    ASSERT_TRUE(vec.SetPageSize(kPage));
    ASSERT_TRUE(vec.SetPageSize(3));
    EXPECT_EQ(vec.GetPageSize(), 3u);

    const uint64_t nCount = 3 * 113 + 1;  // one element beyond 113 pages
    Append(vec, nCount);
    EXPECT_EQ(vec.GetPagesInMemory(), 101u);
    ASSERT_TRUE(vec.HasTempFile());
    const std::string sImage = ReadFile(vec.GetTempPath());
    ASSERT_EQ(sImage.size(), 13 * 3 * sizeof(long));
    for (uint64_t i = 0; i < 13 * 3; ++i) {
        long nValue = 0;
        std::memcpy(&nValue, sImage.data() + i * sizeof(long), sizeof(long));
        EXPECT_EQ(nValue, ValueAt<long>(i)) << i;
    }
    for (uint64_t i = nCount; i-- > 0;)
        ASSERT_EQ(vec.GetAt(i), ValueAt<long>(i)) << i;

    EXPECT_FALSE(vec.SetPageSize(5));
    EXPECT_EQ(vec.GetPageSize(), 3u);

    // Clear empties the array and keeps the page size; a new one may be set.
    vec.Clear();
    EXPECT_EQ(vec.GetPageSize(), 3u);
    ASSERT_TRUE(vec.SetPageSize(7));
    Append(vec, 7 * 120);
    for (uint64_t i = 0; i < 7 * 120; ++i)
        ASSERT_EQ(vec.GetAt(i), ValueAt<long>(i)) << i;
}

}  // namespace
