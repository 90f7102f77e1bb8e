#include "main/commandmanager.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "main/commandtable.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kCommandErrorType = 0x301;

// The host command program runs with the service's rights: only a file
// that root alone can change may be it.
bool CheckHostProgram(const std::string& sPath, CApiError& error)
{
    if (sPath.empty()) {
        SetKeyError(error, kCommandErrorType, "QVERR_QVCMDD_HOST_PROGRAM_UNSET");
        return false;
    }
    if (sPath[0] != '/') {
        SetKeyError(error, kCommandErrorType, "QVERR_QVCMDD_HOST_PROGRAM_UNSAFE", sPath);
        return false;
    }
    struct stat info {};
    if (stat(sPath.c_str(), &info) != 0) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        SetKeyError(error, kCommandErrorType, "QVERR_QVCMDD_HOST_PROGRAM_UNSAFE", sPath);
        return false;
    }
    return true;
}

} // namespace

CCommandManager g_CommandManager;

CCommandManager::CCommandManager(const SCommandServiceSettings& settings)
{
    Configure(settings);
}

CCommandManager::CCommandManager() : CCommandManager(SCommandServiceSettings())
{
}

void CCommandManager::Configure(const SCommandServiceSettings& settings)
{
    m_Settings = settings;
    if (m_Settings.timeLimit <= std::chrono::milliseconds::zero())
        m_Settings.timeLimit = SCommandServiceSettings().timeLimit;
    m_Limits.timeLimit = m_Settings.timeLimit;
}

bool CCommandManager::FindProgram(int32_t nCommand, std::string& sPath, CApiError& error) const
{
    const auto& table = CommandTable();
    const auto it = table.find(nCommand);
    if (it == table.end() || m_Settings.allowedCommands.count(nCommand) == 0) {
        // As text: a number is never shown with digit grouping.
        SetKeyError(error, kCommandErrorType, "QVERR_QVCMDD_INVALID_COMMAND", std::to_string(nCommand));
        return false;
    }
    if (nCommand == kHostCommand) {
        if (!CheckHostProgram(m_Settings.sHostCommandProgram, error))
            return false;
        sPath = m_Settings.sHostCommandProgram;
        return true;
    }
    sPath = it->second;
    return true;
}

bool CCommandManager::RunCommand(int32_t nCommand, const std::vector<std::string>& arguments,
                                 const std::string* pInput, std::string& sOutput, std::string& sErrors,
                                 CApiError& error, SProgramRun* pRun) const
{
    std::string sPath;
    if (!FindProgram(nCommand, sPath, error))
        return false;
    SProgramRun run;
    const bool bRan = RunProgram(sPath, arguments, pInput, m_Limits, run, error);
    sOutput += run.sOutput;
    sErrors += run.sErrors;
    if (pRun != nullptr)
        *pRun = run;
    if (!bRan)
        return false;
    if (run.bTimedOut) {
        const auto nSeconds = std::chrono::duration_cast<std::chrono::seconds>(m_Limits.timeLimit).count();
        SetKeyError(error, kCommandErrorType, "QVERR_QVCMDD_COMMAND_TIMED_OUT", std::to_string(nCommand),
                    std::to_string(nSeconds));
        return false;
    }
    return true;
}
