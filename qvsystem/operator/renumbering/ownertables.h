// The tables that refer to a customer or to a client, as data: renumbering
// re-points them and the customer delete clears the ones marked so, both
// from these lists, so a table added here is followed by both.
//
// Statement parameters: customers :AccNum / :OldAccNum (account numbers),
// :AccID / :OldAccID (account ids); clients :BoxNum / :OldBoxNum (client
// numbers), :BoxID / :OldBoxID (client ids).  No state, any thread.
#pragma once

#include <string>
#include <vector>

namespace renumbering {

// What a reference column holds.
enum class RefersBy { Number, Id };

// One table's reference: the column compared (by number or by id) and the
// further columns set in the same statement (a SET clause's tail, such as
// "acc_id = :AccID"; empty for none).
struct OwnerReference {
    const char* pszTable;
    const char* pszColumn;
    RefersBy eBy;
    const char* pszAlsoSet;
    // Customers: the customer delete clears the table's rows of the account
    // id.  Clients: a failure of the re-pointing names the table.
    bool bMarked;
};

// The customer's references in the order renumbering re-points them: those
// by account number, then those by account id.
const std::vector<OwnerReference>& CustomerReferences();
// The client's references in the order renumbering re-points them: those by
// client id, then those by client number, then the invoice and media
// request columns.
const std::vector<OwnerReference>& ClientReferences();
// The client's further references, re-pointed after those above: rows that
// name the client but are not cleared with its other rows (its service
// levels, the histories of its restores, drills, media requests, deletions
// and outages, and the clients made from it as a template).
const std::vector<OwnerReference>& ClientHistoryReferences();

// "UPDATE t SET column = :New[, more] WHERE column = :Old" for a customer
// reference (number: :AccNum/:OldAccNum; id: :AccID/:OldAccID).
std::string CustomerRepointSQL(const OwnerReference& reference);
// The same for a client (number: :BoxNum/:OldBoxNum; id: :BoxID/:OldBoxID).
std::string ClientRepointSQL(const OwnerReference& reference);
// "DELETE FROM t WHERE column = :OldAccID" for a customer reference by id.
std::string CustomerClearSQL(const OwnerReference& reference);
// "DELETE FROM t WHERE column = :OldBoxID" (by id) or ":OldBoxNum" (by
// number) for a client reference.
std::string ClientClearSQL(const OwnerReference& reference);

}  // namespace renumbering
