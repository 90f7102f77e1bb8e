#include "qvsystem/app/serverprogram.h"

#include "qvsystem/app/serverversion.h"

// The server's message package, embedded at build time.
extern "C" const char qvsystem_locale_dat[];

std::string m_sQVSInstallRoot;

namespace {

const LanguageRow kServerLanguages[] = {
    {"en", "en", "", "en", "en_US"},
    {"de", "de", "", "de", "de_DE"},
    {"cn", "zh", "CN", "cn", "zh_CN.UTF8"},
    {"zh", "zh", "CN", "cn", "zh_CN.UTF8"},
    {"zh_CN", "zh", "CN", "cn", "zh_CN.UTF8"},
    // The catalogue accepts only en, de and cn, so "fr" leaves English there.
    {"fr", "fr", "", "fr", "fr_FR"},
};

} // namespace

std::span<const LanguageRow> ServerLanguages()
{
    return kServerLanguages;
}

LanguagePackage ServerLanguagePackage()
{
    return LanguagePackage{qvsystem_locale_dat, "qvsystem_locale", ServerLanguages()};
}

ProgramOptionSet ServerProgramOptions()
{
    ProgramOptionSet set;
    set.sVersion = g_Version.GetMinVersion(qvproduct::kServer);
    set.bVersionNewline = false;
    return set;
}
