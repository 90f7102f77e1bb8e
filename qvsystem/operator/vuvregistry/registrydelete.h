// The deletion of one registered standby-VM server or host with what points
// to it: the standby settings of every backup set with a machine row on it
// are withdrawn (vuv_vbs.flags 0: the set counts as not configured until an
// operator configures it again), the disks of those machine rows (audit
// table 57) and the machine rows (56) go, and then the server's or host's
// own row; the deletes are audited under the operator's name.  All of it
// is one transaction: a failure leaves nothing changed.
//
// No state; the audit manager's mutex is taken per audited statement while
// the body's pooled connection holds the transaction.  Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CApiError;

namespace vuvregistry {

// The table of the registered rows and the vuv_machines column that names
// one of them.
struct RegistryTable {
    int nAuditTable;                   // 54 vuv_servers, 55 vuv_esx
    const char* pszIdColumn;           // "server_id", "esx_id"
    const char* pszMachineColumn;      // "vuv_id", "esx_id"
    std::vector<std::string> entries;  // the columns an audit remark records
};

// Deletes the row nId of the table as above.  An id of 0 or below is
// refused with "QVERR_VUV_REGISTRY_NO_ID" (0x301) and nothing runs; a
// failed statement gives the connection's error (0x304).  An id that names
// no row deletes nothing and succeeds.
bool DeleteRegisteredRow(const std::string& sUser, const RegistryTable& table, int64_t nId, CApiError& error);

}  // namespace vuvregistry
