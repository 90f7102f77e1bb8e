// The listings of the operator's client tree (QvTree responses): every
// customer with its clients, the backup sets of one client, and the top two
// item levels of one backup set; with the row builders of the item levels
// and the splitter of a backup set's name.
//
// Direct callers too: the scheduled reports build a QvTree response of their
// own for ListTreeCustomers.  No connection, no dispatcher, no operator is
// needed by any of them.  A set name's parts come from SplitSetName
// (util/setname.h).
//
// Errors go into the response's CApiError: a failed statement as the
// database error (0x304, the connection's number, -2 when it has none, and
// text), a message key as 0x301.  Rows appended before a failure stay.
//
// Locks: ListTreeBackupSets takes each set's exclusive backup-set lock
// through the director without waiting, and only to save a converted name;
// nothing else here locks.  Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/records/operatorviewrecords.h"
#include "util/setname.h"

class CDirDesc;

// The longest set path (account/client/set) ListTreeSetItems reads; a
// longer one is refused with "QVERR_FAILED_TO_PARSE_PATH", never cut.
constexpr size_t kTreeSetPathLimit = 1023;
// The longest name part a row takes (SplitSetName cuts longer ones at a
// character boundary).
constexpr size_t kTreeNamePartLimit = kSetNamePartLimit;

// Lock type of the backup-set lock under which a set's root description is
// rewritten (the converted name here, the flag change of QvTree kind 12).
constexpr int32_t kTreeDescriptionLockType = 20;

// Every customer and its clients, one row per (customer, client), a
// customer without clients once with empty client fields.  nOrder: 0 client
// number, 1 company name, 5 company name then client number, 6 account
// number, any other account number then client number.  On success the
// header's value is 0 and its text empty.  Row: 1 account id; 2 the
// customer's status (low 16 bits) with its flag above (shifted by 16), bit
// 23 set when an account-level delete lock is in force; 3 client status; 4
// client flags, 0x80 with the client's delete lock in force; 5 company; 6
// client number; 7 account number; 8 client description; 10 client id; 12
// client type.
void ListTreeCustomers(QvTree_Response_Msg& response, int nOrder);
// ListTreeCustomers with order -1.
void ListTreeCustomersDefault(QvTree_Response_Msg& response);

// The backup sets of the client with that number, one row per set folder of
// the stored data, in the folder walk's order; the response's list is
// emptied first.  Row: 8 "account\client\set", 10 the set id, 5 the set id
// in decimal, 6 and 7 the "STATUS_UNKNOWN" text; when the set's root
// description loads: 1 its flags, 2 its type (bits 12 to 15 cleared), 5 to
// 7 the name's parts (SplitSetName), 11 the 100-byte statistics record with
// the sync time and the second header value (32-bit little-endian each).
// A name "set (computer)" is shown as "set\computer" and saved so only
// under the set's exclusive lock (sOwner its owner text), taken without
// waiting; when the set is busy the row shows it converted and nothing is
// written.  No client row: "QVERR_FAILED_TO_GET_QVBOX_INFO" with the number.
// Errors of the folder walk go to the event log, not to the response.
void ListTreeBackupSets(const std::string& sClientNumber, QvTree_Response_Msg& response,
                        const std::string& sOwner = std::string());

// The top-level items of the set that the request's text names
// ("account/client/set") and the items below each of them.  A text without
// two separators: "QVERR_FAILED_TO_PARSE_PATH" with the unread rest; ids of
// 0 or below: the same with the text; longer than kTreeSetPathLimit: the
// same without it.  A top-level item
// without a description is listed as "QVERR_UNKNOWN_FILENAME"; a sub-item
// without one is left out.
void ListTreeSetItems(const QvTree_Request_Msg& request, QvTree_Response_Msg& response);

// The row of top-level item nItemId: 1 the id, 2 the entry's kind (its
// type, 16-bit signed), 3 0, 5 the kind's prefix ("Registry on ", "Bindery
// on ", "NDS on ", "Service Database on ", "System State on " for kinds 1,
// 2, 3, 7, 8) and the name (kind 4: its first "?" becomes "-"), 12 the file
// flag.
void FillTreeItemRow(int64_t nItemId, bool bFileFlag, const CDirDesc& entry, QvTreeList& row);
// The row of sub-item nSubItemId of nItemId: 1 and 10 the ids, 2 the kind,
// 3 1, 12 the file flag, 5 the name's part below the item: kind 4 after its
// first "?" became "-" and its first "[...]" was taken out, the text behind
// the item's name and one more character (nPrefixLength -1: behind the first
// backslash); other kinds the text behind the first backslash.  No such
// text: empty.
void FillTreeSubItemRow(int64_t nItemId, int64_t nSubItemId, int nPrefixLength, bool bFileFlag,
                        const CDirDesc& entry, QvTreeList& row);

// The set's per-set yes/no of its stored files: the case-sensitivity flag
// (0x2) of the data header of the first stored file found in the set
// ("account/client/set"), a directory's own files before its file store.
// True when the text does not hold three ids above 0, or when the set holds
// no readable stored file.
bool ReadSetFileFlag(const std::string& sSetPath);

// The 108 bytes of field 11 of a set or entry row: the description's
// statistics record in its long form, then its sync time and its second
// header value as 32-bit little-endian numbers.
void FillTreeSyncState(const CDirDesc& desc, QvTreeList& row);
