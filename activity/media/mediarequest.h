// The media order a writer run works on: its row of cdrequests joined with
// its media kind in cdspecs, the texts put on every disk, and the updates
// of the order's state and result.  Statements run on a pooled connection
// of the process's database manager; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "activity/media/mediadisks.h"

class CApiError;

struct MediaRequest {
    int64_t nRequestId = 0;
    int64_t nAccountId = 0;
    int64_t nClientId = 0;
    int64_t nSetNumber = 0;  // the set's req_id within the client
    std::string sAccountNumber;
    std::string sClientNumber;
    std::string sSetName;
    std::string sMailing;
    std::string sTelephone;
    std::string sPerson;
    std::string sReceivedTime;
    int64_t nOptions = 0;
    std::string sBufferDir;  // ends in '/' as the operator stored it
    MediaParameters media;
    double dFixedPrice = 0;
    double dUnitPrice = 0;
};

// Reads the order nRequestId with its media kind.  False with the database
// error (type 0x304) when the query fails; a missing row (or one whose
// media kind is missing) returns true with bFound false and leaves request
// zero or empty but for its id.
bool LoadMediaRequest(int64_t nRequestId, MediaRequest& request, bool& bFound, CApiError& error);

// The label text of every disk (the fixed format, then one closing line).
std::string MediaLabelText(const MediaRequest& request);
// "QVERR_DISC_TAPE_SHIP_TO" with contact person, mailing address, telephone.
std::string MediaShipToText(const MediaRequest& request);

// How many processing threads a run gets: 1 on a limited medium (files are
// laid onto disks in order), else nRequested, 3 when outside 1..100.
int32_t MediaWorkerCount(const MediaParameters& media, int64_t nRequested);

// The price of a finished order: fixed price + disks x unit price.
double MediaPrice(const MediaRequest& request, int64_t nDisks);

// UPDATE cdrequests SET state.  False with the database error (type 0x304,
// the driver's number or -2) when it fails.
bool UpdateMediaRequestState(int64_t nRequestId, int32_t nState, CApiError& error);
// Writes writing time (minutes, not rounded), disk count, price, files and
// bytes of a finished order.  Errors as UpdateMediaRequestState.
bool UpdateMediaRequestResult(const MediaRequest& request, int64_t nStartTime, int64_t nEndTime, int64_t nDisks,
                              int64_t nFiles, double dBytes, CApiError& error);
