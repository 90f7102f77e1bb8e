// Arbitrary bytes as the item records that stored items carry in their ACL
// block: the mail item description (legacy and UTF-16 layout), the XML text
// of an item and the attribute text of a cloud item.  Checked on every
// input: a legacy mail record is accepted exactly from its minimum length
// on, with its texts within their fields; an item loaded from XML, saved
// and loaded again saves to the same text; a cloud record is accepted only
// with its name and version.
//
// Input: control byte (value modulo 4: legacy mail record, UTF-16 mail
// record, XML text, cloud attribute text), then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "activity/clouditemrecord.h"
#include "fuzzsupport.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/ombrixitemxml.h"

namespace {

enum : uint8_t { kLegacyMail, kWideMail, kXml, kCloud };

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

// Seeds: a legacy and a UTF-16 mail record, an item saved by the XML
// writer, a cloud attribute text.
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
    writer.Write("cloud", WithControl(kCloud, R"(name="Office365" aclversion="1.0.0.0" dirname="d" )"
                                              R"(reqid="5" itemname="n\"q" size="12" backuptype="1")"));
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint8_t nControl = input.Byte() % 4;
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
    default:
        CheckCloud(bytes);
        break;
    }
    return 0;
}
