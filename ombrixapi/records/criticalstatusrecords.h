// Records of the critical-status settings of the operator protocol: the
// monitored events (table critical_status_monitored_event) that count
// towards critical status.  The server also builds CriticalStatusErrors in
// memory to load its monitored events (ListCriticalStatusErrors,
// criticalstatuslist.h).
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- CriticalStatusErrors: the monitored events ----
struct CriticalStatusErrorsReq {
    static const ApiRecordLayout& Layout();
};
struct CriticalStatusErrorsResp {
    static const ApiRecordLayout& Layout();
};
// One monitored event.  Only the number and the category decide whether a
// logged event counts; the type and the text are kept for the operator.
struct CriticalStatusErrorsList {
    int64_t m_lID = 0;             // id: given by the table when the event is added
    int64_t m_lEventNo = 0;        // event_no: compared with event_log.error
    int64_t m_lEventType = 0;      // event_type
    int64_t m_lEventCategory = 0;  // event_category: compared with event_log.category
    std::string m_sEventText;      // event_text
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(CriticalStatusErrors_Request_Msg, CriticalStatusErrorsReq, CriticalStatusErrorsList, 5422, 4);
QV_DECLARE_MESSAGE(CriticalStatusErrors_Response_Msg, CriticalStatusErrorsResp, CriticalStatusErrorsList, 5422,
                   4);
