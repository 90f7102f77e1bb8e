// The media order a writer run reads and the state and result it writes,
// against the test PostgreSQL (rows in shadow tables of the case).
#include <gtest/gtest.h>

#include <filesystem>

#include "activity/media/mediacatalog.h"
#include "activity/media/mediaorderactivities.h"
#include "activity/media/mediarequest.h"
#include "activity/media/mediasetdesc.h"
#include "extendfs/dirdesc.h"
#include "inc/setdesc.h"
#include "common/tempdir.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"

namespace {

// Checks a media order from its texts to the writer's early exits. The plain cases need no
// database: they cover label and ship-to text, worker count and price. The first fixture puts
// order 501 and its media kind into shadow tables, and the derived one adds a temporary directory
// and points the order's buffer into it. Rows are inserted anew in each SetUp, so a case may
// change or drop them. The writer cases call Run on the test's own thread and then read the
// outcome from the order's state and the buffer tree.
TEST(MediaRequestTextTest, LabelText)
{
    MediaRequest request;
    request.nRequestId = 42;
    request.nAccountId = 7;
    request.nClientId = 9;
    request.sAccountNumber = "A-7";
    request.sClientNumber = "C-9";
    request.sSetName = "Daily";
    request.sReceivedTime = "2026-12-31 10:00:00";
    // The whole label is compared, so a change to one space or CR LF in it fails here.
    EXPECT_EQ("42  --->DISC/Tape Request ID kept in Qv-System\r\n\r\n"
              "Account ID = 7, Qv-Client ID = 9\r\n"
              "Account Number = A-7, Qv-Client Number = C-9\r\n\r\n"
              "This Disc/Tape is part of OMBRIX\r\n\r\n"
              "Backup Set Name is 'Daily'\r\n"
              "Your Disc/Tape's request time is: 2026-12-31 10:00:00\r\n"
              "Please keep this Disc/Tape in a safe place.\r\n",
              MediaLabelText(request));
    // A set name with a '%' is printed as it is, never read as a format.
    request.sSetName = "100%s";
    EXPECT_NE(std::string::npos, MediaLabelText(request).find("'100%s'"));

    request.sPerson = "Pat";
    request.sMailing = "1 Road";
    request.sTelephone = "555";
    const std::string sShipTo = MediaShipToText(request);
    EXPECT_NE(std::string::npos, sShipTo.find("Pat"));
    EXPECT_LT(sShipTo.find("Pat"), sShipTo.find("1 Road"));
    EXPECT_LT(sShipTo.find("1 Road"), sShipTo.find("555"));
}

TEST(MediaRequestTextTest, WorkerCountAndPrice)
{
    // A capacity above 0 gives one worker whatever was asked for, as {700, 8, 1} shows. With a
    // capacity of 0 or less the requested number holds from 1 to 100, and anything outside that
    // range becomes 3: 100 stays 100, while 101, 0 and -4 all give 3.
    struct {
        int64_t nCapacity;
        int64_t nRequested;
        int32_t nWorkers;
    } const cases[] = {{0, 0, 3}, {0, 1, 1}, {0, 100, 100}, {0, 101, 3}, {0, -4, 3}, {-1, 7, 7},
                       {700, 0, 1}, {700, 8, 1}, {1, 100, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.nWorkers, MediaWorkerCount(MediaParameters{c.nCapacity, 0, 0, 0, 1}, c.nRequested))
            << c.nCapacity << " " << c.nRequested;
    MediaRequest request;
    request.dFixedPrice = 5.5;
    request.dUnitPrice = 2.25;
    // The fixed price is charged once per order and the unit price per disk: 5.5 + 2.25 = 7.75 for
    // one disk, 5.5 + 6.75 = 12.25 for three.
    EXPECT_DOUBLE_EQ(5.5 + 2.25, MediaPrice(request, 1));
    EXPECT_DOUBLE_EQ(5.5 + 3 * 2.25, MediaPrice(request, 3));
}

// Gives each case order 501 and the 'DVD' row its media column refers to. The price, capacity and
// overheads come from cdspecs, the rest from cdrequests.
class MediaRequestPgTest : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before any statement is run.
        if (IsSkipped() || HasFatalFailure())
            return;
        ShadowTable("cdrequests");
        ShadowTable("cdspecs");
        Exec("INSERT INTO cdspecs (media, capacity, guardsize, filefixedoh, filevaroh, blocksize, unitprice, "
             "fixedprice) VALUES ('DVD', 4480, 20, 512, 16, 2048, 12.5, 30)");
        Exec("INSERT INTO cdrequests (id, accountid, boxid, setid, accountnum, qvboxnumber, bsetname, media, "
             "mailing, telephone, person, receivedtime, options, buf_dir, state) VALUES (501, 11, 12, 3, "
             "'ACC11', 'BOX12', 'Mail set', 'DVD', 'Main St 1', '0123', 'Jo', '2026-12-30', 6, '/media/buf/', 2)");
    }
};

