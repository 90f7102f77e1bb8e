// The whole content of one stored file generation of a standby set (a
// machine's configuration file or configuration document), rebuilt by the
// file-restore manager (system/filerestore/filerestoremanager.h) with the
// set's plain keys: the request is added and polled once a clock second
// until it is ready (at most kVDRConfigPreparePolls polls), then read in
// 65,536-byte pieces.  Used by the ESX and the Hyper-V machine threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "system/filerestore/filerestoremanager.h"

class CApiError;
class IVDRClock;

// Polls of a preparation, one clock second apart.
constexpr int kVDRConfigPreparePolls = 3600;
// Bytes a content may exceed the size the preparation announced.
constexpr int64_t kVDRConfigReadSlack = 1000;

// The plain keys of a set and their types (as the set loaded them).
struct VDRStoredKeys {
    int32_t nAccountKeyType = 0;
    const std::string* pAccountKey = nullptr;
    int32_t nClientKeyType = 0;
    const std::string* pClientKey = nullptr;
};

// The content of the stored file generation named by key into sBytes; its
// length, or -1 with sBytes empty: a refused or failed request (its error in
// error), a preparation not ready within the polls or a stop (isStopped
// true between polls; may be empty), a read error, or more bytes than the
// announced size plus kVDRConfigReadSlack.  The download is ended on every
// way out once it was prepared.  Keys are passed to the manager only, never
// logged.
int64_t ReadVDRStoredContent(const FileRestoreKey& key, const VDRStoredKeys& keys, IVDRClock& clock,
                             const std::function<bool()>& isStopped, std::string& sBytes, CApiError& error);
