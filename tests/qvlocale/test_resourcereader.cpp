// The resource reader: installing a package, the bundle pool, activity names.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/resbund.h>
#include <unicode/utypes.h>

#include "fixturepackage.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"

namespace {

class ResourceReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CApiError err;
        ASSERT_TRUE(m_Reader.Init(qvlocale_fixture_dat, kFixturePackage, err)) << err.m_sText;
    }
    // setLocale of any reader changes ICU's default locale: put back the one
    // the shared reader uses.
    void TearDown() override { g_ResourceReader.setLocale(g_ResourceReader.getLocale()); }

    std::string LocaleOf(icu::ResourceBundle* pBundle) { return pBundle->getLocale().getName(); }

    // Two bundles from the reader, taken one after the other.
    void GetTwoBundles(icu::ResourceBundle*& pFirst, icu::ResourceBundle*& pSecond)
    {
        CApiError err;
        ASSERT_TRUE(m_Reader.getBundle(pFirst, err));
        ASSERT_TRUE(m_Reader.getBundle(pSecond, err));
    }
    void FreeTwoBundles(icu::ResourceBundle* pFirst, icu::ResourceBundle* pSecond)
    {
        m_Reader.freeBundle(pFirst);
        m_Reader.freeBundle(pSecond);
    }

    CResourceReader m_Reader;
};

} // namespace

TEST_F(ResourceReaderTest, InitFailuresFillTheErrorRecord)
{
    struct Case {
        const void* pData;
        const char* pszName;
        UErrorCode nExpected;
    };
    // A zero-filled block is no ICU common data.
    alignas(16) static const char zeros[256] = {};
    const Case cases[] = {
        // The items of the fixture are named "qvlocale_fixture/...": no bundle
        // under this name.
        {qvlocale_fixture_dat, "qvlocale_misnamed", U_MISSING_RESOURCE_ERROR},
        {nullptr, "qvlocale_no_data", U_ILLEGAL_ARGUMENT_ERROR},
        {zeros, "qvlocale_zeros", U_INVALID_FORMAT_ERROR},
        {qvlocale_fixture_dat, nullptr, U_ILLEGAL_ARGUMENT_ERROR},
    };
    for (const Case& c : cases) {
        CResourceReader reader;
        CApiError err;
        EXPECT_FALSE(reader.Init(c.pData, c.pszName, err)) << (c.pszName ? c.pszName : "(null)");
        EXPECT_EQ(err.m_nType, 0x301);
        EXPECT_EQ(err.m_nNumber, static_cast<int64_t>(c.nExpected));
        EXPECT_EQ(err.m_sText, u_errorName(c.nExpected));
    }
}

TEST_F(ResourceReaderTest, InitTwiceWithTheSamePackageSucceeds)
{
    CResourceReader second;
    CApiError err;
    EXPECT_TRUE(second.Init(qvlocale_fixture_dat, kFixturePackage, err)) << err.m_sText;
    EXPECT_EQ(err.m_nNumber, 0);
}

TEST_F(ResourceReaderTest, SetLocaleAlsoSetsIcuDefault)
{
    m_Reader.setLocale(icu::Locale::getGerman());
    EXPECT_EQ(m_Reader.getLocale(), icu::Locale::getGerman());
    EXPECT_EQ(icu::Locale::getDefault(), icu::Locale::getGerman());
}

TEST_F(ResourceReaderTest, BundlesOfALocaleWithItsOwnDataArePooledInOrder)
{
    m_Reader.setLocale(icu::Locale::getGerman());
    icu::ResourceBundle* p1 = nullptr;
    icu::ResourceBundle* p2 = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetTwoBundles(p1, p2));
    ASSERT_NE(p1, p2);
    EXPECT_EQ(LocaleOf(p1), "de");
    FreeTwoBundles(p1, p2);

    // First in, first out.
    icu::ResourceBundle* p3 = nullptr;
    icu::ResourceBundle* p4 = nullptr;
    ASSERT_NO_FATAL_FAILURE(GetTwoBundles(p3, p4));
    EXPECT_EQ(p3, p1);
    EXPECT_EQ(p4, p2);
    FreeTwoBundles(p3, p4);
}

