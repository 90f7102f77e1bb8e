// Records of the operator message with which a console browses a backup set
// level by level (SetBrowse): the request names the set ("account/client/set")
// and a backslash-separated path below it; the answer carries the state of
// the set's browse view and, once the view is ready, one list item per node
// of the level.  Both messages use the list item; the items of a request are
// read and not used.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apirecord.h"

// ---- SetBrowse (message 412, version 6; the response travels as 413) ----
// Operation 1 browses (request header; response header and items),
// operation 0 releases the set's view (request header).
constexpr int32_t kSetBrowseOpRelease = 0;
constexpr int32_t kSetBrowseOpBrowse = 1;
// The view state of a ready view; 0 queued, 4 taken, 1 counting, 2 building,
// 3 loading from a view file.
constexpr int64_t kSetBrowseStateReady = 100;
// The status of the item that opens the answer for an empty browse path.
constexpr int64_t kSetBrowseRootStatus = 666;

struct SetBrowseReq {
    std::string m_sSetPath;     // "%ld/%ld/%ld": account id, client id, set id
    std::string m_sBrowsePath;  // backslash-separated; empty for the top level
    static const ApiRecordLayout& Layout();
};
struct SetBrowseResp {
    int64_t m_nViewState = 0;  // each travels as its low 32 bits
    int64_t m_nProgress = 0;
    int64_t m_nTotal = 0;
    static const ApiRecordLayout& Layout();
};
// One node of a browse view.  Byte totals travel as doubles, generation
// counts and the ids as int32; the kinds come as delta, library, master,
// plain (stored bytes, generations, protected bytes) and archived (stored
// bytes, protected bytes, generations).
struct SetBrowseList {
    std::string m_sName;
    int64_t m_nEntryId = 0;
    int64_t m_nApplicationId = 0;
    int32_t m_nType = 0;
    int64_t m_nStatus = 0;
    double m_dDeltaStored = 0;
    int64_t m_nDeltaGenerations = 0;
    double m_dDeltaProtected = 0;
    double m_dLibraryStored = 0;
    int64_t m_nLibraryGenerations = 0;
    double m_dLibraryProtected = 0;
    double m_dMasterStored = 0;
    int64_t m_nMasterGenerations = 0;
    double m_dMasterProtected = 0;
    double m_dPlainStored = 0;
    int64_t m_nPlainGenerations = 0;
    double m_dPlainProtected = 0;
    double m_dArchivedStored = 0;
    double m_dArchivedProtected = 0;
    int64_t m_nArchivedGenerations = 0;
    int64_t m_nLastChangeTime = 0;  // seconds since 1970
    int64_t m_nLastCountTime = 0;
    static const ApiRecordLayout& Layout();
};

QV_DECLARE_MESSAGE(SetBrowse_Request_Msg, SetBrowseReq, SetBrowseList, 412, 6);
QV_DECLARE_MESSAGE(SetBrowse_Response_Msg, SetBrowseResp, SetBrowseList, 412, 6);
