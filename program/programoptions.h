// The command line of qvsystem_dc and the values it sets.
#pragma once

#include <cstddef>

// Longest configuration file name, in bytes (without the NUL).
constexpr size_t kMaxConfigurationFileName = 255;

// Configuration file name: the "--config" value, or the built-in default
// that the worker fills in when none was given.  Set on the main thread
// before any other thread starts.
extern char g_pchConfigurationFileName[kMaxConfigurationFileName + 1];
// True after "--daemon": the program detaches before the supervisor starts.
// Set on the main thread before any other thread starts.
extern bool g_bIsDaemon;

// Reads the options in order; each is matched exactly, and an option that
// takes a value takes the next argument:
//   --version         prints "HELPMSG_SYSTEM_VERSION" with the server's
//                     version (product 2 of g_Version) and no added
//                     newline; answers 0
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
//   anything else     prints "HELPMSG_CFG_UNKNOWN_OPTION" with the argument
//                     and a newline; answers 1
// Options before the one that ends the program have taken effect.  Texts go
// to standard output in the current language.  Answers -1 when the program
// goes on, otherwise the exit status.
int HandleProgramOptions(int argc, char** argv);
