#include "qvsystem/operator/branding/brandingdescriptionlist.h"

#include <sys/stat.h>

#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "util/config/configfile.h"
#include "util/settings.h"

void CBrandingDescriptionList::Load()
{
    m_names.clear();
    std::string sUpgrade = Settings().GetUpgradeDir();
    if (!sUpgrade.empty() && sUpgrade.back() != '/')
        sUpgrade += '/';
    CDirectoryReader reader;
    if (!sUpgrade.empty() && reader.Open(sUpgrade.c_str())) {
        std::string sName;
        while (reader.ReadNext(sName)) {
            const std::string sPath = sUpgrade + sName;
            struct stat status {};
            if (::stat(sPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                continue;
            CConfigFile description;
            CApiError ignored;
            if (!description.LoadFile((sPath + "/description").c_str(), ignored))
                continue;
            const char* pszName = description.GetValue("BrandingName");
            if (pszName != nullptr)
                m_names[sName] = pszName;
        }
    }
    m_bLoaded = true;
}

void CBrandingDescriptionList::ListBrandingDirectories(std::vector<std::string>& names)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bLoaded)
        Load();
    names.clear();
    for (const auto& entry : m_names)
        names.push_back(entry.first);
}

std::string CBrandingDescriptionList::GetBrandingName(const std::string& sFolder)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bLoaded)
        Load();
    const auto found = m_names.find(sFolder);
    return found == m_names.end() ? std::string() : found->second;
}
