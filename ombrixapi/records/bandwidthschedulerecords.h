// Records of weekly bandwidth schedules: the schedules (table
// bandwidth_schedule) with their points (table bandwidth_schedule_details),
// and a client's wish for its own schedule with the limits the server
// applies to it (table bandwidth).  A point is a minute of the week and the
// limit from that minute on.  The per-client limits themselves are the
// Bandwidth records (billingrecords.h).  BandwidthBox is a client message
// (4660, version 3); the other ids and versions come with the protocols'
// tables.
#pragma once

#include <cstdint>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- BandwidthSchedule: list or delete schedules ----
// Operation 1 of the request frame lists, operation 0 deletes; a schedule
// still in use is not deleted.
struct BandwidthScheduleReq {
    // The schedule to delete; in a listing 1 or more lists that schedule, a
    // smaller value every schedule ordered by name.
    int64_t m_nScheduleId = 0;
    static const ApiRecordLayout& Layout();
};
struct BandwidthScheduleResp {
    static const ApiRecordLayout& Layout();
};
struct BandwidthScheduleList {
    int64_t m_nScheduleId = 0;  // bw_sched_id
    char m_szName[153] = {};    // name; up to 50 characters
    static const ApiRecordLayout& Layout();
};

// ---- BandwidthBox (4660, version 3): a client's schedule and the limits applied to it ----
// Operation 0 only: header and items both ways (a response without points
// is 16 bytes, each point 8 more).
struct BandwidthBoxReq {
    int64_t m_nLimit = 0;           // the flat limit the client asks for, kilobytes per second
    int64_t m_nTimeZoneOffset = 0;  // the client's, minutes west of UTC
    static const ApiRecordLayout& Layout();
};
struct BandwidthBoxResp {
    int64_t m_nLimitToSystem = 0;    // limit_tosystem of bandwidth: towards the server
    int64_t m_nSchedIdToSystem = 0;  // schedid_tosystem: the schedule whose points the items are
    int64_t m_nTimeZoneOffset = 0;   // the server's, minutes west of UTC, daylight saving included
    static const ApiRecordLayout& Layout();
};
// One point: in the request the client's wish, in the answer a row of the
// schedule named in the answer's header.
struct BandwidthBoxList {
    int64_t m_nWeekMinute = 0;  // week_minute
    int64_t m_nLimit = 0;       // bw_limit: from that minute on
    static const ApiRecordLayout& Layout();
};

// ---- BandwidthScheduleDetails: store or read one schedule with its points ----
// Operation 0 of the request frame stores: an id below 1 adds a schedule of
// the given name (the answer's header gives its new id), another id renames
// that schedule; the items replace its points.  Operation 1 reads the
// schedule of the id into the answer's header and items.
struct BandwidthScheduleDetailsReq {
    int64_t m_nScheduleId = 0;  // below 1 for a new schedule
    char m_szName[153] = {};    // up to 50 characters
    static const ApiRecordLayout& Layout();
};
struct BandwidthScheduleDetailsResp {
    int64_t m_nScheduleId = 0;  // the schedule read, or the one just added
    char m_szName[153] = {};    // up to 50 characters
    static const ApiRecordLayout& Layout();
};
struct BandwidthScheduleDetailsList {
    int64_t m_nWeekMinute = 0;  // week_minute
    int64_t m_nLimit = 0;       // bw_limit: from that minute on
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(BandwidthBox_Request_Msg, BandwidthBoxReq, BandwidthBoxList, 4660, 3);
QV_DECLARE_MESSAGE(BandwidthBox_Response_Msg, BandwidthBoxResp, BandwidthBoxList, 4660, 3);
