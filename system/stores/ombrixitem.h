// The description of one item that a backup client protects item by item
// (documents, contacts, calendar entries, mails, sites), as stored in the
// ACL block of the item's stored file and in media catalogues.
//
// Every class archives its members in the order declared here, each under
// its own name as element name, symmetric for saving and loading and
// independent of archive and class version.  All ten archived types (the
// eight classes, the vector of ItemData and the text list) keep the
// library's defaults: class version 0, class information written, tracking
// only through pointers (never used here), no export key.  Every member is
// archived whatever the item kind, so an item of one kind carries the other
// kinds' members empty.  Order, names and versions are fixed by the texts
// the backup clients write: never reorder or rename a member, never give a
// class a version or an export key.  The serialize operations are instantiated for the
// XML output archive and CItemXmlIArchive only (ombrixitemxml.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Ombrix
{

using TextList = std::vector<std::string>;

// What kind of item an ItemData describes; the backup client gives the
// values their meaning.  Archived as a signed 32-bit number.
enum ItemTypeValue : int32_t
{
    ItemTypeDefault = 1,
};

class ItemData
{
public:
    virtual ~ItemData() = default;

    int32_t RequestId = 0;
    ItemTypeValue ItemType = ItemTypeDefault;
    std::string UserName;
    std::string itemId;
    std::string itemName;
    std::string dateModified;
    std::string itemPath;
    std::string localPath;
    std::string itemMimetype;

    // Not archived: the backup client's and media export's own state,
    // carried along by copies.
    std::string baseItemId;
    std::string backupType;
    int64_t nSize = 0;
    int32_t nFlags = 0;
    bool bSelected = false;

    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class DocumentExtendedData
{
public:
    virtual ~DocumentExtendedData() = default;
    std::string CreationDate;
    std::string Labels;
    TextList Revisions;
    std::string DocumentName;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class ContactExtendedData
{
public:
    virtual ~ContactExtendedData() = default;
    TextList Group;
    TextList Address;
    std::string Birthday;
    TextList Email;
    TextList Events;
    std::string NickName;
    TextList Organization;
    TextList Phone;
    TextList Relation;
    std::string ContactName;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class CalendarExtendedData
{
public:
    virtual ~CalendarExtendedData() = default;
    std::string Author;
    std::string ToDate;
    std::string FromDate;
    std::string Title;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class EmailExtendedData
{
public:
    virtual ~EmailExtendedData() = default;
    std::string Subject;
    TextList Attachments;
    std::string SentDate;
    std::string ReceivedDate;
    TextList Bcc;
    TextList Cc;
    TextList From;
    TextList To;
    TextList Labels;
    std::string InReplyTo;
    std::string MessageFlag;
    std::string Priority;
    std::string Importance;
    int32_t AttachmentCount = 0;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class SiteExtendedData
{
public:
    virtual ~SiteExtendedData() = default;
    std::string WebSpace;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class ExtendedData
{
public:
    virtual ~ExtendedData() = default;
    Ombrix::DocumentExtendedData DocumentExtendedData;
    Ombrix::ContactExtendedData ContactExtendedData;
    Ombrix::CalendarExtendedData CalendarExtendedData;
    Ombrix::EmailExtendedData EmailExtendedData;
    Ombrix::SiteExtendedData SiteExtendedData;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

class Item
{
public:
    virtual ~Item() = default;
    Ombrix::ItemData ItemData;
    std::vector<Ombrix::ItemData> SubItemData;
    Ombrix::ExtendedData ExtendedData;
    template <class Archive> void serialize(Archive& ar, unsigned int nVersion);
};

} // namespace Ombrix