TEST_F(ResourceReaderTest, BundlesThatFellBackToAnotherLocaleAreNotPooled)
{
    // English has no bundle of its own (root), Chinese as zh_CN finds "zh".
    for (const icu::Locale& locale : {icu::Locale::getEnglish(), icu::Locale::getSimplifiedChinese()}) {
        m_Reader.setLocale(locale);
        icu::ResourceBundle* p1 = nullptr;
        icu::ResourceBundle* p2 = nullptr;
        ASSERT_NO_FATAL_FAILURE(GetTwoBundles(p1, p2));
        EXPECT_NE(LocaleOf(p1), locale.getName());
        FreeTwoBundles(p1, p2);
        icu::ResourceBundle* p3 = nullptr;
        icu::ResourceBundle* p4 = nullptr;
        ASSERT_NO_FATAL_FAILURE(GetTwoBundles(p3, p4));
        // A pool would hand p1 and p2 out again in this order; new bundles
        // may reuse the freed memory, but then in the other order (or not at
        // all under the address sanitizer).
        EXPECT_FALSE(p3 == p1 && p4 == p2) << locale.getName();
        FreeTwoBundles(p3, p4);
    }
}

TEST_F(ResourceReaderTest, BundleReturnedAfterALocaleChangeIsNotPooled)
{
    m_Reader.setLocale(icu::Locale::getGerman());
    icu::ResourceBundle* pGerman = nullptr;
    CApiError err;
    ASSERT_TRUE(m_Reader.getBundle(pGerman, err));
    m_Reader.setLocale(icu::Locale("zh"));
    m_Reader.freeBundle(pGerman);

    icu::ResourceBundle* pNext = nullptr;
    ASSERT_TRUE(m_Reader.getBundle(pNext, err));
    EXPECT_EQ(LocaleOf(pNext), "zh");
    m_Reader.freeBundle(pNext);
    // The Chinese bundle was pooled: the same object comes back.
    icu::ResourceBundle* pAgain = nullptr;
    ASSERT_TRUE(m_Reader.getBundle(pAgain, err));
    EXPECT_EQ(pAgain, pNext);
    m_Reader.freeBundle(pAgain);
}

TEST_F(ResourceReaderTest, ActivityNames)
{
    struct Case {
        icu::Locale locale;
        const char* pszKey;
        std::string sExpected;
    };
    const Case cases[] = {
        {icu::Locale::getEnglish(), "BACKUP", "Backup"},
        {icu::Locale::getGerman(), "BACKUP", "Sicherung"},
        {icu::Locale::getGerman(), "RESTORE", "Wiederherstellung"},
        // No table of its own: root's names.
        {icu::Locale::getSimplifiedChinese(), "BACKUP", "Backup"},
        {icu::Locale::getEnglish(), "NO_SUCH_ACTIVITY", "NO_SUCH_ACTIVITY"},
        {icu::Locale::getGerman(), "", ""},
    };
    for (const Case& c : cases) {
        m_Reader.setLocale(c.locale);
        EXPECT_EQ(m_Reader.getActivityName(c.pszKey), c.sExpected) << c.locale.getName() << " " << c.pszKey;
    }
}

TEST_F(ResourceReaderTest, ActivityNameWithoutPackageIsTheKey)
{
    CResourceReader reader;  // never initialised
    reader.setLocale(icu::Locale::getEnglish());
    EXPECT_EQ(reader.getActivityName("BACKUP"), "BACKUP");
}

TEST_F(ResourceReaderTest, ConcurrentLookups)
{
    m_Reader.setLocale(icu::Locale::getGerman());
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, &good, t] {
            for (int i = 0; i < 300; ++i) {
                if (m_Reader.getActivityName("BACKUP") != "Sicherung")
                    return;
            }
            good[t] = 1;
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(good[t], 1);
}
