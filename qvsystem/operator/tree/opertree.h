// The operator's QvTree (270 v25): the client tree, a client's backup sets
// and a set's items (treelistings.h), and the actions an operator runs from
// the tree.  Answered where it arrives, but for kind 8, which runs on the
// node that holds the client.
//
// Request header fields as the kinds read them: m_nCommand the kind, m_sText
// the text argument, m_nAccountID / m_nBoxId the two ids (account, client
// for kinds 8 and 13 and 7's client in m_nBoxId; client, account for kinds
// 11 and 12), m_szBoxNumber a client number (kind 11), m_nNodeId the node
// of kind 8, m_nSetId the backup set (below 1: the whole client).
//
// Operation 1, by kind:
//   0  every customer and client (ListTreeCustomers, order -1)
//   2  the backup sets of the client whose number is the text
//   7  the client's scan flag: the answer's value is bit 16 of scan_flag
//   8  the daily administration of a client or set on the node m_nNodeId
//      (forwarded there by the cluster; "QVERR_INVALID_N_PLUS_1_ID" for a
//      node that is none): the run options from the text's letters ("S"/"s"
//      0x20000, "F"/"f" 0x10000, "U"/"u" 0x40000), the backup-set lock
//      (read/write, the administration's type and name) owned by the
//      activity
//   9  refused: "RODOZIRIZ_DISABLED_FEATURE_ERR" ("Shared/Attached")
//   10 the top two item levels of the set the text names
//      ("account/client/set")
//   11 a replication check of the client number (no set) or the set,
//      urgent when the text is "True" in any case
//   12 flag 0x40 of the set's root description turned into 0x04, under the
//      set's backup-set lock (type 20, the operator as owner), then a
//      tree refresh (kind 9, account, client) to every console
//   13 whether the administration's lock of the client or set can be had:
//      taken and released again
//   1, 3 to 6, above 13: an empty answer without error.
// Kinds 8, 11 and 12 are the administrator's: others get
// "QVERR_USER_NOT_ALLOWED_OPERATION" (a forwarded request was checked on
// the director).
// Operation 2: the entries' states of one directory: the text
// "account/client/set/directory", the request's rows their file ids (none:
// the directory itself); one row per entry found (field 11: the 108-byte
// sync state), the first miss ends the list with the answer's value 0.
// Operation 4 with kind 0: the stored file of the text
// "account/client/set/application/directory/file.generation": one row with
// its directory's and the set's names.
// Texts longer than 1023 (operation 2) or 1199 (operation 4) characters,
// and operation 4's texts without an account, client and set id above 0:
// "QVERR_FAILED_TO_PARSE_PATH", never cut; operation 2 with such ids looks
// nothing up.  Other operations, and 4 with
// another kind: "QVERR_INVALID_OPERATION".
// Missing client rows (kinds 7, 8, 13): "QVERR_FAILED_TO_GET_QVBOX_INFO"
// with the client id; a failed query: the database error.  Lock refusals
// are the director's errors.
//
// Called by the operator dispatcher (one connection's worker) and by the
// cluster's node executor; the handler holds no lock of its own.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The kinds of operation 1 the handler serves.
constexpr int32_t kQvTreeListCustomers = 0;
constexpr int32_t kQvTreeListBackupSets = 2;
constexpr int32_t kQvTreeScanFlag = 7;
constexpr int32_t kQvTreeStartAdministration = 8;
constexpr int32_t kQvTreeSharedAttached = 9;
constexpr int32_t kQvTreeListSetItems = 10;
constexpr int32_t kQvTreeReplicationCheck = 11;
constexpr int32_t kQvTreeDescriptionFlag = 12;
constexpr int32_t kQvTreeLockTest = 13;

// The longest texts operations 2 and 4 read.
constexpr size_t kQvTreeEntryPathLimit = 1023;
constexpr size_t kQvTreeFilePathLimit = 1199;

// The administration's option bits the letters of a request's text ask for.
int64_t QvTreeAdministrationOptions(const std::string& sLetters);

int OperOnQvTree(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
