#include "main/cmdeventsink.h"

#include <string>

#include "platform/logger.h"

EventLogManager g_EventLogManager;
ConnectionLogManager g_ConnectionLogManager;

void EventLogManager::AddEventLog(int nType, int /*nCategory*/, int64_t nError, const char* pszText,
                                  const char* /*pszUser*/, int64_t /*nExLong*/, const char* pszExText)
{
    std::string sLine = pszText != nullptr ? pszText : "";
    if (pszExText != nullptr && *pszExText != '\0')
        sLine += std::string(" (") + pszExText + ")";
    g_PlatformLogger.LogMessage(sLine.c_str(), nError, nType == 1 ? 1 : 2);
}

void CommandServiceEventSink(int nType, int nCategory, int64_t nError, const char* pszText, const char* pszUser,
                             int64_t nExLong, const char* pszExText)
{
    if (nType <= 0)
        g_ConnectionLogManager.AddEventLog(nType, nCategory, nError, pszText, pszUser, nExLong, pszExText);
    else
        g_EventLogManager.AddEventLog(nType, nCategory, nError, pszText, pszUser, nExLong, pszExText);
}
