// The command line shared by the daemons of the system (the storage server,
// the command service) and the values it sets.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Longest configuration file name, in bytes (without the NUL).
constexpr size_t kMaxConfigurationFileName = 255;

// Configuration file name: the "--config" value, or the built-in default
// that the worker fills in when none was given.  Set on the main thread
// before any other thread starts.
extern char g_pchConfigurationFileName[kMaxConfigurationFileName + 1];
// True after "--daemon": the program detaches before the supervisor starts.
// Set on the main thread before any other thread starts.
extern bool g_bIsDaemon;

// What a program gives the shared option reader.
struct ProgramOptionSet {
    // {0} of "HELPMSG_SYSTEM_VERSION": the program's own version.
    std::string sVersion;
    // Whether "--version" ends its text with a newline.
    bool bVersionNewline = false;
    // The program's own options, asked for an argument that no shared
    // option matches: kOwnOptionUnknown when it is none of them either,
    // kProgramOptionsGoOn to read on (i may be moved past a value it took),
    // else the exit status.  Empty: the program has none.
    std::function<int(int argc, char** argv, int& i)> fnOwnOption;
};

// HandleProgramOptions' answer when the program goes on.
constexpr int kProgramOptionsGoOn = -1;
// fnOwnOption's answer for an argument that is not the program's option.
constexpr int kOwnOptionUnknown = -2;

// Reads the options in order; each is matched exactly, and an option that
// takes a value takes the next argument:
//   --version         prints "HELPMSG_SYSTEM_VERSION" with set.sVersion
//                     (a newline only with set.bVersionNewline); answers 0
//   --help            prints "HELPMSG_HELP" and a newline; answers 0
//   --config <file>   the configuration file name; without a value prints
//                     "HELPMSG_CFG_MISSING_PARAM", with a value longer than
//                     kMaxConfigurationFileName "HELPMSG_CFG_NAME_TOO_LONG"
//                     (each with a newline); answers 1
//   --daemon, --no-daemon   g_bIsDaemon true or false
//   --debug           switches g_Debug's trace on
//   --outfile, --errfile, --logfile <file>   g_Debug's output, error and
//                     trace file names; ignored without a value
//   --lang <language> skipped (InitLanguage has handled it)
//   anything else     set.fnOwnOption's answer; when it is
//                     kOwnOptionUnknown (or there is no fnOwnOption) prints
//                     "HELPMSG_CFG_UNKNOWN_OPTION" with the argument and a
//                     newline; answers 1
// Options before the one that ends the program have taken effect.  Texts go
// to standard output in the current language.  Answers kProgramOptionsGoOn
// when the program goes on, otherwise the exit status.
int HandleProgramOptions(int argc, char** argv, const ProgramOptionSet& set);

// The worker's choice of configuration file: true when "--config" named one
// or g_pchConfigurationFileName now holds the default of g_nProductionID
// (GetDefaultConfigFile); false, with the name left empty, for a program
// without a default.
bool UseDefaultConfigurationFile();
