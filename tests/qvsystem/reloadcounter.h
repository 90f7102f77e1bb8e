// Test support: director services whose configuration reload reads
// qv_config again as the server's does (the start-up-only settings kept)
// and counts the reloads; everything else is the null director's.
#pragma once

#include "common/nulldirectorservices.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/config/qvconfig.h"

class CReloadCounter : public CNullDirectorServices {
public:
    bool ReloadConfiguration(CApiError& error) override
    {
        ++m_nReloads;
        return g_Configure.LoadFromDatabase(error, true);
    }
    int m_nReloads = 0;
};
