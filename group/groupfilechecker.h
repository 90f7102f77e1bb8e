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
// What the partner sends back over the checker's link (its data and its
// questions) reaches the checker through OnPartnerMessage: the link's
// server manager hands it to the receiver installed for the links
// (SetGroupDataReceiver, groupconnection.h), which finds the activity that
// owns the link and asks it for its checker (IGroupCheckerOwner).
//
// Locks: each implementation guards its own state; the callers call from
// several threads at once (the activity's consumers and its recovery thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Abstract_Api_Structure;
class Api_Manager;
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
    // A request of the partner on a link whose activity is the checker's
    // owner (GrpFileData, GrpCheckFile, GrpCheckLib, GrpHealingFileCheck):
    // the result bits of the answer, or -1 when the checker does not take
    // it (not from its partner's link: no response is sent).  Runs on the
    // link's transport threads, beside the owner's calls.
    virtual int OnPartnerMessage(const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                                 Abstract_Api_Structure* pResponse, int nOperation);
};

// An activity that embeds a group file checker, as the receiver of the
// links finds it by the link's activity id.
class IGroupCheckerOwner {
public:
    virtual ~IGroupCheckerOwner() = default;
    // The activity's checker; null when it has none.  Stays the same while
    // the activity runs.
    virtual IGroupFileChecker* GroupFileChecker() = 0;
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
    // Without a partner link no message is its partner's: -1.
    int OnPartnerMessage(const Api_Manager* pLink, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation) override;

private:
    std::mutex m_Mutex;   // a leaf; m_bConnected
    bool m_bConnected = false;
};
