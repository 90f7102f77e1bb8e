// The command service's runner of numbered commands: the table
// (commandtable.h) narrowed to the allowed numbers of the settings, command
// 2 bound to the host command program of the settings, each run started
// without a shell under the settings' time limit (programrunner.h).
//
//   CCommandManager commands(settings);   // the program: g_CommandManager
//   std::string sOut, sErr;
//   CApiError error;
//   if (!commands.RunCommand(22, {}, nullptr, sOut, sErr, error)) ... error ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/commandsettings.h"
#include "main/programrunner.h"

class CApiError;

class CCommandManager {
public:
    // Keeps the settings it uses (allowed numbers, host command program,
    // time limit); read-only afterwards, so runs may go on at once on any
    // threads.
    explicit CCommandManager(const SCommandServiceSettings& settings);
    // The default settings (g_CommandManager until Configure).
    CCommandManager();

    // Takes these settings instead, as the constructor does.  Only while no
    // run is under way and no other thread uses the manager: the program
    // configures g_CommandManager once, before its listener starts.
    void Configure(const SCommandServiceSettings& settings);

    // The program a number runs.  False with the error when it may not run:
    // a number not in the table or not allowed
    // ("QVERR_QVCMDD_INVALID_COMMAND" with the number, type 0x301); for
    // number 2 no host command program set
    // ("QVERR_QVCMDD_HOST_PROGRAM_UNSET") or one that is not an absolute
    // path to a regular file owned by root and writable by root only
    // ("QVERR_QVCMDD_HOST_PROGRAM_UNSAFE" with the path; or the system error
    // with the path when it cannot be looked at).
    bool FindProgram(int32_t nCommand, std::string& sPath, CApiError& error) const;

    // Runs the program of the number with the arguments (each one argument
    // of the program, as given) and the input (null or empty: none); its
    // standard output is appended to sOutput, its standard error to sErrors.
    // True when it was started and ended by itself, whatever its exit
    // status; the error is cleared then.  False with the error: the number
    // may not run (FindProgram; nothing is started), the program could not
    // be started (the system error, e.g. ENOENT for a program that is not
    // installed), or it ran past the time limit and was killed with its
    // process group ("QVERR_QVCMDD_COMMAND_TIMED_OUT" with the number and
    // the limit in seconds; what it wrote until then is appended all the
    // same).  pRun, when given, gets the exit status and the time-out flag.
    bool RunCommand(int32_t nCommand, const std::vector<std::string>& arguments, const std::string* pInput,
                    std::string& sOutput, std::string& sErrors, CApiError& error, SProgramRun* pRun = nullptr) const;

    const SCommandServiceSettings& Settings() const { return m_Settings; }

private:
    SCommandServiceSettings m_Settings;
    SRunLimits m_Limits;
};

// The one command manager of the program: configured by
// CCommandServiceApplication::Initialize (or by "--hostname" from its
// configuration file), then only read.
extern CCommandManager g_CommandManager;
