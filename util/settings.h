// The settings interface: how code below the server program reads the
// configuration values (ids and defaults in util/configids.h) and the
// server's temporary directory.  The server program installs its
// configuration store (CQvConfig, qvsystem/config/qvconfig.h) at start-up; until
// then, and in programs without one, the list's defaults answer.
//
//   if (Settings().GetBool(configid::kAllowUnencrypted)) ...
#pragma once

#include <string>
#include <vector>

#include "util/loginscrambler.h"

class CApiError;

class ISettings {
public:
    virtual ~ISettings() = default;

    // atol of the value's text; an id without a value reads its default
    // from the list (0 when it has none).
    virtual long GetLong(int nId) const = 0;
    // True when GetLong is not 0.
    virtual bool GetBool(int nId) const = 0;
    // The value's text; an id without a value reads its default from the
    // list (empty when it has none).
    virtual std::string GetString(int nId) const = 0;
    // The server's temporary directory, with a trailing slash; created when
    // missing (a failed creation is not reported).
    virtual std::string GetTempDir() const = 0;
    // The directory of the clients' update and upgrade files, with a
    // trailing slash: the configuration file's upgrade path, else the backup
    // root's "Upgrade/" ("Upgrade/" without a configuration).
    virtual std::string GetUpgradeDir() const = 0;
    // The configuration file's "Backup Root", separators normalised, with a
    // trailing slash; empty without a configuration store or while the
    // file has not been read.
    virtual std::string GetBackupRoot() const { return std::string(); }
    // The directory that reports written to disk must lie below, with a
    // trailing slash: the configuration file's "Report Root", else
    // "reports/" below the backup root; empty while neither is known.
    virtual std::string GetReportRoot() const
    {
        const std::string sBackupRoot = GetBackupRoot();
        return sBackupRoot.empty() ? std::string() : sBackupRoot + "reports/";
    }
    // The configuration file's "Snapshot Agent Roots": the folders below
    // which an outside snapshot agent may name its snapshot copies, as
    // written (no trailing slash); empty (any folder allowed) when the
    // setting is missing or empty and without a configuration store.
    virtual std::vector<std::string> GetSnapshotAgentRoots() const { return {}; }
    // The configuration file's "SMTP CA File": a PEM file of the
    // authorities the mail server's certificate is checked against (empty:
    // the system's); and "SMTP Plain Login": whether the mail client may
    // send LOGIN and PLAIN over an unencrypted link (off by default).
    virtual std::string GetSmtpCaFile() const { return std::string(); }
    virtual bool GetSmtpPlainLogin() const { return false; }
    // Whether backups may start now: false with the refusal in error when
    // the configuration disables them.  Without a configuration store
    // (the defaults) they may.
    virtual bool CheckBackupAllowed(CApiError& error) const
    {
        (void)error;
        return true;
    }
    // The login scrambler's key that the clients share (the configuration
    // file's setting); the default without a configuration store.  Never
    // logged.
    virtual LoginScramblerKey GetLoginScramblerKey() const { return kDefaultLoginScramblerKey; }
    // The UDP port SNMP traps are sent to: the configuration file's "SNMP
    // Trap Port" (1 to 65535), else 162.
    virtual int GetSnmpTrapPort() const { return kDefaultSnmpTrapPort; }
    static constexpr int kDefaultSnmpTrapPort = 162;
};

// Makes pSettings the process's settings (null: back to the defaults) and
// answers the settings it replaces (null: the defaults).  The object must
// stay alive until it is replaced and no reader uses it.  The server
// installs g_Configure at start-up (InstallServerHooks); without it every
// reader gets the ids' defaults.
ISettings* InstallSettings(ISettings* pSettings);
// The settings installed now (null: the defaults).  An object that answers
// through the settings it replaces takes them from here before it installs
// itself, so that no reader finds it without them.
ISettings* InstalledSettings();
// The installed settings, or the defaults of the list when none is
// installed (their temporary directory is DefaultTempRoot()).
const ISettings& Settings();

// The system's temporary directory with a trailing slash ("/tmp/" when the
// system names none).
std::string DefaultTempRoot();
