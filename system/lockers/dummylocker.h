// CDummyLocker: no protection; the set is read from the live storage
// (g_sPathManager).  Every operation succeeds.
#pragma once

#include "system/lockers/accesslocker.h"

class CDummyLocker : public IAccessLocker {
public:
    bool Lock(CApiError& error) override;
    bool Unlock(CApiError& error) override;
    void Stop() override;
    bool GetPathManager(CBasicPathManager*& pOut, CApiError& error) override;
};
