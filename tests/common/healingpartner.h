// A stand-in healing partner: a group listener of its own on one loopback
// address (127.0.0.N, at the group port the test gives, or one the system
// picks) that lets the server's outgoing link log in (GrpVersion,
// GrpSequence and GrpLogin answered with this process's own group values,
// so no member lists are exchanged), takes or refuses GrpReplication 3, and
// on GrpCheckFile 1 streams the generation asked for back over the same
// connection as GrpFileData chunks (kind 0 unless told) with the running MD5
// a sender puts in each: whole, aborted after its first chunk, cut (the
// connection closed half-way), out of order (chunk 2 left out), corrupted
// (a byte of chunk 1, or of the only chunk, changed after the digest) or
// never (the ask answered, or not even that); from a chosen chunk on the chunks may name another file.  For a
// kind whose chunk 0 carries a prefix, the bytes served begin with it.  A generation it does not hold is aborted at once.  It can
// ask the checker GrpCheckFile, GrpCheckLib and GrpHealingFileCheck on the
// healing connection, answers GrpComplete and keeps what it was told.  As a
// member asked for its sets it answers GrpBackupSet with the records it is
// given (or an error), and GrpSetNativeSize with the items it is given.
//
//   CHealingPartner partner(2);                 // 127.0.0.2
//   ASSERT_TRUE(partner.Start(nGroupPort));
//   partner.Serve({1, 6, 20, 1}, sStoredBytes);
//   ... the server's checker asks; partner.CheckFileAsks() ...
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/overridesettings.h"
#include "listenertest.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grphealingrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpsizeldaprecords.h"

class Api_Manager;
class CBasicPathManager;

class CHealingPartner : public CListenerTestServer {
public:
    // kNever: the ask is answered and nothing follows; kUnanswered: the ask
    // is taken and left unanswered while the link stays up.
    enum class Stream { kWhole, kAborted, kCut, kOutOfOrder, kCorrupted, kNever, kUnanswered };
    // Application, directory, file and generation inside the set.
    using FileKey = std::tuple<int64_t, int64_t, int64_t, int64_t>;
    // A GrpComplete as it arrived.
    struct Completion {
        int64_t nStopped = 0;
        int64_t nErrorCount = 0;
    };

    // Listens on 127.0.0.nLastByte.
    explicit CHealingPartner(int nLastByte);
    // Ends the streams, then the listener.
    ~CHealingPartner() override;

    // nPort 0: one the system picks (Port() tells it).
    bool Start(int nPort);
    std::string Address() const;

    // GrpReplication 3 is refused ("QVERR_INVALID_OPERATION", number 1).
    void SetRefuseHealing(bool bRefuse) { m_bRefuse = bRefuse; }
    void SetStream(Stream eStream) { m_eStream = eStream; }
    // The kind the chunks name (default 0: a stored file sent as it is).
    void SetKind(int64_t nKind) { m_nKind = nKind; }
    // Chunks from nFromChunk on name key instead of the file asked for
    // (nFromChunk -1: none).
    void SetForeignIds(const FileKey& key, int64_t nFromChunk);
    // The bytes of a stored generation (header and data, as stored).
    void Serve(const FileKey& key, std::string sBytes);
    // The same read from a stored tree: the generation's file below sRoot
    // (a storage location's directory) under the set's ids.  False when it
    // cannot be read.
    bool ServeStored(const std::string& sRoot, CBasicPathManager& paths, int64_t nAccountId, int64_t nClientId,
                     int64_t nSetId, const FileKey& key);

    // GrpBackupSet: the records answered (for a set other than 0 only its
    // own), or the error number (not 0) with no record.
    void SetBackupSets(std::vector<GrpBackupSetList> records, int64_t nErrorNumber = 0);
    // The GrpBackupSet requests as they arrived.
    std::vector<GrpBackupSetReq> BackupSetAsks();
    // GrpSetNativeSize: the items answered, whatever was sent; the items
    // sent, as they arrived.
    void SetNativeSizes(std::vector<GrpSetNativeSizeList> items);
    std::vector<GrpSetNativeSizeList> NativeSizesSent();

    // What the server did.
    int Logins() const { return m_nLogins.load(); }
    std::vector<GrpReplicationReq> HealingRequests();
    std::vector<FileKey> CheckFileAsks();
    std::vector<Completion> Completions();
    std::vector<int64_t> FileQueues();
    // Chunks sent by finished streams.
    int StreamsDone() const { return m_nStreamsDone.load(); }

    // Questions to the checker on the last healing connection; false when
    // no answer came within the time.
    bool AskCheckFile(const FileKey& key, GrpCheckFile_Response_Msg& answer);
    bool AskCheckLib(const char (&fullSig)[16], double dSize, GrpCheckLib_Response_Msg& answer);
    bool AskHealingFileCheck(int64_t nVersionRef, const char (&signature)[16],
                             GrpHealingFileCheck_Response_Msg& answer);

private:
    static int OnVersion(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnSequence(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnLogin(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnReplication(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnCheckFile(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnComplete(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnFileQueue(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnBackupSet(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    static int OnSetNativeSize(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*,
                               int);
    static CApiMessageTable& Table();
    void StreamFile(std::shared_ptr<Api_Manager> pConnection, FileKey key);
    std::shared_ptr<Api_Manager> HealingConnection();

    const int m_nLastByte;
    std::atomic<bool> m_bRefuse{false};
    std::atomic<Stream> m_eStream{Stream::kWhole};
    std::atomic<int64_t> m_nKind{0};
    std::atomic<bool> m_bEnding{false};
    std::atomic<int> m_nLogins{0};
    std::atomic<int> m_nStreamsDone{0};
    std::mutex m_Mutex;
    std::map<FileKey, std::string> m_Files;
    FileKey m_ForeignKey{};
    int64_t m_nForeignFrom = -1;
    std::vector<GrpReplicationReq> m_Healings;
    std::vector<FileKey> m_Asks;
    std::vector<Completion> m_Completions;
    std::vector<int64_t> m_FileQueues;
    std::vector<GrpBackupSetList> m_Sets;
    int64_t m_nSetsError = 0;
    std::vector<GrpBackupSetReq> m_SetAsks;
    std::vector<GrpSetNativeSizeList> m_NativeSizes;
    std::vector<GrpSetNativeSizeList> m_NativeSizesSent;
    std::weak_ptr<Api_Manager> m_pHealingConnection;
    std::vector<std::thread> m_Streams;
};

// Partners on 127.0.0.N for each N of lastBytes, all at one port the system
// picks (the group port is one for every member): when a later address finds
// that port taken, all of them start again at another.  False when no port
// served after a few tries.
bool StartPartnersAtOnePort(std::vector<std::unique_ptr<CHealingPartner>>& partners,
                            const std::vector<int>& lastBytes, int& nPort);

// A server under test (group id 1, 127.0.0.1) that replicates the client's
// sets to this partner (group id 2, 127.0.0.2) listening on nGroupPort: this
// process's own group values in settings (so the partner and the server's
// checker in this process agree), and the statements that give the
// server's database the same values, the two group rows and the
// replication flags of the account and the client.
void UsePartnerGroup(COverrideSettings& settings, int nGroupPort);
std::vector<std::string> PartnerGroupStatements(int nGroupPort, int64_t nAccountId, int64_t nClientId);
