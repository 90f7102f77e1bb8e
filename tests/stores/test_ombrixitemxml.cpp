// The XML form of item records: texts of the clients' older archive form,
// damaged texts and save-then-load round trips.
#include "system/stores/ombrixitemxml.h"

#include <gtest/gtest.h>

#include "extendfs/checksummedblock.h"

#include <cstring>
#include <string>
#include <vector>

namespace ombrixitemxml_test
{

// Written by hand in the form the backup clients' archives have (archive
// version 16): a mail item with one sub-item, escaped text and two
// recipients.
const char* const OLDER_TEXT_HEAD = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="16">
<item class_id="0" tracking_level="0" version="0">
<ItemData class_id="1" tracking_level="0" version="0">
<RequestId>42</RequestId><ItemType>4</ItemType><UserName>ann@example.org</UserName>
<itemId>AAMk=</itemId><itemName>Q3 &amp; plans &lt;draft&gt;</itemName><dateModified>2024-02-03T10:00:00Z</dateModified>
<itemPath>/Inbox</itemPath><localPath></localPath><itemMimetype>message/rfc822</itemMimetype>
</ItemData>
<SubItemData class_id="2" tracking_level="0" version="0"><count>1</count><item_version>0</item_version>
<item><RequestId>43</RequestId><ItemType>5</ItemType><UserName></UserName><itemId>att1</itemId>
<itemName>plan.xlsx</itemName><dateModified></dateModified><itemPath></itemPath><localPath></localPath>
<itemMimetype></itemMimetype></item>
</SubItemData>
<ExtendedData class_id="3" tracking_level="0" version="0">
<DocumentExtendedData class_id="4" tracking_level="0" version="0"><CreationDate></CreationDate><Labels></Labels>
<Revisions class_id="5" tracking_level="0" version="0"><count>0</count><item_version>0</item_version></Revisions>
<DocumentName></DocumentName></DocumentExtendedData>
<ContactExtendedData class_id="6" tracking_level="0" version="0">
<Group><count>0</count><item_version>0</item_version></Group><Address><count>0</count><item_version>0</item_version></Address>
<Birthday></Birthday><Email><count>0</count><item_version>0</item_version></Email>
<Events><count>0</count><item_version>0</item_version></Events><NickName></NickName>
<Organization><count>0</count><item_version>0</item_version></Organization>
<Phone><count>0</count><item_version>0</item_version></Phone><Relation><count>0</count><item_version>0</item_version></Relation>
<ContactName></ContactName></ContactExtendedData>
<CalendarExtendedData class_id="7" tracking_level="0" version="0"><Author></Author><ToDate></ToDate><FromDate></FromDate>
<Title></Title></CalendarExtendedData>
<EmailExtendedData class_id="8" tracking_level="0" version="0"><Subject>Q3 plans</Subject>
<Attachments><count>1</count><item_version>0</item_version><item>plan.xlsx</item></Attachments>
<SentDate>2024-02-03T09:59:00Z</SentDate><ReceivedDate>2024-02-03T10:00:00Z</ReceivedDate>
<Bcc><count>0</count><item_version>0</item_version></Bcc><Cc><count>0</count><item_version>0</item_version></Cc>
<From><count>1</count><item_version>0</item_version><item>ann@example.org</item></From>
<To><count>2</count><item_version>0</item_version><item>bob@example.org</item><item>cy@example.org</item></To>
<Labels><count>0</count><item_version>0</item_version></Labels><InReplyTo></InReplyTo><MessageFlag>0</MessageFlag>
<Priority>normal</Priority><Importance>high</Importance><AttachmentCount>1</AttachmentCount></EmailExtendedData>
<SiteExtendedData class_id="9" tracking_level="0" version="0"><WebSpace></WebSpace></SiteExtendedData>
</ExtendedData>
</item>
)";

std::string OlderText()
{
    // The head ends with a newline behind the item, and the closing tag gets its own newline. The
    // repair tests use the head alone where they need the tag missing.
    return std::string(OLDER_TEXT_HEAD) + "</boost_serialization>\n";
}

