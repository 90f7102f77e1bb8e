/*
 * Reads a daemon's command line from left to right into global settings, and supplies a default
 * configuration file name when none was given. Shared options are tried first, then the program's
 * own through its callback. Negative marker values separate "go on" and "unknown" from real exit
 * statuses.
 */
#include "program/programoptions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "qvlocale/localizedstring.h"

// The extra byte holds the NUL. An empty first byte means that no name has been set.
char g_pchConfigurationFileName[kMaxConfigurationFileName + 1] = {};
bool g_bIsDaemon = false;

namespace {

constexpr int kOptionsError = 1;

// Prints a message of the catalogue, with a newline when asked.
int PrintOptionMessage(const CTranslatedLocalizedString& text, bool bNewline, int nStatus)
{
    std::printf(bNewline ? "%s\n" : "%s", text.m_sText.c_str());
    std::fflush(stdout);
    return nStatus;
}

bool IsOption(const char* pszArgument, const char* pszOption)
{
    return std::strcmp(pszArgument, pszOption) == 0;
}

// The option at argv[i] takes argv[i + 1]: true and the value when there is
// one (i then points at the value).
bool TakeOptionValue(int argc, char** argv, int& i, const char*& pszValue)
{
    // On false neither i nor the value changes; i is then at the last argument, so a caller that
    // ignores the failure simply finishes its loop.
    if (i + 1 >= argc)
        return false;
    pszValue = argv[++i];
    return true;
}

} // namespace

int HandleProgramOptions(int argc, char** argv, const ProgramOptionSet& set)
{
    for (int i = 1; i < argc; ++i) {
        const char* pszArgument = argv[i];
        const char* pszValue = nullptr;
        if (IsOption(pszArgument, "--version")) {
            // Returns at once, so later arguments are not looked at: "--version --bogus" prints
            // the version and answers 0.
            return PrintOptionMessage(
                CTranslatedLocalizedString("HELPMSG_SYSTEM_VERSION", CFormattableData(set.sVersion)),
                set.bVersionNewline, 0);
        } else if (IsOption(pszArgument, "--help")) {
            return PrintOptionMessage(CTranslatedLocalizedString("HELPMSG_HELP"), true, 0);
        } else if (IsOption(pszArgument, "--config")) {
            if (!TakeOptionValue(argc, argv, i, pszValue))
                return PrintOptionMessage(CTranslatedLocalizedString("HELPMSG_CFG_MISSING_PARAM"), true,
                                    kOptionsError);
            // This test is what makes the strcpy below fit: 255 bytes plus the NUL fill the
            // 256-byte buffer exactly, and 256 bytes are refused.
            if (std::strlen(pszValue) > kMaxConfigurationFileName)
                return PrintOptionMessage(CTranslatedLocalizedString(
                                        "HELPMSG_CFG_NAME_TOO_LONG",
                                        CFormattableData(static_cast<int32_t>(kMaxConfigurationFileName))),
                                    true, kOptionsError);
            // A repeated option overwrites the earlier name, so the last one counts. An empty
            // value leaves the name unset, and UseDefaultConfigurationFile then fills in the
            // default.
            std::strcpy(g_pchConfigurationFileName, pszValue);
        } else if (IsOption(pszArgument, "--daemon")) {
            g_bIsDaemon = true;
        } else if (IsOption(pszArgument, "--no-daemon")) {
            // The later of the two daemon options wins, so this can cancel an earlier "--daemon".
            g_bIsDaemon = false;
        } else if (IsOption(pszArgument, "--debug")) {
            g_Debug.SetEnabled(true);
        } else if (IsOption(pszArgument, "--outfile")) {
            if (TakeOptionValue(argc, argv, i, pszValue))
                g_Debug.SetOutputFile(pszValue);
        } else if (IsOption(pszArgument, "--errfile")) {
            if (TakeOptionValue(argc, argv, i, pszValue))
                g_Debug.SetErrorFile(pszValue);
        } else if (IsOption(pszArgument, "--logfile")) {
            if (TakeOptionValue(argc, argv, i, pszValue))
                g_Debug.SetTraceFile(pszValue);
        } else if (IsOption(pszArgument, "--lang")) {
            // The result is not needed: the call only moves i past the language, which would
            // otherwise be taken for an unknown option on the next turn.
            TakeOptionValue(argc, argv, i, pszValue);
        } else {
            // An empty callback counts as "unknown", so a program without options of its own ends
            // in the error below.
            const int nOwn = set.fnOwnOption ? set.fnOwnOption(argc, argv, i) : kOwnOptionUnknown;
            if (nOwn == kProgramOptionsGoOn)
                continue;
            // Whatever is neither marker is an exit status, 0 included, and ends the reading.
            if (nOwn != kOwnOptionUnknown)
                return nOwn;
            return PrintOptionMessage(CTranslatedLocalizedString("HELPMSG_CFG_UNKNOWN_OPTION",
                                                           CFormattableData(pszArgument)),
                                true, kOptionsError);
        }
    }
    return kProgramOptionsGoOn;
}

bool UseDefaultConfigurationFile()
{
    if (g_pchConfigurationFileName[0] != '\0')
        return true;
    std::string sDefault;
    // The size is checked before the copy, so a default that is too long leaves the name empty
    // instead of cut short.
    if (!GetDefaultConfigFile(g_nProductionID, sDefault) || sDefault.size() > kMaxConfigurationFileName)
        return false;
    std::memcpy(g_pchConfigurationFileName, sDefault.c_str(), sDefault.size() + 1);
    return true;
}
