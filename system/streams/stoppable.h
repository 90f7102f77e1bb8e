// What an activity is to the code that only stops it or hands it errors.
// IStoppable is the stop protocol (cooperative: a stop sets a flag with a
// reason and wakes the body, which polls the flag); IStoppableErrorHolder is
// an error receiver that can also be stopped.  Both are pure interfaces
// without data; every activity (genericactivity.h) is one.
#pragma once

#include "ombrixapi/apierror.h"

class IStoppable {
public:
    virtual ~IStoppable() = default;
    // Sets the stop flag and wakes the body.  Any thread, any number of times.
    virtual void Stop() = 0;
    // The end-of-activity report with the display name (empty: the type's).
    virtual void ReportStopReason(const char* pszName) = 0;
    // Keeps the reason code and text (cut to 511 characters; null zeroes
    // it), then stops.  Any thread.
    virtual void StopWithReason(int nCode, const char* pszText) = 0;
    virtual bool IsStopRequested() = 0;
    // Whether the body waits for work (healing, scans, ... say so); false.
    virtual bool IsWaiting() { return false; }
};

class IStoppableErrorHolder : public CApiErrorHolder, public IStoppable {
};
