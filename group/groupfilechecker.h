// The link to a client's replication partner that validation and daily
// administration use to heal a damaged stored generation: the partner is
// asked for the generation (and the chain it depends on) and, when it has a
// good copy, delivers it into this server's storage.
//
// Activities hold the link through IGroupFileChecker, so that they can be
// given another (a test's own).  CGroupFileChecker is the server's: the
// group protocol does not reach any partner yet, so Connect finds none and
// the activities run without recovery.
//
// Locks: each implementation guards its own state; the callers call from
// several threads at once (the activity's consumers and its recovery thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CApiError;

// What the partner needs of a delta generation that validated, so that it
// can deliver a generation of the same chain.
struct SGroupDeltaRecord {
    int64_t nBackupTime = 0;
    int64_t nGeneration = 0;
    int64_t nNextLink = 0;
    int64_t nFlags = 0;
    int64_t nPreviousLink = 0;
    std::string sPath;
    unsigned char iv[16] = {};
};

using GroupDeltaRecords = std::vector<std::shared_ptr<SGroupDeltaRecord>>;

class IGroupFileChecker {
public:
    virtual ~IGroupFileChecker() = default;

    // Opens the link to the partner of the client's set; false (with the
    // reason in the error, or no error when there simply is no partner)
    // when recovery is not possible.
    virtual bool Connect(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error) = 0;
    virtual bool IsConnected() = 0;
    // Asks the partner for the generation; true when it delivered a good
    // copy into storage (bInStore: into the directory's file store, else as
    // a stored file of its own; nReceived: the bytes received).  records:
    // the delta generations of the file that validated here.
    virtual bool CheckFiles(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                            const GroupDeltaRecords& records, bool& bInStore, int64_t& nReceived,
                            CApiError& error) = 0;
    // Tells the partner which of its deliveries are finished.
    virtual void SendComplete() = 0;
    // Finishes pending work and closes the link.
    virtual void Close() = 0;
};

class CGroupFileChecker : public IGroupFileChecker {
public:
    CGroupFileChecker() = default;
    ~CGroupFileChecker() override;

    // No partner is reachable: false with the error cleared.
    bool Connect(int64_t nAccountId, int64_t nClientId, int64_t nSetId, CApiError& error) override;
    bool IsConnected() override;
    // Without a link nothing can be delivered: false.
    bool CheckFiles(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGeneration,
                    const GroupDeltaRecords& records, bool& bInStore, int64_t& nReceived, CApiError& error) override;
    void SendComplete() override;
    void Close() override;

private:
    std::mutex m_Mutex;   // a leaf; m_bConnected
    bool m_bConnected = false;
};
