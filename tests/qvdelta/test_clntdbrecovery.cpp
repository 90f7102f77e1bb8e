// The client-database restorer: the client stream of a dump named by the
// client, the names it refuses, and the parts it reports cut short.
#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "qvdelta/clntdbrecovery.h"
#include "restorerfixture.h"

namespace clntdbrecovery_test {

class ClntDBRecovery : public RestorerTest {
protected:
    std::string DumpPath(const std::string& sName)
    {
        std::string s;
        m_PathManager.GetSetPath(s, Key().nAccountId, Key().nBoxId, Key().nSetId);
        return s + sName;
    }
};

TEST_F(ClntDBRecovery, GivesTheClientStreamWithoutTheName)
{
    for (bool bSigned : {true, false}) {
        SCOPED_TRACE(bSigned);
        StoredFileParts parts = Parts(80000, 200, bSigned);
        parts.sName = "stored-name-never-sent";
        Store(DumpPath("clientdb.dump"), parts.Stored());
        CClntDBRecovery restorer(&m_PathManager);
        restorer.SetFileName("clientdb.dump");
        // No resume: a skip count is not used.
        restorer.SetSkipBytes(50);
        CApiError error;
        ASSERT_TRUE(restorer.Open(Key(), 2, error, nullptr, 0)) << error.m_sText;
        Bytes out;
        ASSERT_TRUE(ReadToEnd(restorer, 5000, out, error)) << error.m_sText;
        EXPECT_EQ(out, ExpectedStream(2, parts));
        EXPECT_EQ(restorer.GetFileName(), "clientdb.dump");
    }
}

TEST_F(ClntDBRecovery, AcceptsTheClientStreamOnly)
{
    Store(DumpPath("db"), Parts(10, 0, false).Stored());
    CClntDBRecovery restorer(&m_PathManager);
    restorer.SetFileName("db");
    for (int nType : {0, 1, 3, 4, 5, 6, 7}) {
        CApiError error;
        EXPECT_FALSE(restorer.Open(Key(), nType, error, nullptr, 0)) << nType;
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_FILE_OUTPUT_TYPE")) << nType;
    }
}

// The name comes from a client: only a plain name in the set's directory.
TEST_F(ClntDBRecovery, RefusesNamesThatLeaveTheDirectory)
{
    // A file one level up that a crafted name could reach.
    Store(DumpPath("../secret"), Parts(10, 0, false).Stored());
    CClntDBRecovery restorer(&m_PathManager);
    for (const char* pszName : {"", ".", "..", "../secret", "a/b", "/etc/passwd", "tab\there", "new\nline", "del\x7f"}) {
        SCOPED_TRACE(pszName);
        restorer.SetFileName(pszName);
        CApiError error;
        EXPECT_FALSE(restorer.Open(Key(), 2, error, nullptr, 0));
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_INVALID_DUMP_FILE_NAME")) << error.m_sText;
    }
    restorer.SetFileName("missing.dump");
    CApiError error;
    EXPECT_FALSE(restorer.Open(Key(), 2, error, nullptr, 0));
    EXPECT_NE(error.m_sText.find(DumpPath("missing.dump")), std::string::npos) << error.m_sText;
}

// A name or ACL cut short is reported, never a stream of the wrong bytes:
// the name is passed by a seek, which must not run past the file's end.
TEST_F(ClntDBRecovery, TruncatedNameOrAclFails)
{
    const StoredFileParts parts = Parts(0, 100, false);
    const Bytes whole = parts.Stored();
    const size_t nNameEnd = 79 + 2 * parts.sName.size();
    struct Case {
        size_t nKeep;
        const char* pszKey;
    };
    const Case cases[] = {
        {nNameEnd - 1, "QVERR_SHORT_FILE_NAME_READ"},
        {80, "QVERR_SHORT_FILE_NAME_READ"},
        {nNameEnd, "QVERR_SHORT_ACL_READ"},
        {nNameEnd + 99, "QVERR_SHORT_ACL_READ"},
    };
    CClntDBRecovery restorer(&m_PathManager);
    restorer.SetFileName("cut.dump");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nKeep);
        Store(DumpPath("cut.dump"), Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.nKeep)));
        CApiError error;
        ASSERT_TRUE(restorer.Open(Key(), 2, error, nullptr, 0)) << error.m_sText;
        Bytes out;
        EXPECT_FALSE(ReadToEnd(restorer, 4096, out, error));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
    }
}

}  // namespace clntdbrecovery_test
