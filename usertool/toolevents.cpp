/*
 * Writes each transport event of positive type to the system log as one line and drops the others.
 */
#include "usertool/toolevents.h"

#include <syslog.h>

#include <string>

void ToolEventSink(int nType, int, int64_t, const char* pszText, const char*, int64_t, const char* pszExText)
{
    if (nType <= 0)
        return;
    std::string sLine = pszText != nullptr ? pszText : "";
    if (pszExText != nullptr && *pszExText != '\0')
        sLine += std::string(" (") + pszExText + ")";
    const int nPriority = nType == 1 ? LOG_WARNING : LOG_ERR;
    // The text is an argument, not the format, so percent signs in it stay literal.
    syslog(LOG_USER | nPriority, "%s", sLine.c_str());
}
