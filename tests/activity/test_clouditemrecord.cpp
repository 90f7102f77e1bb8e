// The attribute text of cloud-mailbox item records.
#include "activity/clouditemrecord.h"

#include <gtest/gtest.h>

#include <string>

namespace clouditemrecord_test
{

// Ends in a space so a test can append further attributes directly. Parse accepts this name and
// version; the refusal table below shows that a change to either one, or a swap of the two, is
// refused.
const std::string HEAD = R"(name="Office365" aclversion="1.0.0.0" )";

// Hands over pointer and length, so the record is bounded by the byte count and not by a
// terminating zero.
bool Parse(const std::string& sText, CloudItemRecord& record)
{
    return record.Parse(sText.data(), static_cast<uint32_t>(sText.size()));
}

TEST(CloudItemRecord, ReadsTextsAndNumbersInOrder)
{
    // Attributes that are checked as absent further down (baseitemid, duration, eventtime) are
    // left out here on purpose. The rest stand in lookup order, since one out of order would not
    // be found.
    const std::string sText = HEAD +
        R"(dirname="Inbox" dirindent="70000" reqid="-12" username="ann" itemtype="3" itemid="AAMk" )"
        R"(itemname="Budget" itempath="/Inbox/Budget" subject="say \"hi\" ok" sentdate="1700000000x" )"
        R"(toaddr="bob" attachmentcount="" webspace="w" size="123456789012" mailreferences="<r@x>" )"
        R"(fileid="77" backuptype="2")";
    CloudItemRecord record;
    ASSERT_TRUE(Parse(sText, record));
    EXPECT_EQ(record.nStreamBytes, sText.size());
    EXPECT_EQ(record.dirname, "Inbox");
    // 70000 does not fit: 70000 - 65536 = 4464 is what remains in the field.
    EXPECT_EQ(record.dirindent, static_cast<int16_t>(70000)); // kept in 16 bits
    EXPECT_EQ(record.reqid, -12);
    EXPECT_EQ(record.username, "ann");
    EXPECT_EQ(record.itemtype, 3);
    EXPECT_EQ(record.itemid, "AAMk");
    EXPECT_EQ(record.itemname, "Budget");
    EXPECT_EQ(record.itempath, "/Inbox/Budget");
    // A quote behind a backslash belongs to the value, backslashes stay, and
    // the attributes behind it are still found.
    EXPECT_EQ(record.subject, R"(say \"hi\" ok)");
    // The digits count up to the first other character, so the trailing x neither spoils the
    // number nor fails the parse.
    EXPECT_EQ(record.sentdate, 1700000000);
    EXPECT_EQ(record.toaddr, "bob");
    EXPECT_EQ(record.attachmentcount, 0);
    EXPECT_EQ(record.size, 123456789012);
    EXPECT_EQ(record.mailreferences, "<r@x>");
    EXPECT_EQ(record.fileid, 77);
    EXPECT_EQ(record.backuptype, 2);
    // Absent: empty texts, zero numbers.
    EXPECT_EQ(record.baseitemid, "");
    EXPECT_EQ(record.duration, "");
    EXPECT_EQ(record.eventtime, 0);
}

TEST(CloudItemRecord, AttributesBeforeTheCursorCountAsAbsent)
{
    // itemname stands before dirname, which is looked up first.
    CloudItemRecord record;
    // Finding dirname moves the cursor past itemname, which then reads as empty; itempath lies
    // behind the cursor and is still found.
    ASSERT_TRUE(Parse(HEAD + R"(itemname="early" dirname="d" itempath="p")", record));
    EXPECT_EQ(record.dirname, "d");
    EXPECT_EQ(record.itemname, "");
    EXPECT_EQ(record.itempath, "p");
}

TEST(CloudItemRecord, RefusesWrongNameVersionOrUnclosedText)
{
    // An unclosed text refuses the whole record, while an unclosed number does not, as the last
    // row shows.
    const struct
    {
        const char* pszWhat;
        std::string sText;
        bool bAccepted;
    } cases[] = {
        {"empty", "", false},
        {"no version", R"(name="Office365")", false},
        {"another version", R"(name="Office365" aclversion="1.0.0.1")", false},
        {"another name", R"(name="Other" aclversion="1.0.0.0")", false},
        {"version before name", R"(aclversion="1.0.0.0" name="Office365")", false},
        {"head only", HEAD, true},
        {"a text without its closing quote", HEAD + R"(dirname="Inbox)", false},
        {"a closing quote behind a backslash only", HEAD + R"(dirname="Inbox\")", false},
        {"a number without its closing quote", HEAD + R"(dirname="d" reqid="12)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CloudItemRecord record;
        EXPECT_EQ(Parse(c.sText, record), c.bAccepted);
    }
}

TEST(CloudItemRecord, LookupsStayWithinTheGivenBytes)
{
    // The value's closing quote lies one byte past the length given.
    const std::string sText = HEAD + R"(dirname="Inbox")";
    CloudItemRecord record;
    EXPECT_FALSE(record.Parse(sText.data(), static_cast<uint32_t>(sText.size() - 1)));
    // The whole attribute past the length: absent.
    EXPECT_TRUE(record.Parse(sText.data(), static_cast<uint32_t>(HEAD.size() + 5)));
    // Five bytes past the head leave just "dirna", which is no attribute, so the parse succeeds
    // with an empty field.
    EXPECT_EQ(record.dirname, "");
}

} // namespace clouditemrecord_test
