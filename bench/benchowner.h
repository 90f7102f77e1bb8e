// The activity a benchmark hands the stored-file code: never stopped, every
// error it is given printed to standard error.
#pragma once

#include <cstdio>

#include "ombrixapi/apierror.h"
#include "system/streams/stoppable.h"

class CPrintingBenchOwner : public IStoppableErrorHolder {
public:
    void AddError(const CApiError& error) override { std::fprintf(stderr, "error: %s\n", error.m_sText.c_str()); }
    void Stop() override {}
    void ReportStopReason(const char*) override {}
    void StopWithReason(int, const char*) override {}
    bool IsStopRequested() override { return false; }
};
