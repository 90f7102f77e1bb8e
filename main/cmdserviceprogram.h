// The program qvcmdd around its cores: its message package, its options
// besides the shared ones (program/programoptions.h) and its worker body.
#pragma once

#include "program/language.h"
#include "program/programoptions.h"

// Environment variable that names the command service's install root.
inline constexpr const char* kCommandServiceHomeVariable = "QVCMDD_HOME_DIR";
// Program id of the command service (syslog ident "qvcmdd", default
// configuration file "/etc/qvcmdd.cfg", debug files "qvcmdd.*").
inline constexpr int kCommandServiceProgramId = 11;

// "qvcmdd_locale", English only.
LanguagePackage CommandServiceLanguagePackage();

// "--version" prints product 1 of the command service's table with a
// newline.  Own options:
//   --hostname     runs command 22 (commandtable.h) with the settings of the
//                  configuration file named so far (else the default one) and
//                  prints its output; 0, or 255 with the error on standard
//                  error (also when the program exits with a status other
//                  than 0)
//   --enc <text>   prints the stored form "aes-256-cbc$..." of the text under
//                  the installation's stored-secrets key (the "Secrets File"
//                  of that configuration file); "-" reads the text from
//                  standard input instead (one final newline dropped), so that
//                  it does not show in the process list; 0, or 255 with the
//                  error on standard error; without a value 0 and nothing
//                  printed
ProgramOptionSet CommandServiceProgramOptions();

// The worker body: signal traps and the stop relay, the start message, the
// configuration file (its default when "--config" named none), the
// application's Initialize and Run, the end message.  0 after a stop;
// kWorkerStartFailedStatus (123) when Initialize or Run failed (the error
// printed to standard output and logged).
int RunServiceProcess();
