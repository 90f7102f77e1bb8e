// The operator protocol's group administration and bandwidth messages:
// which customers and clients are shared with the server's replication
// group, and starting the activity that shares, unshares or checks them
// (GrpAdmin, 4468/1); the fixed limit and weekly schedule of the replication
// traffic to each group (GrpBandwidth, 5108/1; table
// qvsys_group_bandwidth); the named weekly schedules (BandwidthSchedule,
// 4656/1) and one schedule with its limit changes (BandwidthScheduleDetails,
// 4658/1; tables bandwidth_schedule and bandwidth_schedule_details).  The
// schedule records and GrpAdminList stay with the API records
// (records/bandwidthschedulerecords.h, records/grpcustomerrecords.h); the
// billing link makes the two schedule messages with the same ids and
// versions and fills the classes declared here.
//
// Operations (what the handlers do; the parts of each are the table's):
//   GrpAdmin                  0 list the candidates of the header's
//                             admin_type (header for the answer's items);
//                             1 start the administration activity over the
//                             request's items (header and items)
//   GrpBandwidth              0 save the request's items; 1 list every group
//                             (the answer's items)
//   BandwidthSchedule         0 delete the header's schedule unless it is in
//                             use (header); 1 list it, or every schedule for
//                             an id below 1 (header for the answer's items)
//   BandwidthScheduleDetails  0 add or change a schedule with its points
//                             (header and items; the answer's header);
//                             1 read one (header; the answer's header and
//                             items)
// Neither GrpBandwidth header has fields: its bodies are the item count and
// the items.  GrpAdmin's answer header has none either.
//
// Weekly points: week_minute counts from Sunday 00:00 local time (weekday
// 0 Sunday, 0 to 10079); a limit holds from its minute to the next point's,
// the last one's until the first point of the next week.  Limits are KiB
// per second, 0 or less for none.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"
#include "ombrixapi/records/bandwidthschedulerecords.h"
#include "ombrixapi/records/grpcustomerrecords.h"

// Administration actions of GrpAdmin (its header's admin_type).
enum : int32_t {
    kGrpAdminShareCustomers = 1,
    kGrpAdminShareClients = 2,
    kGrpAdminUnshareCustomers = 3,
    kGrpAdminUnshareClients = 4,
    kGrpAdminCheckClients = 5,
};

// 4 bytes on the wire.
struct GrpAdminReq {
    int64_t m_nAdminType = 0;  // kGrpAdmin...; another value lists nothing
    static const ApiRecordLayout& Layout();
};
struct GrpAdminResp {
    static const ApiRecordLayout& Layout();
};

struct GrpBandwidthReq {
    static const ApiRecordLayout& Layout();
};
struct GrpBandwidthResp {
    static const ApiRecordLayout& Layout();
};
// One group's row of qvsys_group_bandwidth; 16 bytes on the wire and the
// schedule's name.
struct GrpBandwidthList {
    int64_t m_nGroupId = 0;     // grp_id
    int64_t m_nBandwidth = 0;   // bandwidth, KiB per second; 0 or less: none; only while no schedule is set
    int64_t m_nScheduleId = 0;  // bw_sched_id; 0 or less: none (stored as NULL)
    std::string m_sScheduleName;  // the schedule's name when listing; not read when saving
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(GrpAdmin_Request_Msg, GrpAdminReq, GrpAdminList, 4468, 1);
QV_DECLARE_MESSAGE(GrpAdmin_Response_Msg, GrpAdminResp, GrpAdminList, 4468, 1);
QV_DECLARE_MESSAGE(GrpBandwidth_Request_Msg, GrpBandwidthReq, GrpBandwidthList, 5108, 1);
QV_DECLARE_MESSAGE(GrpBandwidth_Response_Msg, GrpBandwidthResp, GrpBandwidthList, 5108, 1);
QV_DECLARE_MESSAGE(BandwidthSchedule_Request_Msg, BandwidthScheduleReq, BandwidthScheduleList, 4656, 1);
QV_DECLARE_MESSAGE(BandwidthSchedule_Response_Msg, BandwidthScheduleResp, BandwidthScheduleList, 4656, 1);
QV_DECLARE_MESSAGE(BandwidthScheduleDetails_Request_Msg, BandwidthScheduleDetailsReq, BandwidthScheduleDetailsList,
                   4658, 1);
QV_DECLARE_MESSAGE(BandwidthScheduleDetails_Response_Msg, BandwidthScheduleDetailsResp,
                   BandwidthScheduleDetailsList, 4658, 1);
