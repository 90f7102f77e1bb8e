// The server's choices for the start-up it shares with the other daemons
// (program/): its install root variable, its message package and languages,
// and what its "--version" prints.
#pragma once

#include <span>
#include <string>

#include "program/language.h"
#include "program/programoptions.h"

// Environment variable that names the server's install root.
constexpr const char* kServerHomeVariable = "QVSHOME_DIR";

// The server's install root (InitInstallRoot over kServerHomeVariable);
// empty until main has set it, on the main thread before any other thread
// starts.
extern std::string m_sQVSInstallRoot;

// The server's "--lang" values: en, de, cn, zh, zh_CN and fr (the catalogue
// has only en, de and cn, so "fr" leaves English there).
std::span<const LanguageRow> ServerLanguages();

// The message package "qvsystem_locale" compiled into the server, with
// ServerLanguages().
LanguagePackage ServerLanguagePackage();

// The server's options: "--version" prints the server's own version
// (product 2 of g_Version) without a newline; no options of its own.
ProgramOptionSet ServerProgramOptions();
