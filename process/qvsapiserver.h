// CQvSApiServer: the common base of the storage server's listeners.  On top
// of CApiServer it fixes the rules all of them share (listener enabled,
// connections accepted, plain connections as configuration value 14 says),
// lets the server push a notification message to its connected peers, and
// reports one status record per live connection for the operator's
// system-status view.
//
// A derived listener supplies the dispatcher (CreateServerManager) and the
// installation's RSA private key (SetPrivateKey, or its own GetPrivateKey /
// GetPrivateKeyLength); it calls EndAcceptLoop first in its destructor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "process/apiserver.h"

struct SysStatusList;

// The argument of one notification thread.
struct NOTIFY_PARAM_STRUCT {
    // Longest text of a notification, in bytes of UTF-8.
    static constexpr size_t kMaxTextBytes = 1023;

    int32_t m_nType = 0;
    // Unique id of the one connection to notify; negative: all connections.
    int64_t m_nTarget = -1;
    // UTF-8, at most kMaxTextBytes bytes.
    std::string m_sText;
};

class CQvSApiServer : public CApiServer {
public:
    // Status kind of the records of a listener that does not set its own.
    static constexpr int32_t kDefaultStatusKind = 50;
    // Longest user or owner name in a status record, in UTF-16 units: what
    // the record's 93-byte field carries on the wire.
    static constexpr size_t kMaxStatusUserCharacters = 30;

    CQvSApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager);
    // Waits until every notification thread of this listener has ended.
    ~CQvSApiServer() override;

    void OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager) override;
    bool IsListenerEnabled() override;
    bool AcceptsConnections() override;
    // True when configuration value 14 (allow unencrypted connections) is
    // not 0.
    bool AllowUnencrypted() override;

    // Queues a notification for the connection with the unique id nTarget
    // (every connection when negative) and returns at once; a thread of its
    // own (detached) posts the NotifyMsg request to the targets and ends;
    // the destructor waits for such threads.  The text (UTF-8, may be null)
    // is cut to its longest prefix of at most 1023 bytes that ends at a
    // character boundary.
    virtual void Notify(int32_t nType, int64_t nTarget, const char* pszText);
    // The thread body: SendNotification, then frees the argument.
    void NotificationThread(NOTIFY_PARAM_STRUCT* pParam);
    // Posts one NotifyMsg request (id 18, version 4: type, text, no items)
    // to each listed connection whose unique id is nTarget, or to every
    // listed connection when nTarget is negative; no answer is awaited.  The
    // targets are taken under the connection lock and posted to after it
    // is released.
    void SendNotification(int32_t nType, int64_t nTarget, const std::string& sText);

    // Appends one record per listed connection, in accept order: status
    // kind, queued sends, requests waiting for a response, creation time,
    // "STATUS_INFO_CONN_FROM" with the dispatcher's origin text and the
    // count of received requests not yet dispatched, the first 93
    // characters of the user name, the connection's unique id.
    void GetConnectionStatus(std::vector<SysStatusList>& out);
    // Sets a status record's name field (user or owner name): the longest
    // prefix of the UTF-8 text, cut at a character boundary, whose wire
    // form fits the field (kMaxStatusUserCharacters UTF-16 units).
    static void SetStatusName(SysStatusList& record, const std::string& sName);

    // The key SetPrivateKey stored (DER, PKCS #8); empty until then.
    const unsigned char* GetPrivateKey() override;
    int GetPrivateKeyLength() override;

    int32_t GetStatusKind() const { return m_nStatusKind; }
    void SetStatusKind(int32_t nKind) { m_nStatusKind = nKind; }
    // Notification threads started and not yet ended.
    int GetRunningNotifications();

    // The longest prefix of a UTF-8 text with at most nMaxCharacters
    // characters and at most nMaxBytes bytes that ends at a character
    // boundary.  A character is a lead byte with its continuation bytes.
    static std::string CutUtf8(const std::string& sText, size_t nMaxCharacters,
                               size_t nMaxBytes = std::string::npos);

protected:
    // Stores a copy of the handshake's private key for the connections;
    // before the listener accepts.
    void SetPrivateKey(const std::vector<unsigned char>& key) { m_PrivateKey = key; }
    int32_t m_nStatusKind = kDefaultStatusKind;

private:
    std::vector<unsigned char> m_PrivateKey;
    // Guards m_nNotifyThreads (the destructor waits for them); a leaf: the
    // notification threads are started with it released.
    std::mutex m_muxNotify;
    std::condition_variable m_cvNotify;
    int m_nNotifyThreads = 0;
};