bool Load(const std::string& sText, Ombrix::Item& item)
{
    // The size is passed along, so texts with a zero byte inside reach the loader whole.
    return Ombrix::LoadItemFromXml(sText.data(), sText.size(), item);
}

// Checks a sample from each level of the item. The expected values are those in OLDER_TEXT_HEAD,
// so the two must be changed together.
void ExpectOlderItem(const Ombrix::Item& item)
{
    EXPECT_EQ(item.ItemData.RequestId, 42);
    EXPECT_EQ(item.ItemData.ItemType, 4);
    EXPECT_EQ(item.ItemData.UserName, "ann@example.org");
    // The text holds &amp;, &lt; and &gt;, which must come back as plain characters.
    EXPECT_EQ(item.ItemData.itemName, "Q3 & plans <draft>");
    EXPECT_EQ(item.ItemData.itemMimetype, "message/rfc822");
    // Guards the index access below. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(item.SubItemData.size(), 1u);
    EXPECT_EQ(item.SubItemData[0].RequestId, 43);
    EXPECT_EQ(item.SubItemData[0].itemName, "plan.xlsx");
    const Ombrix::EmailExtendedData& mail = item.ExtendedData.EmailExtendedData;
    EXPECT_EQ(mail.Subject, "Q3 plans");
    EXPECT_EQ(mail.To, (Ombrix::TextList{"bob@example.org", "cy@example.org"}));
    EXPECT_EQ(mail.Attachments, (Ombrix::TextList{"plan.xlsx"}));
    EXPECT_EQ(mail.Importance, "high");
    EXPECT_EQ(mail.AttachmentCount, 1);
    // A list with a count of 0 must load as an empty list, not as one empty entry.
    EXPECT_TRUE(item.ExtendedData.ContactExtendedData.Phone.empty());
}

TEST(OmbrixItemXml, LoadsTheOlderArchiveForm)
{
    Ombrix::Item item;
    ASSERT_TRUE(Load(OlderText(), item));
    ExpectOlderItem(item);
}