TEST_F(MediaRequestPgTest, LoadsTheRequestWithItsMediaKind)
{
    MediaRequest request;
    bool bFound = false;
    CApiError error;
    ASSERT_TRUE(LoadMediaRequest(501, request, bFound, error)) << error.m_sText;
    ASSERT_TRUE(bFound);
    EXPECT_EQ(501, request.nRequestId);
    EXPECT_EQ(11, request.nAccountId);
    EXPECT_EQ(12, request.nClientId);
    EXPECT_EQ(3, request.nSetNumber);
    EXPECT_EQ("ACC11", request.sAccountNumber);
    EXPECT_EQ("BOX12", request.sClientNumber);
    EXPECT_EQ("Mail set", request.sSetName);
    EXPECT_EQ("Main St 1", request.sMailing);
    EXPECT_EQ("0123", request.sTelephone);
    EXPECT_EQ("Jo", request.sPerson);
    EXPECT_EQ("2026-12-30", request.sReceivedTime);
    EXPECT_EQ(6, request.nOptions);
    EXPECT_EQ("/media/buf/", request.sBufferDir);
    EXPECT_EQ(4480, request.media.nCapacityMiB);
    EXPECT_EQ(20, request.media.nGuardMiB);
    EXPECT_EQ(512, request.media.nFileFixedOverhead);
    EXPECT_EQ(16, request.media.nFileVariableOverhead);
    EXPECT_EQ(2048, request.media.nBlockSize);
    EXPECT_DOUBLE_EQ(30, request.dFixedPrice);
    EXPECT_DOUBLE_EQ(12.5, request.dUnitPrice);

    // A missing row, or one whose media kind is gone, leaves everything empty.
    Exec("INSERT INTO cdrequests (id, accountid, media) VALUES (502, 11, 'gone')");
    // The request still holds order 501 and bFound is still true, so these checks show that a load
    // clears old values. Not finding the order is no error: the call returns true with bFound
    // false and keeps only the id asked for. Row 502 has account 11, yet the account reads 0,
    // because without its media kind no part of the row is handed over.
    for (int64_t nId : {int64_t{999}, int64_t{502}}) {
        ASSERT_TRUE(LoadMediaRequest(nId, request, bFound, error));
        EXPECT_FALSE(bFound);
        EXPECT_EQ(nId, request.nRequestId);
        EXPECT_EQ(0, request.nAccountId);
        EXPECT_TRUE(request.sBufferDir.empty());
    }
}

TEST_F(MediaRequestPgTest, WritesStateAndResult)
{
    MediaRequest request;
    bool bFound = false;
    CApiError error;
    // The result is written from a loaded request because the price is worked out from the fixed
    // and unit price it carries.
    ASSERT_TRUE(LoadMediaRequest(501, request, bFound, error));
    ASSERT_TRUE(UpdateMediaRequestState(501, 3, error)) << error.m_sText;
    EXPECT_EQ("3\n", Rows("SELECT state FROM cdrequests WHERE id = 501", 1));

    // 90 seconds are 1.5 minutes; 3 disks cost 30 + 3 x 12.5.
    ASSERT_TRUE(UpdateMediaRequestResult(request, 1000, 1090, 3, 17, 123456789012.0, error)) << error.m_sText;
    EXPECT_EQ("1.5|3|67.5|17|123456789012\n",
              Rows("SELECT writing_time_in_min, disknums, price, numfiles, fbytes FROM cdrequests WHERE id = 501",
                   5));

    // A failing statement gives the database error.
    Exec("DROP TABLE pg_temp.cdrequests");
    // The replacement has no state column, which makes the UPDATE fail. It also has to exist: with
    // the shadow table dropped, the bare name would otherwise resolve to a permanent cdrequests
    // table.
    Exec("CREATE TEMP TABLE cdrequests (id bigint)");
    CApiError failed;
    EXPECT_FALSE(UpdateMediaRequestState(501, 4, failed));
    EXPECT_EQ(0x304, failed.m_nType);
    EXPECT_NE(0, failed.m_nNumber);
}

