// The activities of a media order (a row of cdrequests) after the client's
// selection has been collected: the media writer, which produces the order
// into the folder named by the request id inside the order's buffer
// directory, and the removal of an order's buffer once it is cancelled or
// produced.  Both are type 112 ("DISCTAPE").
//
// Order states they use: 3 while the writer works, 6 when it stopped or
// failed, 5 produced and mailed, -2 when the removal failed; -3 (cancelled)
// and -4 (marked produced) are set by the operator's request before the
// removal starts.  A writer only claims an order that is in none of 3, -3
// and -4 (one conditional update), so a cancelled or marked order is never
// written and two writers never share one buffer; the operator's cancel and
// mark refuse an order in state 3 the same way.
//
// Threads: Run on the activity's own thread; nothing is shared with other
// threads but the activity's stop flag.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "system/chain/systemactivity.h"

class CApiError;

class CCDWriterActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 112;
    static constexpr int32_t kDefaultThreads = 3;
    static constexpr size_t kMaxKeyBytes = 32;
    static constexpr int32_t kStateWriting = 3;
    static constexpr int32_t kStateStopped = 6;

    // nThreads outside 1 to 100 becomes kDefaultThreads; at most
    // kMaxKeyBytes of the key are kept (pKey may be null with nKeyLength 0).
    CCDWriterActivity(int64_t nRequestId, int64_t nThreads, int64_t nReason, int64_t nOptions, int32_t nKeyMode,
                      const unsigned char* pKey, size_t nKeyLength);

    int64_t GetRequestId() const { return m_nRequestId; }
    int32_t GetThreads() const { return m_nThreads; }
    int64_t GetReason() const { return m_nReason; }
    int64_t GetOptions() const { return m_nOptions; }
    int32_t GetKeyMode() const { return m_nKeyMode; }
    const std::string& GetKey() const { return m_sKey; }

    // Claims the order (state 3; refused with
    // "QVERR_CD_USED_BY_ANOTHER_ACTIVITY" when it is in 3, -3 or -4 or has
    // no row), then lays out its first disk (PrepareDisks).  The stages
    // that write the stored files onto the disks are not part of this
    // server yet: the run ends with "QVERR_CD_WRITER_UNAVAILABLE" and the
    // order in state 6.
    void Run() override;

private:
    // Reads the order with its media kind, refuses media parameters that
    // cannot be laid out, makes the request directory <buf_dir><id> afresh
    // (an old tree removed, links never followed), starts meta.db with the
    // key record (the key only in its stored-secrets form) and makes DISK001
    // with its label and ship-to files.  False with the error.
    bool PrepareDisks(CApiError& error);

    const int64_t m_nRequestId;
    const int32_t m_nThreads;
    const int64_t m_nReason;
    const int64_t m_nOptions;
    const int32_t m_nKeyMode;
    const std::string m_sKey;  // at most kMaxKeyBytes bytes
};

class CDelCDActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 112;
    static constexpr int32_t kModeDelete = 0;
    static constexpr int32_t kModeMailed = 1;
    static constexpr int32_t kStateMailed = 5;
    static constexpr int32_t kStateFailed = -2;
    static constexpr int32_t kStateDeleting = -3;
    static constexpr int32_t kPersistentLockType = 2;

    // sUser: the operator the removal is done for (it goes into the audit
    // row).  nMode: kModeDelete after the operator's cancel, kModeMailed
    // after the mark as produced (qvsystem/operator/operrestorecd.cpp starts
    // both); other modes do nothing.  Reads the order (LoadRequest).
    CDelCDActivity(int64_t nRequestId, const std::string& sUser, int32_t nMode);

    int64_t GetRequestId() const { return m_nRequestId; }
    int32_t GetMode() const { return m_nMode; }
    const std::string& GetBufferDir() const { return m_sBufferDir; }

    // Under the body mutex: mode 1 RemoveBuffer(id, 5), mode 0
    // RemoveBuffer(id, -3); then the result code from the error count.
    void Run() override;
    // Returns once Run has ended.
    void Interrupt() override;

    // Reads account, client, set, client number, set name and buffer
    // directory of the row; the owner becomes the client and the set name
    // is appended to the description.  No row: ids -1 and
    // "QVERR_CD_REQUEST_NOT_FOUND"; a failed query: the database's error.
    virtual void LoadRequest();
    // The folder <buf_dir>[/]<id>, when the buffer directory has at least
    // two characters and the folder exists, is removed with everything in
    // it (links removed, never followed), but only after the buffer
    // directory was found below the media roots (CheckMediaBuffer).  A
    // refused check or a failed removal makes the code kStateFailed.  Then
    // FinishRequest(code).  An order without a row is not touched.
    virtual void RemoveBuffer(int64_t nRequestId, int32_t nCode);
    // -3: the row deleted with its audit row, the media selection file
    // deleted and the set's persistent lock of type 2 given back; any other
    // code: the row's state set to it.  Failures are the activity's errors.
    virtual void FinishRequest(int32_t nCode);

private:
    std::mutex m_BodyMutex;
    const int64_t m_nRequestId;
    const std::string m_sUser;
    const int32_t m_nMode;
    bool m_bFound = false;
    int64_t m_nAccountId = -1;
    int64_t m_nClientId = -1;
    int64_t m_nSetId = -1;
    std::string m_sBufferDir;
};

// The folder of an order's image: the buffer directory, a '/' when it has
// none, and the request id in decimal.
std::string MediaOrderImagePath(const std::string& sBufferDir, int64_t nRequestId);