TEST(OmbrixItemXml, ClosingTagIsRepairedBeforeLoading)
{
    // Each text must load to the same item, whether its closing tag is missing, complete or
    // followed by more. The second case drops the head's final newline, so the text ends directly
    // with the item's tag. In the last case the explicit length 6 keeps the zero byte, and the
    // text counts only up to it.
    const struct
    {
        const char* pszWhat;
        std::string sText;
    } cases[] = {
        {"cut before the closing tag", OLDER_TEXT_HEAD},
        {"cut right behind the item", std::string(OLDER_TEXT_HEAD, std::strlen(OLDER_TEXT_HEAD) - 1)},
        {"closing tag and a newline", OlderText()},
        {"closing tag only", std::string(OLDER_TEXT_HEAD) + "</boost_serialization>"},
        {"zero byte and junk behind the text", std::string(OLDER_TEXT_HEAD) + std::string("\0<junk", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Ombrix::Item item;
        ASSERT_TRUE(Load(c.sText, item));
        ExpectOlderItem(item);
    }
}

TEST(OmbrixItemXml, RepairClosingTagAppendsUnlessTheTextEndsWithIt)
{
    const std::string tag = Ombrix::XML_CLOSING_TAG;
    // The comparison is with the very last characters and nothing is trimmed: a newline or a blank
    // behind the tag is enough to have a second one appended. A tag lacking only its final bracket
    // is not completed but followed by a whole one. The empty and the short text are shorter than
    // the tag, so the check has to cope with a text that cannot contain it.
    const struct
    {
        std::string sIn;
        std::string sOut;
    } cases[] = {
        {"", tag},
        {"short", "short" + tag},
        {tag, tag},
        {"<x/>" + tag, "<x/>" + tag},
        {tag + "\n", tag + "\n" + tag},
        {tag + " ", tag + " " + tag},
        {"</boost_serialization", "</boost_serialization" + tag},
    };
    for (const auto& c : cases) {
        std::string s = c.sIn;
        Ombrix::RepairClosingTag(s);
        // The input is printed on failure because these cases have no name of their own.
        EXPECT_EQ(s, c.sOut) << "from: " << c.sIn;
    }
}

// Changes the first occurrence only, so sFrom must be chosen such that the first match is the
// intended place. For example, "<count>1</count>" first occurs in SubItemData.
std::string Replace(std::string s, const std::string& sFrom, const std::string& sTo)
{
    const size_t nAt = s.find(sFrom);
    // A pattern that is not found is reported as a failure. Otherwise the intact text would be
    // returned and a damage case would no longer test any damage. EXPECT is used because ASSERT
    // needs a function returning void.
    EXPECT_NE(nAt, std::string::npos) << sFrom;
    return nAt == std::string::npos ? s : s.replace(nAt, sFrom.size(), sTo);
}

TEST(OmbrixItemXml, DamagedOrReorderedTextsAreRefused)
{
    // The undamaged text, which loads. Each case changes one thing in it, so a refusal can be put
    // down to that change.
    const std::string text = OlderText();
    // The loader takes members only in their fixed order and under their exact names. With
    // <Birthday> taken out, <Email> stands where Birthday is expected and the text is refused; the
    // same holds for ItemType in front of RequestId. Nothing is skipped or searched for.
    const struct
    {
        const char* pszWhat;
        // The cuts are found by searching, so they follow edits to the sample: the one inside a
        // name leaves "<Sub" at the end, and rfind picks the last "</item>", which is the
        // archive's item and not a list entry. With a count of 3 for the two recipients, the
        // loader meets </To> where a third <item> is due.
        std::string sText;
    } cases[] = {
        {"empty", ""},
        {"not XML", "just some words"},
        {"cut inside the item", text.substr(0, text.find("<EmailExtendedData"))},
        // The repaired closing tag then closes the item, and nothing is left
        // for the archive's own closing tag.
        {"cut right before the item's closing tag", text.substr(0, text.rfind("</item>"))},
        {"cut inside an element name", text.substr(0, text.find("<Subject>") + 4)},
        {"two elements swapped", Replace(text, "<Birthday></Birthday><Email>", "<Email>")},
        {"ItemData members swapped",
         Replace(text, "<RequestId>42</RequestId><ItemType>4</ItemType>", "<ItemType>4</ItemType><RequestId>42</RequestId>")},
        {"tag not closed", Replace(text, "<Subject>Q3 plans</Subject>", "<Subject>Q3 plans")},
        {"a closing tag of another name", Replace(text, "<Title></Title>", "<Title></Name>")},
        {"an element of another name", Replace(text, "<Title></Title>", "<Name></Name>")},
        // The expected name is never read past its end (the sanitizer
        // watches): a closing tag much longer than it, and one of a list.
        {"a closing tag far longer than its name",
         Replace(text, "<Title></Title>", "<Title></Title" + std::string(4096, 'x') + ">")},
        {"a list's count closed by a longer tag", Replace(text, "<count>2</count>", "<count>2</count_of_items>")},
        {"a number that is none", Replace(text, "<AttachmentCount>1<", "<AttachmentCount>one<")},
        {"a wrong signature", Replace(text, "serialization::archive", "something::else")},
        {"fewer list entries than counted", Replace(text, "<count>2</count>", "<count>3</count>")},
        // Refused before anything is reserved for the entries.
        {"a count no text of this length can hold",
         Replace(text, "<count>1</count>", "<count>4000000000000</count>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // A new item for each case, so nothing loaded earlier can carry over.
        Ombrix::Item item;
        EXPECT_FALSE(Load(c.sText, item));
    }
}

// Builds an item with every section filled, so that a member lost or mixed up on the way stands
// out. Its values are the ones that XML handling tends to damage.
Ombrix::Item FullItem(size_t nSubItems)
{
    Ombrix::Item item;
    // A negative number, to show that the sign survives.
    item.ItemData.RequestId = -5;
    item.ItemData.ItemType = static_cast<Ombrix::ItemTypeValue>(3);
    // Holds the characters with a meaning in XML, both kinds of quotes and a two-byte UTF-8
    // letter, which must all come back unchanged.
    item.ItemData.UserName = "d\xC3\xBCrr <&> \"quoted\" 'single'";
    item.ItemData.itemId = "id";
    // Blanks at both ends must not be trimmed on loading.
    item.ItemData.itemName = "  leading and trailing  ";
    item.ItemData.dateModified = "2024-01-01";
    item.ItemData.itemPath = "/a/b";
    item.ItemData.localPath = "C:\\a\\b";
    item.ItemData.itemMimetype = "text/plain";
    for (size_t i = 0; i < nSubItems; ++i) {
        Ombrix::ItemData sub;
        // Sub-items differ by number and name, so a changed order would be noticed. Their other
        // members stay at their defaults.
        sub.RequestId = static_cast<int32_t>(i);
        sub.itemName = "sub " + std::to_string(i);
        item.SubItemData.push_back(sub);
    }
    Ombrix::ExtendedData& x = item.ExtendedData;
    x.DocumentExtendedData.CreationDate = "2023";
    x.DocumentExtendedData.Labels = "label";
    x.DocumentExtendedData.Revisions = {"r1", "r2"};
    x.DocumentExtendedData.DocumentName = "doc";
    x.ContactExtendedData.Group = {"g"};
    x.ContactExtendedData.Address = {"street 1", "town"};
    x.ContactExtendedData.Birthday = "1990";
    x.ContactExtendedData.Email = {"a@b"};
    x.ContactExtendedData.Events = {"e"};
    x.ContactExtendedData.NickName = "nick";
    x.ContactExtendedData.Organization = {"org"};
    x.ContactExtendedData.Phone = {"1", "2", "3"};
    x.ContactExtendedData.Relation = {"rel"};
    x.ContactExtendedData.ContactName = "name";
    x.CalendarExtendedData.Author = "author";
    x.CalendarExtendedData.ToDate = "to";
    x.CalendarExtendedData.FromDate = "from";
    x.CalendarExtendedData.Title = "title";
    Ombrix::EmailExtendedData& m = x.EmailExtendedData;
    // The line break is part of the value and must not be turned into a blank.
    m.Subject = "subject\nwith a line break";
    // An empty entry still counts: the list must come back with two entries, the first one empty.
    m.Attachments = {"", "x"};
    m.SentDate = "s";
    m.ReceivedDate = "r";
    m.Bcc = {"bcc"};
    m.Cc = {"cc"};
    m.From = {"from"};
    m.To = {"to"};
    m.Labels = {"l1", "l2"};
    m.InReplyTo = "irt";
    m.MessageFlag = "f";
    m.Priority = "p";
    m.Importance = "i";
    // The largest 32-bit signed value, to show that the number is neither cut nor wrapped.
    m.AttachmentCount = 2147483647;
    x.SiteExtendedData.WebSpace = "space";
    return item;
}

// Compares member by member, for the item itself as well as for its sub-items. A new member of
// ItemData needs a line here to be covered.
void ExpectSameItemData(const Ombrix::ItemData& a, const Ombrix::ItemData& b)
{
    EXPECT_EQ(a.RequestId, b.RequestId);
    EXPECT_EQ(a.ItemType, b.ItemType);
    EXPECT_EQ(a.UserName, b.UserName);
    EXPECT_EQ(a.itemId, b.itemId);
    EXPECT_EQ(a.itemName, b.itemName);
    EXPECT_EQ(a.dateModified, b.dateModified);
    EXPECT_EQ(a.itemPath, b.itemPath);
    EXPECT_EQ(a.localPath, b.localPath);
    EXPECT_EQ(a.itemMimetype, b.itemMimetype);
}

TEST(OmbrixItemXml, SaveThenLoadGivesTheSameItem)
{
    // No sub-item, one and several. With 0 the five entries put into the target beforehand must
    // disappear.
    for (size_t nSubItems : {0, 1, 3}) {
        SCOPED_TRACE(nSubItems);
        const Ombrix::Item in = FullItem(nSubItems);
        std::string sText;
        ASSERT_TRUE(Ombrix::SaveItemToXml(in, sText));
        // Saved text ends exactly with the closing tag, without a newline, so RepairClosingTag
        // leaves it as it is.
        EXPECT_EQ(sText.substr(sText.size() - std::strlen(Ombrix::XML_CLOSING_TAG)), Ombrix::XML_CLOSING_TAG);

        Ombrix::Item out;
        out.SubItemData.resize(5); // loading replaces, it does not append
        ASSERT_TRUE(Load(sText, out));
        ExpectSameItemData(out.ItemData, in.ItemData);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(out.SubItemData.size(), nSubItems);
        for (size_t i = 0; i < nSubItems; ++i)
            ExpectSameItemData(out.SubItemData[i], in.SubItemData[i]);
        // From here on a is the loaded side and b the saved one.
        const Ombrix::ExtendedData& a = out.ExtendedData;
        const Ombrix::ExtendedData& b = in.ExtendedData;
        EXPECT_EQ(a.DocumentExtendedData.Revisions, b.DocumentExtendedData.Revisions);
        EXPECT_EQ(a.DocumentExtendedData.DocumentName, b.DocumentExtendedData.DocumentName);
        EXPECT_EQ(a.ContactExtendedData.Address, b.ContactExtendedData.Address);
        EXPECT_EQ(a.ContactExtendedData.Phone, b.ContactExtendedData.Phone);
        EXPECT_EQ(a.ContactExtendedData.Relation, b.ContactExtendedData.Relation);
        EXPECT_EQ(a.ContactExtendedData.ContactName, b.ContactExtendedData.ContactName);
        EXPECT_EQ(a.CalendarExtendedData.Title, b.CalendarExtendedData.Title);
        EXPECT_EQ(a.CalendarExtendedData.Author, b.CalendarExtendedData.Author);
        EXPECT_EQ(a.EmailExtendedData.Subject, b.EmailExtendedData.Subject);
        EXPECT_EQ(a.EmailExtendedData.Attachments, b.EmailExtendedData.Attachments);
        EXPECT_EQ(a.EmailExtendedData.Labels, b.EmailExtendedData.Labels);
        EXPECT_EQ(a.EmailExtendedData.Importance, b.EmailExtendedData.Importance);
        EXPECT_EQ(a.EmailExtendedData.AttachmentCount, b.EmailExtendedData.AttachmentCount);
        EXPECT_EQ(a.SiteExtendedData.WebSpace, b.SiteExtendedData.WebSpace);
    }
}

TEST(OmbrixItemXml, AnItemOfOneKindCarriesTheOtherKindsEmpty)
{
    Ombrix::Item item;
    item.ExtendedData.EmailExtendedData.Subject = "only mail";
    std::string sText;
    ASSERT_TRUE(Ombrix::SaveItemToXml(item, sText));
    // The section names are searched without their closing bracket, since attributes may follow
    // the name. Empty members must be written as an opening and a closing tag, not left out: the
    // loader refuses a text in which an expected element is missing.
    for (const char* psz : {"<DocumentExtendedData", "<ContactExtendedData", "<CalendarExtendedData",
                            "<SiteExtendedData", "<WebSpace></WebSpace>", "<Title></Title>",
                            "<Subject>only mail</Subject>", "<SubItemData"})
        EXPECT_NE(sText.find(psz), std::string::npos) << psz;
    // Element order as the clients write it.
    EXPECT_LT(sText.find("<ItemData"), sText.find("<SubItemData"));
    // A tag that is missing on the right gives npos, the largest value, and would pass this
    // comparison. The search above has already shown that these sections are present.
    EXPECT_LT(sText.find("<SubItemData"), sText.find("<ExtendedData"));
    EXPECT_LT(sText.find("<CalendarExtendedData"), sText.find("<EmailExtendedData"));
}

TEST(OmbrixItemXml, BlockDataNeedsKindOneAndSkipsFourBytes)
{
    const std::string sText = OlderText();
    // Four arbitrary bytes in front of the text. They are skipped without being looked at: the ACL
    // block test puts zeros there and loads as well.
    std::vector<unsigned char> data = {0xDE, 0xAD, 0xBE, 0xEF};
    data.insert(data.end(), sText.begin(), sText.end());
    data.push_back(0);
    data.push_back('<'); // behind the zero byte: not part of the text
    const uint32_t nLength = static_cast<uint32_t>(data.size());

    Ombrix::Item item;
    ASSERT_TRUE(Ombrix::LoadItemFromBlockData(1, data.data(), nLength, item));
    ExpectOlderItem(item);
    // The same data under another kind is refused, although the text in it is valid.
    EXPECT_FALSE(Ombrix::LoadItemFromBlockData(2, data.data(), nLength, item));
    // Three bytes do not even cover the part to be skipped, and four leave an empty text. Both
    // must be refused; subtracting 4 from 3 in unsigned arithmetic would give a huge length
    // instead.
    EXPECT_FALSE(Ombrix::LoadItemFromBlockData(1, data.data(), 3, item));
    EXPECT_FALSE(Ombrix::LoadItemFromBlockData(1, data.data(), 4, item));
    // The text read from the first byte instead: not XML.
    EXPECT_FALSE(Ombrix::LoadItemFromXml(reinterpret_cast<const char*>(data.data()), nLength, item));
}

// The ACL block of a stored item: a checksummed block around the block data.
TEST(OmbrixItemXml, AclBlockDecodesChecksAndLoads)
{
    const std::string sText = OlderText();
    // The block's payload has the form of the block data above: four skipped bytes, the text and a
    // zero byte.
    std::vector<unsigned char> data = {0, 0, 0, 0};
    data.insert(data.end(), sText.begin(), sText.end());
    data.push_back(0);
    extendfs::CChecksummedBlock block;
    // The block is initialised before the payload is set, and storedLength is read only after
    // that, as it sizes the buffer below.
    extendfs::InitChecksummedBlock(block);
    ASSERT_TRUE(block.SetPayload(data.data(), data.size()));
    // The encoded block takes 20 bytes plus storedLength, so the extra 32 leave 12 to spare. They
    // are cut off again before loading.
    std::vector<unsigned char> bytes(static_cast<size_t>(block.storedLength) + 32);
    ASSERT_GT(block.Encode(bytes.data(), static_cast<unsigned>(bytes.size())), 0);
    const size_t nWritten = 20 + static_cast<size_t>(block.storedLength);
    bytes.resize(nWritten);  // exactly the bytes a stored item holds

    Ombrix::Item item;
    ASSERT_TRUE(Ombrix::LoadItemFromAclBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), item));
    ExpectOlderItem(item);

    std::vector<unsigned char> changed = bytes;
    // Flipping a single bit is enough. The change is made in a copy, so the later cases still
    // start from the intact bytes.
    changed[30] ^= 0x01;  // a payload byte: the CRC no longer matches
    EXPECT_FALSE(Ombrix::LoadItemFromAclBlock(changed.data(), static_cast<uint32_t>(changed.size()), item));
    std::vector<unsigned char> version2 = bytes;
    // The first byte belongs to the block's version, and a block with 2 there is refused.
    version2[0] = 2;
    EXPECT_FALSE(Ombrix::LoadItemFromAclBlock(version2.data(), static_cast<uint32_t>(version2.size()), item));
    // 23 bytes are the 20 in front of the payload and 3 more, fewer than the four bytes to be
    // skipped. The next call lacks just the last byte and must fail too, as must a null pointer
    // with length 0.
    EXPECT_FALSE(Ombrix::LoadItemFromAclBlock(bytes.data(), 23, item));
    EXPECT_FALSE(Ombrix::LoadItemFromAclBlock(bytes.data(), static_cast<uint32_t>(nWritten - 1), item));
    EXPECT_FALSE(Ombrix::LoadItemFromAclBlock(nullptr, 0, item));
}

} // namespace ombrixitemxml_test
