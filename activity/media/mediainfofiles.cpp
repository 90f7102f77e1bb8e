#include "activity/media/mediainfofiles.h"

#include <cstdint>

std::string CutToUtf16Units(const std::string& sText, size_t nUnits)
{
    size_t nPos = 0;
    size_t nUsed = 0;
    while (nPos < sText.size()) {
        const unsigned char c = static_cast<unsigned char>(sText[nPos]);
        const size_t nBytes = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const size_t nCost = nBytes == 4 ? 2 : 1;  // a pair outside the BMP
        if (nUsed + nCost > nUnits || nPos + nBytes > sText.size())
            break;
        nUsed += nCost;
        nPos += nBytes;
    }
    return nPos == sText.size() ? sText : sText.substr(0, nPos);
}

void CMediaFile::WriteRecord(const MediaFileRecord& r)
{
    Short(r.nDiskFirst);
    Short(r.nDiskLast);
    Number(r.nFlag);
    Number(r.nDirType);
    Number(r.nPathId);
    Number(r.nFileId);
    Number(r.nHeaderSize);
    Number(r.nFileSize);
    Number(r.nOriginalSize);
    Number(r.nStreamSize);
    Number(r.nBackupTime);
    Text(r.sFileName);
    Number(r.nModifyTime);
    Number(r.nGmtTime);
    Number(r.nAttributes);
    Number(r.nHeaderFlags);
    EndLine(false);
}

void CMediaPath::WriteRecord(const MediaPathRecord& r)
{
    Number(r.nId);
    Number(r.nShareId);
    Number(r.nDirId);
    Number(r.nDirType);
    Text(r.sShareName);
    Text(r.sDirName);
    EndLine(false);
}

void CMediaMail::WriteRecord(const MediaMailRecord& r)
{
    Number(r.nFileId);
    Text(r.sSubject);
    Text(r.sAttachNames);
    Number(r.nAttachNumber);
    Number(r.nMailSize);
    Number(r.nReceivedTime);
    Number(r.nCreationTime);
    Number(r.nSentTime);
    Text(r.sCategories);
    Text(r.sCompanies);
    Short(r.nImportance);
    Text(r.sTo);
    Text(r.sFrom);
    Text(r.sBcc);
    Text(r.sCc);
    Short(r.nFlag);
    Short(r.nPriority);
    EndLine(false);
}

void CMediaAS400::WriteRecord(const MediaAS400Record& r)
{
    Number(r.nFileId);
    Text(r.sObjectName);
    Text(r.sObjectType);
    Number(r.nSize);
    EndLine(false);
}

void CMediaComRef::WriteRecord(const MediaComponentRefRecord& r)
{
    Number(r.nComponentFileId);
    Number(r.nComponentGeneration);
    Number(r.nEntryFileId);
    Number(r.nEntryGeneration);
    Text(r.sEntryName);
    Number(r.nEntryFlags);
    // The two further texts are always written empty.
    AddField("");
    AddField("");
    EndLine(false);
}

void CMediaInfoFile::List(const std::vector<std::string>& texts)
{
    std::string sJoined;
    for (size_t n = 0; n < texts.size(); ++n) {
        if (n > 0)
            sJoined += '\f';
        sJoined += texts[n];
    }
    Text(sJoined);
}

namespace mediainfofiles {
namespace {

// Whole seconds of a text of milliseconds: its leading signed decimal
// divided by 1000 (no digits: 0).
int64_t SecondsOfMilliseconds(const std::string& sText)
{
    size_t n = 0;
    bool bNegative = false;
    if (n < sText.size() && (sText[n] == '-' || sText[n] == '+'))
        bNegative = sText[n++] == '-';
    int64_t nValue = 0;
    for (; n < sText.size() && sText[n] >= '0' && sText[n] <= '9'; ++n) {
        if (nValue > (INT64_MAX - 9) / 10)
            break;  // beyond any date: the digits read so far
        nValue = nValue * 10 + (sText[n] - '0');
    }
    return (bNegative ? -nValue : nValue) / 1000;
}

}  // namespace
}  // namespace mediainfofiles

