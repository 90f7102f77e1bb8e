// The update of one directory's description through the directory store:
// an existing description is read, a new directory starts empty, and a
// description that exists but cannot be read is an error, never replaced.
#include <gtest/gtest.h>

#include <fstream>

#include "dirstorefixture.h"
#include "common/filetree.h"

namespace dirstoreentrytest {

using namespace dirstoretest;

class DirStoreEntry : public DirStoreTest {};

TEST_F(DirStoreEntry, AddEntryReadsStartsEmptyOrRefusesAnUnreadableDescription)
{
    CDirStore store(kAccount, kBox, kSet, &m_PathManager);
    CApiError err;
    ASSERT_TRUE(store.Open(err, CDirStore::MODE_READ_WRITE)) << err.m_sText;
    const CDirDesc stored = Desc(160, 's');
    SaveDescFile(1, 3, stored);

    CDirDesc desc(m_PathManager.GetExtendFS());
    std::string sPath;
    ASSERT_TRUE(store.AddEntry(1, 3, desc, sPath, err)) << err.m_sText;
    EXPECT_EQ(Body(desc), Body(stored));
    EXPECT_EQ(sPath, Dir(1, 3));

    // A new directory: empty fields, saved once filled.
    Dir(1, 4);
    desc = stored;
    ASSERT_TRUE(store.AddEntry(1, 4, desc, sPath, err)) << err.m_sText;
    EXPECT_EQ(Body(desc), Body(CDirDesc(m_PathManager.GetExtendFS())));
    desc.text1 = "Inbox";
    desc.syncTime = 4242;
    ASSERT_TRUE(store.Save(1, 4, desc, err)) << err.m_sText;
    EXPECT_EQ(Get(store, 1, 4), Body(desc));
    EXPECT_EQ(DescFileBody(1, 4), Body(desc));

    // A description file that is there but damaged is not taken for a new
    // directory's.
    Dir(1, 5);
    std::ofstream(DescFile(1, 5), std::ios::binary) << std::string(200, 'x');
    EXPECT_FALSE(store.AddEntry(1, 5, desc, sPath, err));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_EQ(ReadFileText(DescFile(1, 5)), std::string(200, 'x'));
}

}  // namespace dirstoreentrytest
