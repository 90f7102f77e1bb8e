// The server's configuration store: settings held as text by numeric id,
// filled with the built-in defaults of the id list (util/configids.h) at
// construction, read through typed getters.  It is the server's settings
// (ISettings, util/settings.h): the program installs g_Configure with
// InstallSettings at start-up, and the code below it reads the values
// through Settings().
//
// Reads take the shared lock and never add an entry; SetValue and
// SetTempRoot take the exclusive lock.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "util/settings.h"

class CQvConfig : public ISettings {
public:
    CQvConfig();

    // atol of the value; an id without an entry reads its default from the
    // id list (0 when it has none).
    long GetLong(int nId) const override;
    // True when the numeric value is not 0.
    bool GetBool(int nId) const override;
    // 1 when the value is > 0, 2 when < 0, 0 when 0.
    int GetTriState(int nId) const;
    // The value's text; an id without an entry reads its default from the
    // id list (empty when it has none).
    std::string GetString(int nId) const override;
    // Replaces (or adds) the text of one setting.
    void SetValue(int nId, const std::string& sValue);

    // Socket buffer size (id 90): below 34752 gives 0 (the system's size),
    // 34752000 and above, or negative, gives 34752000.
    long GetTCPBufferSize() const;
    // Connections per message-handling thread (id 98): 1 to 100, else 100.
    int GetMaxCommManPerThread() const;
    // Connections per processing thread (id 99): 1 to 10, else 10.
    int GetMaxCommManPerProcThread() const;

    // Hands the settings that other layers keep to those layers (after the
    // values were loaded): id -14 to the file API's flag, id 90 to the
    // socket buffer size, ids 98 and 99 to the connection handler's limits.
    // Logs a warning when id 14 allows unencrypted connections.
    void ApplyRuntimeSettings();

    // The configured temporary root, with a trailing slash.
    std::string GetTempRoot() const;
    // The server's own temporary directory, created when missing (errors of
    // that creation are not reported).
    std::string GetTempDir() const override;
    // Temp root := path + '/'; work directory := temp root + "Qv-System/".
    void SetTempRoot(const std::string& sPath);

private:
    mutable std::shared_mutex m_Lock;
    std::string m_sTempRoot;
    std::string m_sWorkDir;
    std::map<int, std::string> m_Values;
};

// The process-wide configuration store.
extern CQvConfig g_Configure;
// Name under which the rest of the system refers to the store's class.
using GConfigure = CQvConfig;
