// The installation's secrets: the 32-byte stored-secrets key and the 8-byte
// default key of the older DES form, shared by the server and the command
// service.  They live in a file of their own that only the programs' account
// may read, in the configuration-file format:
//
//   Stored Secrets Key : <64 hexadecimal digits>
//   DES Default Key    : <16 hexadecimal digits>   (optional)
//   Escrow Transport Key : <32 hexadecimal digits> (optional; escrowtransportkey.h)
//   Key Block Transport Key : <32 hexadecimal digits> (optional; keyblocktransportkey.h)
//   Cluster Secret     : <64 hexadecimal digits>   (a cluster node's)
//   Billing Cookie Key : <64 hexadecimal digits>   (optional; billingcookiekey.h)
//
// The cluster secret is the one every node of a cluster holds: the nodes'
// links prove it to each other before they take any request.
// Each program's start-up loads it before it reads any stored secret.
#pragma once

#include <vector>

class CApiError;

// Where the installation keeps the file.
constexpr const char* kInstallationSecretsFile = "/etc/qvsecrets.cfg";

// Reads the file and hands the keys to the stored-secrets coder and the DES
// cipher.  Refuses (and installs nothing) when the file is not a regular file
// owned by this process's user or root, when other users may read or change
// it, or when the stored-secrets key is missing or malformed; a DES key, an
// escrow transport key, a key-block transport key, a cluster secret or a
// billing cookie key that is present must be well-formed.  A file without an
// escrow or a key-block transport key or a billing cookie key clears the one
// held before.  Key copies are wiped
// after use.
bool LoadInstallationSecrets(const char* pszPath, CApiError& error);

// The cluster secret of the last successful load (32 bytes), or false when
// the file held none.
bool GetInstallationClusterSecret(std::vector<unsigned char>& secret);
