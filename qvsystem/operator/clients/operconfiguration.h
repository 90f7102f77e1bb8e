// The tool-settings requests: each client's tools, local-only store and
// standby-VM quotas (table clients_tools), and the two server settings that
// hold back clients' database backups while administration runs (-12 the
// limit of running administrations, -13 the minutes).  Configuration (364
// version 14), Configuration_v2 (5528 version 1) and Configuration_v3 (5680
// version 1) run the same steps; the later two also carry the VM-replication
// quotas (native quota in GB on the wire, bytes in the table; count quota)
// and differ only in where their item holds the count quota.
//
// Operations (request header: the client id):
//   0  change one client (exactly one item, else "QVERR_MISSING_PARAMETER"):
//      the item's tools value must carry the low 16 bits of its stamp (field
//      2), else "QVERR_INVALID_TOOLS_VALUE" and nothing is written.  Then,
//      under g_SystemLocks.m_ToolSettingsLock: the current quotas are read;
//      a quota lowered below both its current value and what is in use
//      (the used size of the item's local type rounded up to whole GB; the
//      local standby VMs of qvbox_size; the sets with a standby
//      configuration, vuv_vbs flag 2) is refused with
//      "QVERR_LOCAL_ONLY_QUOTA_TOO_SMALL", "QVERR_VUV_LOCAL_QUOTA_TOO_SMALL"
//      or "QVERR_VUV_REMOTE_QUOTA_TOO_SMALL" ({0} the smaller of the two)
//      and nothing is written; otherwise a client without a clients_tools
//      row gets one, and changed quotas are one audited update (audit table
//      26).  After the lock: the tools mask with its quota bits
//      (DeriveQuotaToolBits) and the item's stamp is stored through
//      UpdateClientTools.  No item in the answer.
//   2  the first item's fields 6 and 7 become settings -12 and -13: each
//      value that differs from the running one is an audited update of its
//      qv_config row (an audited insert when it has none; -13 first), then
//      the director reloads the configuration (also when nothing changed).
//      No item: "QVERR_MISSING_PARAMETER".  A failed write ends it before
//      the reload.
//   3  the client's item (a client without a row gets one, local type 1,
//      made under the tool-settings lock, answered with zero tools and stamp
//      0); the tools carry their quota bits and the current time as stamp
//      (field 2, low 32 bits).
//   5  one item with settings -12 and -13 in fields 6 and 7.
//   6  one item per clients_tools row, as in 3.
//   7  one item: server flags in field 1 (0x01, 0x04, 0x10 always; 0x02 a
//      clustered node; 0x08 group replication on (setting 55); versions 2 and
//      3: 0x80 storage groups decided per item (setting 30 negative)), every
//      tool offered, stamped with the low 16 bits of the current time.
//   8  nothing.
//   others "QVERR_INVALID_OPERATION".
// Database failures: type 0x304, the operation ends.  Rights are the
// dispatcher's: 0 and 2 need ACCOUNT_MANAGER, the rest any operator.  The
// billing link calls the first two with its own dispatcher; the bodies read
// nothing of the listener and take the user of audit rows from the
// dispatcher (none: empty).  Any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnConfiguration(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
int OperOnConfiguration_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
int OperOnConfiguration_v3(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
