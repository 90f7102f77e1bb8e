// The operator protocol's standby-VM configuration messages:
// VUVConfigure (5230, version 9) lists and saves the standby machines of a
// VMware (backup-set type 29) or Hyper-V (24, 32) backup set with their
// disks, saves and reads the set's default target, lists the sets that can
// have standby machines and tests a standby-VM server (tables vuv_vbs,
// vuv_machines, vuv_disks); VMRGroup (5450, version 3) adds, deletes,
// changes and lists the VM replication groups (table vmr_group) and lists
// the clients that can be a group's source.  Each is a request/response pair
// over the message template, made by the operator table for its one
// version with every field zero or empty; the answer carries the request's
// item record.
//
// Operations (what the handlers do; the parts of each are the table's):
//   VUVConfigure  0 save the machine items (each followed by its disk items)
//                 of the header's set and its power-on delay; 3 save the
//                 set's default target (the first item); 4 read the set's
//                 machines and disks (answer header: the power-on delay);
//                 5 list the sets (the header's set only when m_lAccountID
//                 is not 0); 6 read the set's default target; 7 test the
//                 standby-VM server of the first item (m_sName the address,
//                 m_lApplID the port); 1, 2 and any other code are refused
//                 by the handler
//   VMRGroup      0 add, 1 delete (by m_lVmrgID), 2 change (by m_lVmrgID)
//                 the groups of the items; 3 list the groups whose source is
//                 a client; 4 list the clients (m_lVmrgID the account id,
//                 m_sSource the client number)
//
// A copy of a record copies every field; the message's Clone and CopyValues
// carry the read and write progress (the item being read with it).  The
// 64-bit numbers travel as their low 32 bits and come back sign-extended;
// texts are strings of at most 5049 characters.  The records keep their
// fields in memory in wire order.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- VUVConfigure ----
// Names one backup set; 20 bytes on the wire.
struct VUVConfigureReq {
    int64_t m_lAccountID = 0;         // customer.account_id of the set's owner (vuv_vbs.acc_id); 5: 0 lists every set
    int64_t m_lBoxID = 0;             // qvbox.box_id of the client
    int64_t m_lReqID = 0;             // backup_sets.req_id within the client
    int64_t m_lSpare = 0;             // sent as 0, ignored
    int64_t m_lPoweronPrioDelay = 0;  // 0: seconds between the power-on priority groups (vuv_vbs.poweronprio_delay)
    static const ApiRecordLayout& Layout();
};
// 24 bytes on the wire (the reserved text empty).
struct VUVConfigureResp {
    int64_t m_lPoweronPrioDelay = 0;  // 4: the set's delay, else setting 87 ("60" built in); 0 in other answers
    int32_t m_nReserved1 = 0;         // m_nReserved1 to m_sReserved5: sent as 0 or empty, ignored
    int64_t m_lReserved2 = 0;
    int64_t m_lReserved3 = 0;
    int64_t m_lReserved4 = 0;
    std::string m_sReserved5;
    static const ApiRecordLayout& Layout();
};
// One machine, disk, target, backup-set or server item (a field that an
// item's kind does not name is 0 or empty); 80 bytes on the wire with empty
// texts.  In machine and disk items an empty host, datacenter, folder or
// datastore and a zero server or host id stand for the set's default target.
struct VUVConfigureList {
    std::string m_sName;          // machine: display name; set: set_name; server: the address to test
    int64_t m_lVuvID = 0;         // machine, target: vuv_servers id; set: the customer's account id
    int64_t m_lEsxID = 0;         // machine, target: vuv_esx id; set: the client's box id
    std::string m_sHost;          // machine, target: host in the datacenter; set: "addr[\datacenter[\host]]"
    std::string m_sDatacenter;    // machine, target: datacenter; set: the client number
    std::string m_sFolder;        // machine, target, set: folder
    int64_t m_lApplID = 0;        // machine: top-level entry of its directory; set: req_id; server: the TCP port
    std::string m_sDiskName;      // disk: vuv_disks.name
    int32_t m_nSpare1 = 0;        // sent as 0, ignored
    int32_t m_nSpare2 = 0;        // sent as 0, ignored
    std::string m_sAccountNum;    // set: the customer's account_num
    std::string m_sVuvName;       // set: vuv_servers.name of its target
    int64_t m_lDirID = 0;         // machine: dir_id; disk: file_id; set: the standby flags (2 saved, 4 as below)
    int64_t m_lDiskCount = 0;     // machine: disk items that follow it
    std::string m_sSpare3;        // sent empty, ignored
    std::string m_sDatastore;     // disk: its datastore; target, set: the set's datastore
    int64_t m_lConfigID = 0;      // machine: config_id; set: its validation schedule's category, -1 none
    int64_t m_lFlags = 0;         // machine: vuv_machines.flags as the operator sets them
    int64_t m_lPoweronPriority = 0;  // machine: power-on group, ascending
    int64_t m_lSetType = 0;       // set: set_type (29 VMware, 24 or 32 Hyper-V)

    // Every field 0 or empty (the record engine's zero values).
    void Clear() { *this = VUVConfigureList(); }
    static const ApiRecordLayout& Layout();
};

// ---- VMRGroup ----
// 4 bytes on the wire.
struct VMRGroupReq {
    int64_t m_lSpare = 0;  // sent as 0, ignored
    static const ApiRecordLayout& Layout();
};
// Writes and reads nothing.
struct VMRGroupResp {
    static const ApiRecordLayout& Layout();
};
// One replication group (operation 4: one client); 28 bytes on the wire
// with empty texts.
struct VMRGroupList {
    int64_t m_lVmrgID = 0;      // vmr_group.vmrg_id, given by the database; 4: the customer's account id
    std::string m_sSource;      // source: the source client's number; 4: the client number
    std::string m_sDest;        // dest, as the operator gives it
    std::string m_sSourcePort;  // source_port as text, reported by the source client
    std::string m_sAccountNum;  // 3, 4: the source client's customer account_num
    std::string m_sSpare;       // sent empty, ignored
    int64_t m_lAccountID = 0;   // 3: the source client's customer account_id
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(VUVConfigure_Request_Msg, VUVConfigureReq, VUVConfigureList, 5230, 9);
QV_DECLARE_MESSAGE(VUVConfigure_Response_Msg, VUVConfigureResp, VUVConfigureList, 5230, 9);
QV_DECLARE_MESSAGE(VMRGroup_Request_Msg, VMRGroupReq, VMRGroupList, 5450, 3);
QV_DECLARE_MESSAGE(VMRGroup_Response_Msg, VMRGroupResp, VMRGroupList, 5450, 3);
