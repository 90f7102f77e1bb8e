// What the identity and settings requests of a client need of the server
// program above the handlers: the program's version table and the
// configuration-update files.  The program installs one object at start-up
// (SetClientProgramServices, through InstallServerHooks), before the client
// listener starts; tests install the same or their own.  Without one the
// version list holds its platform item only and no update is ever found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CApiError;

// One name and version pair of the server's version list.
struct ServerVersionItem {
    std::string sName;
    std::string sVersion;
};

// An open configuration-update file, read from its start.
class IConfigUpdateReader {
public:
    virtual ~IConfigUpdateReader() = default;
    // Up to nSize bytes: the count read, 0 at the end of the file, negative
    // after a failed read (the error then holds why, when the reader knows).
    virtual int64_t Read(void* pBuffer, uint32_t nSize, CApiError& error) = 0;
};

class IClientProgramServices {
public:
    virtual ~IClientProgramServices() = default;
    // The name and the version text of each product, in the order asked
    // for; a product the table lacks gives its defaults ("Invalid Product",
    // "0.0.0.0").
    virtual std::vector<ServerVersionItem> ProductVersions(const std::vector<int32_t>& products) = 0;
    // The reader of the update file that applies to the client, or null when
    // none exists or it is the one whose MD5 digest (16 bytes) the client
    // holds.
    virtual std::shared_ptr<IConfigUpdateReader> FindConfigUpdate(int64_t nAccountId, int64_t nClientId,
                                                                  const unsigned char* pClientDigest) = 0;
};

// Installs the services (null: none).  Start-up, before any handler runs.
void SetClientProgramServices(IClientProgramServices* pServices);
// The installed services, or null.
IClientProgramServices* ClientProgramServices();
