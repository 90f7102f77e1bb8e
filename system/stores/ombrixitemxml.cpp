// Archiving of the item classes and their XML form.
#include "system/stores/ombrixitemxml.h"

#include "system/stores/itemxmliarchive.h"

#include "extendfs/checksummedblock.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <cstring>
#include <exception>
#include <sstream>

using boost::serialization::make_nvp;

namespace Ombrix
{

const char* const XML_CLOSING_TAG = "</boost_serialization>";

template <class Archive> void ItemData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("RequestId", RequestId);
    ar & make_nvp("ItemType", ItemType);
    ar & make_nvp("UserName", UserName);
    ar & make_nvp("itemId", itemId);
    ar & make_nvp("itemName", itemName);
    ar & make_nvp("dateModified", dateModified);
    ar & make_nvp("itemPath", itemPath);
    ar & make_nvp("localPath", localPath);
    ar & make_nvp("itemMimetype", itemMimetype);
}

template <class Archive> void DocumentExtendedData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("CreationDate", CreationDate);
    ar & make_nvp("Labels", Labels);
    ar & make_nvp("Revisions", Revisions);
    ar & make_nvp("DocumentName", DocumentName);
}

template <class Archive> void ContactExtendedData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("Group", Group);
    ar & make_nvp("Address", Address);
    ar & make_nvp("Birthday", Birthday);
    ar & make_nvp("Email", Email);
    ar & make_nvp("Events", Events);
    ar & make_nvp("NickName", NickName);
    ar & make_nvp("Organization", Organization);
    ar & make_nvp("Phone", Phone);
    ar & make_nvp("Relation", Relation);
    ar & make_nvp("ContactName", ContactName);
}

template <class Archive> void CalendarExtendedData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("Author", Author);
    ar & make_nvp("ToDate", ToDate);
    ar & make_nvp("FromDate", FromDate);
    ar & make_nvp("Title", Title);
}

template <class Archive> void EmailExtendedData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("Subject", Subject);
    ar & make_nvp("Attachments", Attachments);
    ar & make_nvp("SentDate", SentDate);
    ar & make_nvp("ReceivedDate", ReceivedDate);
    ar & make_nvp("Bcc", Bcc);
    ar & make_nvp("Cc", Cc);
    ar & make_nvp("From", From);
    ar & make_nvp("To", To);
    ar & make_nvp("Labels", Labels);
    ar & make_nvp("InReplyTo", InReplyTo);
    ar & make_nvp("MessageFlag", MessageFlag);
    ar & make_nvp("Priority", Priority);
    ar & make_nvp("Importance", Importance);
    ar & make_nvp("AttachmentCount", AttachmentCount);
}

template <class Archive> void SiteExtendedData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("WebSpace", WebSpace);
}

template <class Archive> void ExtendedData::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("DocumentExtendedData", DocumentExtendedData);
    ar & make_nvp("ContactExtendedData", ContactExtendedData);
    ar & make_nvp("CalendarExtendedData", CalendarExtendedData);
    ar & make_nvp("EmailExtendedData", EmailExtendedData);
    ar & make_nvp("SiteExtendedData", SiteExtendedData);
}

template <class Archive> void Item::serialize(Archive& ar, unsigned int)
{
    ar & make_nvp("ItemData", ItemData);
    ar & make_nvp("SubItemData", SubItemData);
    ar & make_nvp("ExtendedData", ExtendedData);
}

void RepairClosingTag(std::string& sText)
{
    const size_t nTag = std::strlen(XML_CLOSING_TAG);
    const size_t nAt = sText.rfind(XML_CLOSING_TAG);
    if (sText.size() < nTag || nAt == std::string::npos || nAt + nTag != sText.size())
        sText += XML_CLOSING_TAG;
}

bool SaveItemToXml(const Item& item, std::string& sText)
{
    try {
        std::ostringstream stream;
        boost::archive::xml_oarchive archive(stream);
        archive << make_nvp("item", item);
        sText = stream.str();
    } catch (const std::exception&) {
        return false;
    }
    RepairClosingTag(sText);
    return true;
}

bool LoadItemFromXml(const char* pText, size_t nLength, Item& item)
{
    const void* pZero = nLength ? std::memchr(pText, 0, nLength) : nullptr;
    std::string sText(pText, pZero ? static_cast<const char*>(pZero) - pText : nLength);
    RepairClosingTag(sText);
    try {
        std::istringstream stream(sText);
        CItemXmlIArchive archive(stream, sText.size());
        archive >> make_nvp("item", item);
        archive.Finish();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool LoadItemFromBlockData(int nKind, const unsigned char* pData, uint32_t nLength, Item& item)
{
    if (nKind != 1 || nLength < 4)
        return false;
    return LoadItemFromXml(reinterpret_cast<const char*>(pData) + 4, nLength - 4, item);
}

template void Item::serialize(boost::archive::xml_oarchive&, unsigned int);
template void Item::serialize(CItemXmlIArchive&, unsigned int);

bool LoadItemFromAclBlock(const unsigned char* pBytes, uint32_t nLength, Item& item)
{
    extendfs::CChecksummedBlock block;
    if (pBytes == nullptr || extendfs::DecodeChecksummedBlock(block, pBytes, nLength) <= 0 || !block.payload ||
        block.payloadLength < 0 || static_cast<size_t>(block.payloadLength) > block.payload->size())
        return false;
    return LoadItemFromBlockData(block.version, block.payload->data(), static_cast<uint32_t>(block.payloadLength),
                                 item);
}

} // namespace Ombrix
