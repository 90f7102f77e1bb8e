// The runtime upgrades of the system database: numbered steps that change
// its content where the schema scripts cannot, because they need the
// storage, the stored-secret coder or the server's own rules.  Row -11 of
// qv_config holds the level reached: level n means that steps 0 to n-1
// have run.  CQvSystemApplication::RuntimeDatabaseUpgrade (start-up
// preparation) runs the due steps and stores the level reached.
//
// Every step works on the pooled connection of the system database and
// runs again from its beginning, at the next start, after a failure; each
// change of one owner or row is one transaction, so a failure leaves no half
// change.  Failures become event-log rows (type and category of the error,
// its number and text, empty user, extra number 0) whose extra text names
// the step.  Runs on the start-up thread before any listener accepts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CApiError;

// The qv_config id of the upgrade level, and the level of a database on
// which every step has run.
constexpr int32_t kRuntimeUpgradeLevelId = -11;
constexpr int32_t kRuntimeUpgradeTopLevel = 10;

// Runs the steps from nLevel on, in order, and returns the level reached:
// the number of the first step that failed, or 10.  Step 6's result is not
// looked at (step 7 always follows it).  A level outside 0 to 9 runs no
// step and is returned as it is.
int32_t RunRuntimeUpgradeSteps(int32_t nLevel);

// Step 0 to 1: backup_sets rebuilt from the storage.  Reads first: the
// clients (customer joined with qvbox on account_num; a failure logs and
// returns false with backup_sets as it was) and, for each, its sets
// (AddClientBackupSets); a client folder that cannot be listed (other than
// a missing one: the storage is not there) returns false with nothing
// changed.  Then one transaction deletes every backup_sets row but those of
// sets whose description could not be read, and inserts
// one row per described set; a failing statement rolls it all back and the
// step returns false.  Errors are logged with "Add Backup Sets".  True once
// the transaction is committed, whatever single sets' descriptions gave.
bool UpgradeRebuildBackupSets();

// One backup set as its folder's directory description gives it.
struct SRebuiltBackupSet {
    int64_t m_nBoxId = 0;
    int64_t m_nReqId = 0;       // the set id within the client
    std::string m_sName;
    int32_t m_nType = 0;        // the bits 0xF000 cleared
    int64_t m_nFiles = 0;       // the sum of the four file counters
    double m_dProtSize = 0;     // the sum of the four protected sizes
    double m_dQvSize = 0;       // the sum of the four stored sizes
};

// What step 0 found of the clients' sets: the sets to insert, the sets
// (box id, set id) whose description could not be read (their rows stay)
// and the clients whose folder could not be listed (the step then changes
// nothing).
struct SBackupSetRebuild {
    std::vector<SRebuiltBackupSet> m_Sets;
    std::vector<std::pair<int64_t, int64_t>> m_Unreadable;
    std::vector<int64_t> m_UnlistedClients;
};

// Walks the client's set folders (the path manager's id iterator; a client
// without a folder or without sets adds nothing) and loads each set's
// directory description into rebuild.  A description that cannot be read
// is logged ("Add Backup Sets"), its set listed as unreadable, and the walk
// goes on; a folder listing that fails other than for a missing folder is
// logged and the client listed as unlisted.  False when anything failed.
bool AddClientBackupSets(int64_t nAccountId, int64_t nBoxId, SBackupSetRebuild& rebuild);

// Step 1 to 2: set_id of the backup sessions of the last 31 days in
// connection_log (session_type 1, a client number) becomes the id of the
// client's backup set named as the session's description (the lowest such
// id; NULL when none).  One statement; a failure is logged ("Runtime DB
// upgrade") and returns false.
bool UpgradeConnectionLogSetIds();

// Step 2 to 3: lastbkup_time of every backup set becomes the start of its
// latest backup session strictly within the last 31 days (NULL without
// one), and lastbkup_comp of the sets with a time the completion of that
// session.  Both statements in one transaction; a failure appends the
// failing statement to the error, logs it ("Runtime DB upgrade") and
// returns false with neither change made.
bool UpgradeLastBackupColumns();

// Step 3 to 4: every user_role row outside the domain "." moves to ".":
// deleted when the same (username, role_ids, isgroup) is already there,
// else its domain set to "." (one statement per row).  Then the operator
// authenticator's settings are invalidated.  Failures are logged ("Runtime
// DB upgrade 3 to 4 (1)" read, "(2)" count, "(3)" change) and return false;
// rows already moved stay moved.
bool UpgradeUserRoleDomains();

// Step 4 to 5: acc_key and box_key of every qvbox_enckey row (read into a
// list first) move to the "aes-256-cbc$" form: a key of type above 0 is
// handed to the stored-secret coder as a stored text (the current form is
// kept, an older one decoded and encrypted again); a key of type 0 or below
// becomes NULL, and a missing key (NULL) stays NULL.  One update per row.  The first failure is logged ("Runtime
// DB upgrade 4 to 5 (n)": 1 read, 2/3 account key in/out, 4/5 client key
// in/out, 6 update; never a key text) and returns false; rows already
// updated stay updated.
bool UpgradeEncryptionKeys();

// Step 5 to 6: every customer and client gets a location row of its own.
// Owners (the account id of a customer, minus the box id of a client) are
// grouped by location_id; in each group, in ascending location order, the
// lowest owner number keeps the row and every other owner gets a copy under
// a new id of the director's location sequence: the copy's insert and the
// owner's new location_id are one transaction.  A shared row that does not
// exist is not copied.  The first failure is logged ("Runtime DB upgrade 5
// to 6 (n)": 1 customers, 2 clients, 3 copy, 4 owner) and returns false.
bool UpgradeSplitSharedLocations();

// Step 6 to 7: the record file of every customer (ascending account id) and
// of every client (ascending account id, then box id) written from the
// database.  Failures are logged ("Runtime DB upgrade 6 to 7 (1)" customer,
// "(2)" client) and the loop goes on; a failing query skips its loop.
// Always true.
bool UpgradeWriteRecordFiles();

// Step 7 to 8: bit 0x20 of the second byte of every client's 6-byte tools
// bitmap (clients_tools.tools, scrambled) set, one update per row.  A
// failed read is logged ("Runtime DB upgrade 7 to 8 (1)") and returns false;
// a failed update is logged ("(2)"), the loop goes on, and the step returns
// false so that the next start sets the bits still missing.
bool UpgradeClientToolsBit();

// Step 8 to 9: retire_storage from one row per retired location (the level
// an older server had reached) to one row per piece still to move.  First
// the table's key on loc_id goes and the unique index on the four ids
// comes (one transaction; nothing where they are so already).  Then each
// location of the table (ascending) is scanned as RetireStorageAdd scans it
// (ScanRetiredLocation, which moves the walked folders' presence off the
// location) and its pieces are inserted in one transaction; a row already
// there stays, so the old row, itself a piece, is kept.  After the scans
// the link cache of every node is cleared.  Failures are logged ("Runtime
// DB upgrade 8 to 9 (n)": 1 schema, 2 read, 3 insert) and return false; the
// next start scans again, which finds what is still on the locations.
bool UpgradeRetireStoragePieces();

// Step 9 to 10: every zek_server cookie still in its raw 16 bytes is
// written in the stored-secret form (system/links/zekcookie.h); cookies
// already in that form, and empty ones, stay.  One statement per cookie
// value, so a failure leaves no row half changed: it is logged ("Runtime DB
// upgrade 9 to 10 (2)"; the read's failure "(1)") without the cookie, and
// false is returned with the rows done so far kept.  Needs the
// stored-secrets key.
bool UpgradeZekCookies();
