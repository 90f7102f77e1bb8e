// The deletion of registered standby-VM servers or hosts with what points
// to them: for the id an item names, the standby settings of every backup
// set with a machine row on it are withdrawn (vuv_vbs.flags 0: the set
// counts as not configured until an operator configures it again), the
// disks of those machine rows (audit table 57) and the machine rows (56)
// go; then the registered rows that the item's own condition selects (a
// server by its name, a host by its address and user name) go.  The
// deletes are audited under the operator's name.  All of it is one
// transaction: a failure leaves nothing changed.
//
// No state; the audit manager's mutex is taken per audited statement while
// the body's pooled connection holds the transaction.  Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ApiPreparedStatement;
class CApiError;

namespace vuvregistry {

// The table of the registered rows and the vuv_machines column that names
// one of them.
struct RegistryTable {
    int nAuditTable;                   // 54 vuv_servers, 55 vuv_esx
    const char* pszMachineColumn;      // "vuv_id", "esx_id"
    std::vector<std::string> entries;  // the columns an audit remark records
};

// Deletes as above: the standby settings on nId when it is not 0, then the
// table's rows that rowCondition (its SQL text without WHERE, its
// parameters bound) selects.  With nId 0 no standby setting is touched.  A
// failed statement gives the connection's error (0x304).  A condition that
// selects no row deletes nothing and succeeds.
bool DeleteRegisteredRows(const std::string& sUser, const RegistryTable& table, int64_t nId,
                          const ApiPreparedStatement& rowCondition, CApiError& error);

}  // namespace vuvregistry
