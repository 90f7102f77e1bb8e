// Test support: an activity's status line of a kind and a text.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/records/monitorrecords.h"

inline SysMonitorLogList MonitorLine(int32_t nKind, const std::string& sText)
{
    SysMonitorLogList line;
    line.m_nKind = nKind;
    line.m_sText = sText;
    return line;
}