void CMediaGapp::WriteRecord(int64_t nFileId, const Ombrix::Item& item)
{
    using mediainfofiles::SecondsOfMilliseconds;
    const Ombrix::ItemData& data = item.ItemData;
    const Ombrix::DocumentExtendedData& doc = item.ExtendedData.DocumentExtendedData;
    const Ombrix::ContactExtendedData& contact = item.ExtendedData.ContactExtendedData;
    const Ombrix::CalendarExtendedData& calendar = item.ExtendedData.CalendarExtendedData;
    const Ombrix::EmailExtendedData& mail = item.ExtendedData.EmailExtendedData;
    Number(nFileId);
    Text(data.itemName);
    Short(data.ItemType);
    Text(data.itemPath);
    AddField("");  // a text the item's archived form does not carry
    Text(data.itemMimetype);
    Number(SecondsOfMilliseconds(doc.CreationDate));
    Text(doc.Labels);
    List(doc.Revisions);
    Text(doc.DocumentName);
    List(contact.Group);
    List(contact.Address);
    Text(contact.Birthday);
    List(contact.Email);
    List(contact.Events);
    Text(contact.NickName);
    List(contact.Organization);
    List(contact.Phone);
    List(contact.Relation);
    Text(contact.ContactName);
    Text(calendar.Author);
    Number(SecondsOfMilliseconds(calendar.ToDate));
    Number(SecondsOfMilliseconds(calendar.FromDate));
    Text(calendar.Title);
    Text(mail.Subject);
    List(mail.Attachments);
    Number(SecondsOfMilliseconds(mail.SentDate));
    Number(SecondsOfMilliseconds(mail.ReceivedDate));
    List(mail.Bcc);
    List(mail.Cc);
    List(mail.From);
    List(mail.To);
    List(mail.Labels);
    Text(mail.InReplyTo);
    Text(mail.MessageFlag);
    Text(mail.Priority);
    Text(mail.Importance);
    Short(mail.AttachmentCount);
    Text(item.ExtendedData.SiteExtendedData.WebSpace);
    EndLine(false);
}

void CMediaCloud::WriteRecord(const Office365ItemRecord& r)
{
    Number(r.fileid);
    Text(r.itemname);
    Short(r.itemtype);
    Text(r.itempath);
    Text(r.itemmimetype);
    Number(r.creationdate);
    for (const std::string* p : {&r.labels, &r.revisions, &r.documentname, &r.group, &r.address, &r.birthday,
                                 &r.email, &r.events, &r.nickname, &r.organization, &r.phone, &r.relation,
                                 &r.contactname, &r.author})
        Text(*p);
    Number(r.todate);
    Number(r.fromdate);
    Text(r.title);
    Text(r.subject);
    Text(r.attachments);
    Number(r.sentdate);
    Number(r.receiveddate);
    Text(r.bccaddr);
    Text(r.ccaddr);
    Text(r.fromaddr);
    Text(r.toaddr);
    Text(r.labels);  // the labels again, where mediagap has the e-mail labels
    Text(r.inreplyto);
    Text(r.messageflag);
    Text(r.priority);
    Text(r.importance);
    Number(r.attachmentcount);
    Text(r.webspace);
    Number(r.size);
    Text(r.changekey);
    Text(r.folderid);
    Number(r.status);
    Number(r.eventtime);
    Text(r.duration);
    Number(r.isalldayevent);
    Number(r.iscancelled);
    Number(r.ismeeting);
    Number(r.isrecurring);
    Text(r.mailadmin);
    Text(r.mapirecipient);
    Text(r.mailpager);
    Text(r.mailreferences);
    Text(r.dirname);
    EndLine(false);
}
