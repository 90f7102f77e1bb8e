// The ZFS plug-in's settings, environment variables of the process that
// loads it (read at each use, so a host may change them between
// connections).
#pragma once

#include <string>

namespace zfsplugin {

// ARRLIB_BSD_ZFS_PORT: the storage host's SSH port, 1 to 65535; default 22.
// False (and an error text naming the setting) for any other value.
bool SshPort(int& nPort, std::string& sError);

// ARRLIB_BSD_ZFS_KNOWNHOSTS: the known-hosts file (OpenSSH form) that holds
// the storage hosts' keys; default "zfs_known_hosts" in the plug-in's own
// directory.
std::string KnownHostsFile();

// ARRLIB_BSD_ZFS_TIMEOUT: seconds a connection attempt, and each command
// run, may take in all, 1 to 86400; default 120.  False (and an error text)
// for any other value.
bool CommandTimeoutSeconds(int& nSeconds, std::string& sError);

// ARRLIB_BSD_ZFS_MODE: the octal mode CreateSubVolume gives the new
// dataset's mount directory, three or four octal digits (a leading 0
// allowed), at most 0777 (no set-id or sticky bits); default "0770".  False
// (and an error text) for any other value.
bool SubVolumeMode(std::string& sMode, std::string& sError);

} // namespace zfsplugin
