// Arbitrary bytes as the item records that stored items carry in their ACL
// block: the mail item description (legacy and UTF-16 layout), the XML text
// of an item, the attribute text of a cloud item and the whole ACL block of
// a cloud item.  Checked on every input: a legacy mail record is accepted
// exactly from its minimum length on, with its texts within their fields;
// an item loaded from XML, saved and loaded again saves to the same text; a
// cloud record is accepted only with its name and version; a cloud ACL
// block is accepted exactly when it decodes as a checksummed block of
// version 1 whose meaningful payload the attribute parser accepts, and then
// gives the record that text gives, and every cut of an accepted block is
// refused without touching the record.
//
// Input: control byte (value modulo 5: legacy mail record, UTF-16 mail
// record, XML text, cloud attribute text, cloud ACL block), then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/stores/clouditemrecord.h"
#include "extendfs/checksummedblock.h"
#include "fuzzsupport.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/ombrixitemxml.h"

namespace {

enum : uint8_t { kLegacyMail, kWideMail, kXml, kCloud, kCloudBlock, kModes };

[[noreturn]] void Fail(const char* pszWhat)
{
    fprintf(stderr, "item records: %s\n", pszWhat);
    abort();
}

FuzzBytes WithControl(uint8_t nControl, const std::string& sText)
{
    FuzzBytes bytes{nControl};
    bytes.insert(bytes.end(), sText.begin(), sText.end());
    return bytes;
}

// A UTF-16 mail record with one text per member filled from psz.
FuzzBytes WideMailRecord(const char* psz)
{
    FuzzBytes bytes{kWideMail};
    auto put = [&](uint32_t n, int nWidth) {
        for (int i = 0; i < nWidth; ++i)
            bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    };
    auto text = [&]() {
        const size_t nUnits = strlen(psz);
        put(static_cast<uint32_t>(2 * nUnits + 2), 4);
        for (size_t i = 0; i <= nUnits; ++i)
            put(static_cast<unsigned char>(psz[i]), 2);
    };
    text(); put(1, 4); put(2, 4); put(3, 2); text(); text(); text(); text(); put(4, 2); text(); put(5, 2);
    put(6, 4); put(7, 4); text(); text(); text(); put(8, 4); put(9, 4); put(10, 4); text();
    return bytes;
}

const char kCloudText[] = R"(name="Office365" aclversion="1.0.0.0" dirname="d" )"
                          R"(reqid="5" itemname="n\"q" size="12" backuptype="1")";

// Seeds: a legacy and a UTF-16 mail record, an item saved by the XML
// writer, a cloud attribute text and that text in an ACL block written by
// the block's encoder.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    FuzzBytes legacy(1 + MailItemInfo::LEGACY_MIN_LENGTH, 0);
    legacy[0] = kLegacyMail;
    memcpy(&legacy[1 + 1560], "subject", 7);
    writer.Write("mail-legacy", legacy);
    writer.Write("mail-wide", WideMailRecord("text"));

    Ombrix::Item item;
    item.ItemData.itemName = "name & <more>";
    item.SubItemData.resize(2);
    item.ExtendedData.EmailExtendedData.To = {"a", "b"};
    std::string sXml;
    if (!Ombrix::SaveItemToXml(item, sXml))
        Fail("the seed item does not save");
    writer.Write("item-xml", WithControl(kXml, sXml));
    writer.Write("cloud", WithControl(kCloud, kCloudText));

    extendfs::CChecksummedBlock block;
    if (!block.SetPayload(kCloudText, strlen(kCloudText)))
        Fail("the seed block takes no payload");
    FuzzBytes encoded(static_cast<size_t>(block.storedLength) + 32);
    if (block.Encode(encoded.data(), static_cast<unsigned>(encoded.size())) <= 0)
        Fail("the seed block does not encode");
    encoded.insert(encoded.begin(), kCloudBlock);
    writer.Write("cloud-block", encoded);
}