// Adds a directory of the case's own to the order's rows, so a writer run lays out its disks there
// and not under the /media/buf/ of the inserted row.
class MediaWriterPgTest : public MediaRequestPgTest, protected CTestDir {
protected:
    MediaWriterPgTest() : CTestDir("qvmediawriter_") {}
    void SetUp() override
    {
        MediaRequestPgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(IsCreated());
        // Must follow the parent's SetUp, which inserts row 501. The writer puts an order's tree
        // in a subdirectory named by its id, here buf/501.
        Exec("UPDATE cdrequests SET buf_dir = '" + Dir() + "/buf/' WHERE id = 501");
    }
};

TEST_F(MediaWriterPgTest, AnOrderWithoutAStoredSetStopsBeforeTouchingItsBuffer)
{
    // Left over from an earlier run: a run that cannot read the set's
    // description removes nothing.
    std::filesystem::create_directories(Dir() + "/buf/501/DISK009");
    // The start flags are 0, so this is a fresh run and not a resume. No set is stored for the
    // order, which ends the run in state 6.
    CCDWriterActivity writer(501, 0, 0, 0, 0, nullptr, 0);
    writer.Run();
    EXPECT_EQ("6\n", Rows("SELECT state FROM cdrequests WHERE id = 501", 1));
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/buf/501/DISK009"));
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/buf/501/meta.db"));
}

TEST_F(MediaWriterPgTest, SetDescriptionCarriesTheCookiesEncipheredWithTheKey)
{
    ShadowTable("customer");
    ShadowTable("qvbox");
    // The cookies are looked up by the order's account 11 and client 12. The two byte ranges do
    // not overlap, so swapped cookies would be noticed.
    Exec("INSERT INTO customer (account_id, enc_cookie) VALUES (11, decode('000102030405060708090a0b0c0d0e0f', 'hex'))");
    Exec("INSERT INTO qvbox (box_id, enc_cookie) VALUES (12, decode('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff', 'hex'))");
    MediaRequest request;
    bool bFound = false;
    CApiError error;
    ASSERT_TRUE(LoadMediaRequest(501, request, bFound, error));
    CDirDesc dir(nullptr);
    dir.text1 = "Mail set";
    const std::string sKey(32, 'Q');
    CMediaDiskLayout layout(request.sBufferDir, 501, MediaParameters{}, sKey);
    ASSERT_TRUE(layout.NewDisk(error));
    ASSERT_TRUE(layout.NewDisk(error));  // disk 2: DISK001 gets a copy
    // The 3 and the key given here must be given again to Load below. The set number 3 expected
    // there is a separate value, from the order's setid column.
    ASSERT_TRUE(WriteMediaSetDescription(dir, request, 8, 3, sKey, layout, error)) << error.m_sText;
    const uint8_t customer[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t client[16];
    for (int n = 0; n < 16; ++n)
        client[n] = static_cast<uint8_t>(0xF0 + n);
    // Both disks must hold the description, and each copy is loaded with the key on its own.
    for (int64_t nDisk : {int64_t{1}, int64_t{2}}) {
        CQvSetDesc back;
        ASSERT_TRUE(back.Load(layout.CatalogDirectory(nDisk).c_str(), error, 3,
                              reinterpret_cast<const uint8_t*>(sKey.data()), 32))
            << error.m_sText;
        EXPECT_TRUE(back.HasCookies(client, customer));
        EXPECT_EQ(3, back.SetId);
        EXPECT_EQ("Mail set", back.Text1);
        // Not readable as a clear description.
        CQvSetDesc clear;
        CApiError clearError;
        // Loading with kind 0 and no key has to fail, which shows that the copy on the disk is
        // really enciphered.
        EXPECT_FALSE(clear.Load(layout.CatalogDirectory(nDisk).c_str(), clearError, 0, nullptr, 0));
    }

    // A client without a row is reported by its id.
    Exec("DELETE FROM qvbox");
    CApiError missing;
    EXPECT_FALSE(WriteMediaSetDescription(dir, request, 7, 0, "", layout, missing));
    EXPECT_NE(std::string::npos, missing.m_sText.find("12"));
}

TEST_F(MediaWriterPgTest, MediaKindWithoutUnitIsRefusedBeforeWriting)
{
    // Only the variable overhead and the block size are zeroed; the capacity stays 4480, so the
    // kind still has a limit to be charged against.
    Exec("UPDATE cdspecs SET filevaroh = 0, blocksize = 0");
    CCDWriterActivity writer(501, 0, 0, 0, 0, nullptr, 0);
    writer.Run();
    EXPECT_EQ("6\n", Rows("SELECT state FROM cdrequests WHERE id = 501", 1));
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/buf/501"));
}

}  // namespace
