// The record that describes one cloud-mailbox item (item kinds 56 to 68) in
// the ACL block of its stored file: named values in an attribute text,
// name="value" pairs, looked up one after the other in a fixed order.
// Media export copies it into its catalogue; the stored item reader shows
// its itemname.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CloudItemRecord
{
public:
    // The values the attribute text must carry for "name" and "aclversion".
    static constexpr const char* RECORD_NAME = "Office365";
    static constexpr const char* RECORD_VERSION = "1.0.0.0";

    virtual ~CloudItemRecord() = default;

    // Fills the record from the attribute text of a decoded block's payload
    // (nLength bytes; the lookups never go past them).  Attributes are
    // looked up from a moving cursor in this order: name, aclversion,
    // dirname, dirindent, reqid, username, itemtype, itemid, baseitemid,
    // modifieddate, localpath, itemname, itempath, itemmimetype,
    // creationdate, labels ... author, fromdate, todate, title, subject,
    // attachments, sentdate, receiveddate, bccaddr ... importance,
    // attachmentcount, webspace, size, changekey, folderid, status,
    // eventtime, duration, isalldayevent ... isrecurring, mailadmin ...
    // mailreferences, fileid, backuptype; an attribute standing before one
    // looked up earlier counts as absent.
    // A number is the leading signed decimal of its value (absent or no
    // digits: 0).  An absent text leaves its field unchanged.  False at the
    // first text whose value has no closing quote within the text (fields
    // read before stay filled), or when name is not "Office365" or
    // aclversion not "1.0.0.0" (absent included).
    bool Parse(const char* pText, uint32_t nLength);

    // Fills the record from the ACL block of a stored item: nLength bytes
    // holding a checksummed block (extendfs/checksummedblock.h) of version
    // 1 whose payload, from its first byte, is the attribute text; only its
    // payloadLength meaningful bytes are parsed, never the padding behind
    // them nor anything past nLength.  False, the record untouched, when
    // pData is null or the block does not decode (shorter than its header,
    // another version, a block kind above 1, a stored or meaningful length
    // out of range, payload or CRC cut off, CRC mismatch); else Parse's
    // result, with nStreamBytes the ACL block's byte count.
    bool ParseAclBlock(const unsigned char* pData, size_t nLength);

    // The bytes of the attribute text (or ACL block) the record was parsed
    // from.
    uint32_t nStreamBytes = 0;

    // The 41 texts.
    std::string dirname, username, itemid, baseitemid, localpath, itemname, itempath, itemmimetype;
    std::string labels, revisions, documentname, group, address, birthday, email, events, nickname,
        organization, phone, relation, contactname, author;
    std::string title, subject, attachments;
    std::string bccaddr, ccaddr, fromaddr, toaddr, inreplyto, messageflag, priority, importance;
    std::string webspace, changekey, folderid, duration;
    std::string mailadmin, mapirecipient, mailpager, mailreferences;

    // The numbers.
    int16_t dirindent = 0;
    int16_t itemtype = 0;
    int64_t reqid = 0, modifieddate = 0, creationdate = 0, fromdate = 0, todate = 0, sentdate = 0,
            receiveddate = 0, attachmentcount = 0, size = 0, status = 0, eventtime = 0, isalldayevent = 0,
            iscancelled = 0, ismeeting = 0, isrecurring = 0, fileid = 0, backuptype = 0;
};

// Looks up pszName="value" from pCursor within the nRemaining bytes behind
// it (a plain substring search: the name also matches the end of a longer
// name).  Not found: true, cursor and sValue untouched.  Found: the cursor
// moves past the opening quote; the value ends at the first quote not
// preceded by a backslash (backslashes stay in the value); no such quote
// within the remaining bytes: false; else sValue is the value, the cursor
// stands on the closing quote and true.  nRemaining follows the cursor.
bool GetItemAttribute(const char*& pCursor, uint32_t& nRemaining, const char* pszName, std::string& sValue);

// The item record of directory kinds 56 to 68 under the name the media
// export and the stored item reader use.
using Office365ItemRecord = CloudItemRecord;

// Fills the record from an item's security-information stream (nCount
// bytes at pBytes): CloudItemRecord::ParseAclBlock.  The callers report
// "QVERR_SHORT_ACL_READ" for false.
bool ReadOffice365Attributes(Office365ItemRecord& record, const unsigned char* pBytes, size_t nCount);
