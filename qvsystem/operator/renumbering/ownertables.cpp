/*
 * Holds the lists of table columns that name a customer or a client, and turns one entry into the
 * UPDATE that moves its rows to a new identity or the DELETE that removes them. The lists are
 * plain data and the builders return text, so the caller runs the statements and binds the
 * parameters. A caller walks a list from front to back and builds one statement per entry. An
 * entry's kind, number or id, decides which pair of parameters its statement compares and sets.
 */
#include "qvsystem/operator/renumbering/ownertables.h"

namespace renumbering {

namespace {

// Shared by the customer and client builders, which differ just in the parameter names they pass.
// Table and column names are spliced into the text because a bound parameter cannot stand for an
// identifier; the values stay parameters. The entry healing_history / account_num of the customer
// list gives "UPDATE healing_history SET account_num = :AccNum, acc_id = :AccID WHERE account_num
// = :OldAccNum".
std::string RepointSQL(const OwnerReference& reference, const char* pszNewNumber, const char* pszOldNumber,
                       const char* pszNewId, const char* pszOldId)
{
    const bool bNumber = reference.eBy == RefersBy::Number;
    std::string sSQL = std::string("UPDATE ") + reference.pszTable + " SET " + reference.pszColumn + " = " +
                       (bNumber ? pszNewNumber : pszNewId);
    // Tests the first character, so an entry without further columns needs an empty string here
    // and never a null pointer.
    if (reference.pszAlsoSet[0] != '\0')
        sSQL += std::string(", ") + reference.pszAlsoSet;
    // Compares the same column that is being set. Once the statement has run, its rows no longer
    // match the old value, so repeating it with the same parameters changes nothing more.
    sSQL += std::string(" WHERE ") + reference.pszColumn + " = " + (bNumber ? pszOldNumber : pszOldId);
    return sSQL;
}

}  // namespace

// The entry for qvbox keeps the customer's clients attached, since a client row names its customer
// by account number. Tables that store the number and the id side by side are matched by number
// and get the id through the further SET text, so both columns change in one statement. The marked
// entries are all by id, which CustomerClearSQL depends on.
const std::vector<OwnerReference>& CustomerReferences()
{
    // Built on the first call, which the language makes safe for concurrent callers, and unchanged
    // afterwards, so the returned reference stays valid for later use.
    static const std::vector<OwnerReference> kReferences = {
        {"qvbox", "account_num", RefersBy::Number, "", false},
        {"connection_log", "account_num", RefersBy::Number, "", false},
        {"sla_event", "account_num", RefersBy::Number, "", false},
        {"sched_report_selection", "account_num", RefersBy::Number, "", false},
        {"head_inv", "b_account_num", RefersBy::Number, "c_account_id = :AccID", false},
        {"healing_history", "account_num", RefersBy::Number, "acc_id = :AccID", false},
        {"cdrequests", "accountnum", RefersBy::Number, "accountid = :AccID", false},
        {"cdrequests_history", "accountnum", RefersBy::Number, "accountid = :AccID", false},
        {"customer_quota", "account_id", RefersBy::Id, "", true},
        {"qvbox_quota", "account_id", RefersBy::Id, "", true},
        {"public_files", "account_id", RefersBy::Id, "", true},
        {"lib_files", "account_id", RefersBy::Id, "", true},
        {"private_files", "account_id", RefersBy::Id, "", true},
        {"persistent_locks", "account_id", RefersBy::Id, "", true},
        {"resume_files", "acc_id", RefersBy::Id, "", true},
        {"extfs_root_cache", "acc_id", RefersBy::Id, "", true},
        {"bandwidth", "cust_id", RefersBy::Id, "", true},
        {"storage_his_settings", "cust_id", RefersBy::Id, "", true},
        {"client_backup_policy", "account_id", RefersBy::Id, "", true},
        {"delete_lock", "account_id", RefersBy::Id, "", true},
        {"ldap_customer", "account_id", RefersBy::Id, "", true},
        {"vuv_vbs", "acc_id", RefersBy::Id, "", true},
        {"hotfix_dir", "cust_id", RefersBy::Id, "", true},
        {"monitoring_clients", "acc_id", RefersBy::Id, "", true},
        {"client_trace_config", "account_id", RefersBy::Id, "", true},
        {"retire_storage", "acc_id", RefersBy::Id, "", true},
        {"replication_resume", "acc_id", RefersBy::Id, "", true},
        {"deltachain_change_log", "account_id", RefersBy::Id, "", true},
    };
    return kReferences;
}

// A table that stores both the client id and the client number without further SET text appears
// twice, such as healing_history with box_id and with qvbox_snum. Each statement then matches and
// changes its own column, so neither disturbs the other's WHERE clause. cdrequests instead changes
// both in one statement, matched by boxid.
const std::vector<OwnerReference>& ClientReferences()
{
    static const std::vector<OwnerReference> kReferences = {
        {"qvbox_quota", "box_id", RefersBy::Id, "", true},
        {"disaster_restore_path", "box_id", RefersBy::Id, "", true},
        {"backup_sets", "box_id", RefersBy::Id, "", true},
        {"bandwidth", "box_id", RefersBy::Id, "", true},
        {"clients_tools", "box_id", RefersBy::Id, "", true},
        {"qvbox_cluster", "box_id", RefersBy::Id, "", true},
        {"qvclientinfo", "box_id", RefersBy::Id, "", true},
        {"qvbox_size", "box_id", RefersBy::Id, "", true},
        {"qvset_size", "box_id", RefersBy::Id, "", true},
        {"private_files", "box_id", RefersBy::Id, "", true},
        {"public_files", "box_id", RefersBy::Id, "", true},
        {"lib_files", "box_id", RefersBy::Id, "", true},
        {"persistent_locks", "box_id", RefersBy::Id, "", true},
        {"process_time", "box_id", RefersBy::Id, "", true},
        {"portable_noscale", "box_id", RefersBy::Id, "", true},
        {"storage_history", "box_id", RefersBy::Id, "", true},
        {"storage_his_settings", "box_id", RefersBy::Id, "", true},
        {"qvset_healing", "box_id", RefersBy::Id, "", true},
        {"qvset_recovery", "box_id", RefersBy::Id, "", true},
        {"healing_history", "box_id", RefersBy::Id, "", true},
        {"resume_files", "box_id", RefersBy::Id, "", true},
        {"archive_request", "box_id", RefersBy::Id, "", true},
        {"extfs_root_cache", "box_id", RefersBy::Id, "", true},
        {"qvbox_enckey", "box_id", RefersBy::Id, "", true},
        {"qvbox_address", "box_id", RefersBy::Id, "", true},
        {"bset_storage_history", "box_id", RefersBy::Id, "", true},
        {"client_backup_policy", "box_id", RefersBy::Id, "", true},
        {"delete_lock", "box_id", RefersBy::Id, "", true},
        {"ldap_qvbox", "box_id", RefersBy::Id, "", true},
        {"vuv_vbs", "box_id", RefersBy::Id, "", true},
        {"hotfix_dir", "box_id", RefersBy::Id, "", true},
        {"monitoring_clients", "box_id", RefersBy::Id, "", true},
        {"deltachain_change_log", "box_id", RefersBy::Id, "", true},
        {"replication_resume", "box_id", RefersBy::Id, "", true},
        {"retire_storage", "box_id", RefersBy::Id, "", true},
        {"clients_users", "box_id", RefersBy::Id, "", true},
        {"client_lock_config", "box_id", RefersBy::Id, "", true},
        {"client_remote_wipe", "box_id", RefersBy::Id, "", true},
        {"client_geo_location", "box_id", RefersBy::Id, "", true},
        {"scheduled_validation", "box_id", RefersBy::Id, "", true},
        {"telemetry_keys", "box_id", RefersBy::Id, "", true},
        {"connection_log", "qvbox_snum", RefersBy::Number, "", true},
        {"charges", "qvbox_snum", RefersBy::Number, "", true},
        {"addons", "qvbox_snum", RefersBy::Number, "", true},
        {"storage", "qvbox_snum", RefersBy::Number, "", true},
        {"sla_event", "qvbox_snum", RefersBy::Number, "", true},
        {"healing_history", "qvbox_snum", RefersBy::Number, "", true},
        {"sched_report_selection", "qvbox_snum", RefersBy::Number, "", true},
        {"head_inv", "b_qvbox_snum", RefersBy::Number, "", false},
        {"cdrequests", "boxid", RefersBy::Id, "qvboxnumber = :BoxNum", false},
    };
    return kReferences;
}

// Kept apart from ClientReferences so that code clearing a client's rows can walk that list
// without touching these. The qvbox entry changes other clients' rows, those whose template is the
// renumbered client, and not the client's own number.
const std::vector<OwnerReference>& ClientHistoryReferences()
{
    static const std::vector<OwnerReference> kReferences = {
        {"qvbox_sla", "qvbox_id", RefersBy::Id, "", true},
        {"restore_log", "box_id", RefersBy::Id, "", true},
        {"restore_reason", "box_id", RefersBy::Id, "", true},
        {"drill_log", "box_id", RefersBy::Id, "", true},
        {"cdrequests_history", "boxid", RefersBy::Id, "qvboxnumber = :BoxNum", true},
        {"file_delete_logs", "qvbox_snum", RefersBy::Number, "", true},
        {"slahistory", "client", RefersBy::Number, "", true},
        {"qvbox", "template_qvbox_snum", RefersBy::Number, "", true},
    };
    return kReferences;
}

// A statement for an entry by number can still contain :AccID, through the further SET text, so
// the parameters to bind follow from the finished text and not from the entry's kind alone.
std::string CustomerRepointSQL(const OwnerReference& reference)
{
    return RepointSQL(reference, ":AccNum", ":OldAccNum", ":AccID", ":OldAccID");
}

// For cdrequests this gives "UPDATE cdrequests SET boxid = :BoxID, qvboxnumber = :BoxNum WHERE
// boxid = :OldBoxID": matched by id, with the new number bound as well.
std::string ClientRepointSQL(const OwnerReference& reference)
{
    return RepointSQL(reference, ":BoxNum", ":OldBoxNum", ":BoxID", ":OldBoxID");
}

// Does not look at the entry's kind: the column is compared with the account id in any case. The
// entry passed must therefore be one by id; for one by number the statement would compare account
// numbers with an id.
std::string CustomerClearSQL(const OwnerReference& reference)
{
    return std::string("DELETE FROM ") + reference.pszTable + " WHERE " + reference.pszColumn + " = :OldAccID";
}

// Unlike the customer form this follows the entry's kind, because the client list has clearable
// entries of both kinds: backup_sets is compared with :OldBoxID, charges with :OldBoxNum.
std::string ClientClearSQL(const OwnerReference& reference)
{
    return std::string("DELETE FROM ") + reference.pszTable + " WHERE " + reference.pszColumn + " = " +
           (reference.eBy == RefersBy::Number ? ":OldBoxNum" : ":OldBoxID");
}

}  // namespace renumbering
