// An error holder for walks that must go on whatever they meet: it discards
// every error handed to it and never asks to stop.  A caller that wants
// the errors overrides AddError (it must not throw).  No state; any thread.
#pragma once

#include "system/streams/stoppable.h"

class CNonStopErrorHolder : public IStoppableErrorHolder {
public:
    ~CNonStopErrorHolder() override = default;

    void AddError(const CApiError& /*error*/) override {}
    void Stop() override {}
    void ReportStopReason(const char* /*pszName*/) override {}
    void StopWithReason(int /*nCode*/, const char* /*pszText*/) override {}
    bool IsStopRequested() override { return false; }
};
