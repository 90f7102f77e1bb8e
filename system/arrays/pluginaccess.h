// The part the four plug-in kinds share: the process-wide state of a kind
// (its library loader and its lock), loading and binding the plug-in,
// connecting, turning the plug-in's last error into the kind's error, and
// the frame every plug-in operation runs in.
//
// Lock: each kind's lock is held from before Connect (which may load the
// plug-in) until after EndConnection, by every operation of every object of
// the kind, so plug-in use of one kind is serialised across the process;
// different kinds run in parallel.  Order: the snapshot manager's lock, then
// a kind's lock, then a snapshot's file system.  Under it only the plug-in,
// the stored-secrets coder and (EMC VNX) the mount scripts run.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/libraryloader.h"
#include "system/arrays/nasplugin.h"
#include "system/arrays/storageaccess.h"

namespace storagearrays {

// What all access objects of one plug-in kind share, for the life of the
// process.  The loader keeps its library until exit (or until the install
// root names another file, which only tests do).
struct SPluginKind {
    const char* pszFileName;  // the plug-in's file in the install root
    const char* pszErrorKey;  // the kind's API error: "... (code: {0}, text: {1})"
    CPlatformLibraryLoader loader;
    std::mutex lock;
};

SPluginKind& NetAppKind();
SPluginKind& EmcKind();
SPluginKind& BsdZfsKind();
SPluginKind& OracleZfsKind();

// One function to bind: its exported name and where its address goes.
struct SNasBinding {
    const char* pszName;
    void** ppSlot;
};

// The arguments of StartConnection other than address, user and password.
struct SConnectArgs {
    int nPort = 0;
    int nConnectionType = 0;
    int nCluster = 0;
};

}  // namespace storagearrays

class CPluginStorageAccess : public CStorageAccess {
public:
    ~CPluginStorageAccess() override = default;

    // The plug-in's ListVolumes (EMC VNX: ListShares), CreateSnapshot and
    // DeleteSnapshot in the frame.
    bool ListVolumes(std::list<std::string>& names, CApiError& error) override;
    bool CreateSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) override;
    bool DeleteSnapshot(const std::string& sVolume, const std::string& sSnapshot, CApiError& error) override;
    // Loads the plug-in in the frame unless this object has (no connection).
    bool CanMakeSnapshots(CApiError& error) override;
    // The plug-in's ListSnapshots in the frame.
    bool CanListSnapshots() const override { return true; }
    bool ListSnapshots(const std::string& sVolume, std::list<std::string>& names, CApiError& error) override;

    // Whether this object has loaded, bound and initialised its plug-in.
    bool IsLoaded() const { return m_bLoaded; }

protected:
    CPluginStorageAccess(int32_t nFilerType, std::string sTypeName, storagearrays::SPluginKind& kind,
                         std::string sAddress, std::string sUser, std::string sStoredPassword);

    // The functions of the kind, in binding order, each required.
    virtual std::vector<storagearrays::SNasBinding> Bindings() = 0;
    // The names every kind binds first, in order: "Initialize" to
    // "ListSnapshots".
    std::vector<storagearrays::SNasBinding> LeadingBindings();
    virtual storagearrays::SConnectArgs ConnectArgs() const = 0;
    // The plug-in's listing function of the kind.
    virtual NasListFn ListFunction() const { return m_Fn.ListVolumes; }

    // Loads the library (install root + the kind's file), binds every name
    // of Bindings (a missing one: "RODOZIRIZ_SERVICE_NOT_AVAILABLE_ERR" with
    // the name, the last missing name winning, then the library's path) and
    // calls Initialize (false: the plug-in's last error).  Sets loaded on
    // success only.  Caller holds the kind's lock.
    bool LoadPlugin(CApiError& error);
    // Loads when not loaded, decodes the stored password (type 4 stored
    // secret; the coder's error on failure) and starts a connection; null
    // with the error (the plug-in's last error when StartConnection gives
    // none).  Caller holds the kind's lock.
    void* Connect(CApiError& error);
    // The kind's API error with the code and text of NAS_GetLastError.
    void ReportPluginError(void* pHandle, CApiError& error);
    // Reports the failed call's error, ends the connection, false.
    bool FailCall(void* pHandle, CApiError& error);
    // Runs body under the kind's lock; a standard exception becomes error
    // -1 with its text, kind 0x305, and false.
    bool RunLocked(CApiError& error, const std::function<bool()>& body);
    // A listing call in the frame: its entries appended to names, the list
    // given back to the plug-in.
    bool ListInto(std::list<std::string>& names, CApiError& error,
                  const std::function<bool(void*, NAS_String_List*)>& list);
    // Connect, one call on the handle, then EndConnection; a false call is
    // reported (FailCall).
    bool CallConnected(CApiError& error, const std::function<bool(void*)>& call);

    storagearrays::SPluginKind& m_Kind;
    std::string m_sAddress;
    std::string m_sUser;
    std::string m_sStoredPassword;
    bool m_bLoaded = false;
    SNasFunctions m_Fn;
};

// Copies a text the plug-in wrote into a buffer of kNasTextSize bytes,
// never past its end, whether or not the plug-in terminated it.
std::string NasText(const char* pszBuffer);
