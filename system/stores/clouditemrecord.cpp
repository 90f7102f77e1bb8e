// The attribute text of cloud-mailbox item records.
#include "system/stores/clouditemrecord.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "extendfs/checksummedblock.h"

bool GetItemAttribute(const char*& pCursor, uint32_t& nRemaining, const char* pszName, std::string& sValue)
{
    const std::string_view text(pCursor, nRemaining);
    const std::string sKey = std::string(pszName) + "=\"";
    const size_t nAt = text.find(sKey);
    if (nAt == std::string_view::npos)
        return true;
    const size_t nStart = nAt + sKey.size();
    size_t nEnd = nStart;
    for (;; ++nEnd) {
        nEnd = text.find('"', nEnd);
        if (nEnd == std::string_view::npos)
            return false;
        if (text[nEnd - 1] != '\\')
            break;
    }
    sValue.assign(text.substr(nStart, nEnd - nStart));
    pCursor += nEnd;
    nRemaining -= static_cast<uint32_t>(nEnd);
    return true;
}

namespace
{

enum class Kind
{
    Text,
    Short,
    Long,
};

struct Field
{
    const char* pszName;
    Kind kind;
    std::string CloudItemRecord::*pText;
    int16_t CloudItemRecord::*pShort;
    int64_t CloudItemRecord::*pLong;
};

constexpr Field T(const char* psz, std::string CloudItemRecord::*p)
{
    return {psz, Kind::Text, p, nullptr, nullptr};
}
constexpr Field S(const char* psz, int16_t CloudItemRecord::*p)
{
    return {psz, Kind::Short, nullptr, p, nullptr};
}
constexpr Field L(const char* psz, int64_t CloudItemRecord::*p)
{
    return {psz, Kind::Long, nullptr, nullptr, p};
}

using R = CloudItemRecord;

// The lookup order, behind name and aclversion.
const Field FIELDS[] = {
    T("dirname", &R::dirname), S("dirindent", &R::dirindent), L("reqid", &R::reqid), T("username", &R::username),
    S("itemtype", &R::itemtype), T("itemid", &R::itemid), T("baseitemid", &R::baseitemid),
    L("modifieddate", &R::modifieddate), T("localpath", &R::localpath), T("itemname", &R::itemname),
    T("itempath", &R::itempath), T("itemmimetype", &R::itemmimetype), L("creationdate", &R::creationdate),
    T("labels", &R::labels), T("revisions", &R::revisions), T("documentname", &R::documentname),
    T("group", &R::group), T("address", &R::address), T("birthday", &R::birthday), T("email", &R::email),
    T("events", &R::events), T("nickname", &R::nickname), T("organization", &R::organization),
    T("phone", &R::phone), T("relation", &R::relation), T("contactname", &R::contactname),
    T("author", &R::author), L("fromdate", &R::fromdate), L("todate", &R::todate), T("title", &R::title),
    T("subject", &R::subject), T("attachments", &R::attachments), L("sentdate", &R::sentdate),
    L("receiveddate", &R::receiveddate), T("bccaddr", &R::bccaddr), T("ccaddr", &R::ccaddr),
    T("fromaddr", &R::fromaddr), T("toaddr", &R::toaddr), T("inreplyto", &R::inreplyto),
    T("messageflag", &R::messageflag), T("priority", &R::priority), T("importance", &R::importance),
    L("attachmentcount", &R::attachmentcount), T("webspace", &R::webspace), L("size", &R::size),
    T("changekey", &R::changekey), T("folderid", &R::folderid), L("status", &R::status),
    L("eventtime", &R::eventtime), T("duration", &R::duration), L("isalldayevent", &R::isalldayevent),
    L("iscancelled", &R::iscancelled), L("ismeeting", &R::ismeeting), L("isrecurring", &R::isrecurring),
    T("mailadmin", &R::mailadmin), T("mapirecipient", &R::mapirecipient), T("mailpager", &R::mailpager),
    T("mailreferences", &R::mailreferences), L("fileid", &R::fileid), L("backuptype", &R::backuptype),
};

} // namespace

bool CloudItemRecord::Parse(const char* pText, uint32_t nLength)
{
    nStreamBytes = nLength;
    const char* pCursor = pText;
    uint32_t nRemaining = nLength;

    std::string sName, sVersion;
    if (!GetItemAttribute(pCursor, nRemaining, "name", sName) || sName != RECORD_NAME)
        return false;
    if (!GetItemAttribute(pCursor, nRemaining, "aclversion", sVersion) || sVersion != RECORD_VERSION)
        return false;

    for (const Field& f : FIELDS) {
        if (f.kind == Kind::Text) {
            if (!GetItemAttribute(pCursor, nRemaining, f.pszName, this->*f.pText))
                return false;
            continue;
        }
        std::string sValue;
        GetItemAttribute(pCursor, nRemaining, f.pszName, sValue);
        const int64_t nValue = std::strtoll(sValue.c_str(), nullptr, 10);
        if (f.kind == Kind::Short)
            this->*f.pShort = static_cast<int16_t>(nValue);
        else
            this->*f.pLong = nValue;
    }
    return true;
}

bool CloudItemRecord::ParseAclBlock(const unsigned char* pData, size_t nLength)
{
    if (pData == nullptr)
        return false;
    // A block that decodes fits in an int, so a longer area holds it in its
    // first UINT_MAX bytes.
    const unsigned nCount = static_cast<unsigned>(std::min<size_t>(nLength, UINT_MAX));
    extendfs::CChecksummedBlock block;
    if (extendfs::DecodeChecksummedBlock(block, pData, nCount) <= 0 || block.version != 1)
        return false;
    const size_t nHeld = block.payload ? block.payload->size() : 0;
    if (block.payloadLength < 0 || static_cast<size_t>(block.payloadLength) > nHeld)
        return false;
    const char* pText = nHeld ? reinterpret_cast<const char*>(block.payload->data()) : "";
    const bool bParsed = Parse(pText, static_cast<uint32_t>(block.payloadLength));
    nStreamBytes = nCount;
    return bParsed;
}

bool ReadOffice365Attributes(Office365ItemRecord& record, const unsigned char* pBytes, size_t nCount)
{
    return record.ParseAclBlock(pBytes, nCount);
}