void CheckLegacyMail(const FuzzBytes& bytes)
{
    MailItemInfo info;
    const bool bAccepted = info.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (bAccepted != (bytes.size() >= MailItemInfo::LEGACY_MIN_LENGTH))
        Fail("legacy acceptance does not follow the length");
    if (bAccepted && (info.Text1.size() > 255 || info.Text10.size() > 255 || info.Text9.size() > 50))
        Fail("a legacy text outgrows its field");
}

void CheckXml(const FuzzBytes& bytes)
{
    Ombrix::Item item;
    if (!Ombrix::LoadItemFromXml(reinterpret_cast<const char*>(bytes.data()), bytes.size(), item))
        return;
    std::string sFirst, sSecond;
    Ombrix::Item again;
    if (!Ombrix::SaveItemToXml(item, sFirst))
        Fail("a loaded item does not save");
    if (!Ombrix::LoadItemFromXml(sFirst.data(), sFirst.size(), again))
        Fail("a saved item does not load");
    if (!Ombrix::SaveItemToXml(again, sSecond) || sSecond != sFirst)
        Fail("save, load and save again differ");
}

void CheckCloud(const FuzzBytes& bytes)
{
    CloudItemRecord record;
    const std::string sText(bytes.begin(), bytes.end());
    if (record.Parse(sText.data(), static_cast<uint32_t>(sText.size())) &&
        (sText.find(R"(name="Office365")") == std::string::npos ||
         sText.find(R"(aclversion="1.0.0.0")") == std::string::npos))
        Fail("a cloud record accepted without its name and version");
}

bool SameRecord(const CloudItemRecord& a, const CloudItemRecord& b)
{
    return a.itemname == b.itemname && a.dirname == b.dirname && a.mailreferences == b.mailreferences &&
           a.reqid == b.reqid && a.fileid == b.fileid && a.backuptype == b.backuptype;
}

void CheckCloudBlock(const FuzzBytes& bytes)
{
    extendfs::CChecksummedBlock block;
    const int nDecoded = extendfs::DecodeChecksummedBlock(block, bytes.data(), static_cast<unsigned>(bytes.size()));
    CloudItemRecord expected;
    bool bExpected = false;
    // The block decodes whatever its meaningful length says; one that means
    // more bytes than it holds (or fewer than none) is no record.
    const size_t nHeld = nDecoded > 0 && block.payload ? block.payload->size() : 0;
    if (nDecoded > 0 && block.version == 1 && block.payloadLength >= 0 &&
        static_cast<size_t>(block.payloadLength) <= nHeld) {
        const char* pText = nHeld ? reinterpret_cast<const char*>(block.payload->data()) : "";
        bExpected = expected.Parse(pText, static_cast<uint32_t>(block.payloadLength));
    }
    CloudItemRecord record;
    if (record.ParseAclBlock(bytes.data(), bytes.size()) != bExpected)
        Fail("a cloud block's acceptance differs from its decoded payload's");
    if (!bExpected)
        return;
    if (!SameRecord(record, expected) || record.nStreamBytes != bytes.size())
        Fail("a cloud block gives another record than its payload");
    // The block lies in the first 20 + storedLength bytes: every shorter cut
    // is refused and leaves the record as it was.
    const size_t nBlock = 20 + static_cast<size_t>(block.storedLength);
    for (size_t nCut = 0; nCut < nBlock; ++nCut) {
        CloudItemRecord cut;
        cut.itemname = "untouched";
        FuzzBytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nCut));
        if (cut.ParseAclBlock(prefix.data(), prefix.size()) || cut.itemname != "untouched" ||
            cut.nStreamBytes != 0)
            Fail("a cut cloud block is accepted or changes the record");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint8_t nControl = input.Byte() % kModes;
    const FuzzBytes bytes = input.Rest();
    switch (nControl) {
    case kLegacyMail:
        CheckLegacyMail(bytes);
        break;
    case kWideMail: {
        MailItemInfo info;
        info.WideLayout = true;
        info.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()));
        break;
    }
    case kXml:
        CheckXml(bytes);
        break;
    case kCloud:
        CheckCloud(bytes);
        break;
    default:
        CheckCloudBlock(bytes);
        break;
    }
    return 0;
}
