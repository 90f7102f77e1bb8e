// CActivity: an activity of this process (activity chain in
// genericactivity.h).  It adds the stop protocol with reason codes, the
// completion code and the session totals, and the status lines that
// operators watching the activity receive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "system/chain/genericactivity.h"

// Stop reason codes (StopWithReason).
enum : int {
    kStopReasonUser = 1,
    kStopReasonEndTime = 2,
    kStopReasonErrors = 3,
    kStopReasonLimit = 4,
    kStopReasonServerStop = 5,
    kStopReasonHost = 7,
    kStopReasonException = 8,
    kStopReasonConflict = 18,
    kStopReasonStorageFull = 19,
    kStopReasonMountFailure = 20,
    kStopReasonDisabled = 21,
    kStopReasonArchiveLink = 22,
    kStopReasonStorage = 23,
    kStopReasonClientUser = 24,
};

// Completion codes (SetResultCode of systemactivity.h).
enum : int64_t {
    kCompletionClean = 0,
    kCompletionNoCode = -1,
    kCompletionNotSet = -2,
    kCompletionErrors = -10,
    kCompletionWarnings = -11,
    kCompletionErrorsAndWarnings = -12,
};

// The message number of a localised string that holds no text (SetStatus).
constexpr int64_t kNoStatusText = 0xFEDCBA98;

class CActivity : public CGenericActivity {
public:
    // Longest stop reason text (characters, without the NUL).
    static constexpr size_t kStopTextMax = 511;
    // Longest published status line: longer ones keep 252 characters and "...".
    static constexpr size_t kStatusLineMax = 255;
    static constexpr size_t kKeptStatusMax = 256;
    static constexpr size_t kKeptDetailMax = 1024;

    explicit CActivity(int nConstructionType);
    ~CActivity() override;

    bool IsLocal() override { return true; }
    void Abort(const char* pszText, bool bInterrupt) override;
    void SetStatus(int nKind) override;
    // Records the line in the status monitor record (a progress line equal
    // to the current one in the same second is dropped; a final line waits
    // a second first, the status mutex held) and publishes a copy
    // (monitorlog.h) after the mutex is released.  Lines of 256 characters
    // or more keep 252 and "...".  Any thread.
    void SetStatusText(int nKind, const CLocalizedString& text) override;
    // The wait of a final line, one second; the test programs shorten it,
    // since every activity they run to its end would wait it.  Any thread.
    static void SetFinalLinePause(std::chrono::milliseconds pause);
    void RefreshStatusTexts() override;
    void GetMonitorInfo(SysMonitorLogList& out) override;
    // Base Begin, then the node id, a cleared stop flag and reason text (the
    // reason code stays).
    void Begin(int64_t nActivityId) override;

    // Stop flag := true, then OnStop.
    void Stop() override;
    // Keeps code and text, then Stop (an overridden Stop is honoured).
    void StopWithReason(int nCode, const char* pszText) override;
    bool IsStopRequested() override { return m_bStop.load(); }
    // The end-of-activity report: a stopped activity counts one warning
    // chosen by its reason code (an event_log row); every activity
    // publishes the report's text as its final status line.  On the body's
    // thread, once, at the end of the body.
    void ReportStopReason(const char* pszName) override;
    // Told after the stop flag is set; nothing here.
    virtual void OnStop();
    // Asked to break off blocking work (Abort with bInterrupt); nothing here.
    virtual void Interrupt();

    int GetStopReasonCode();
    std::string GetStopReasonText();
    int64_t GetCompletionCode() const { return m_nCompletion; }
    const std::string& GetTitle() const { return m_sTitle; }
    void SetTitle(const std::string& sTitle);

    // Session totals, which CloseSessionLog writes: raised on the body's
    // thread, or by threads of the body under a mutex of the activity's
    // own and read once they have ended.
    int64_t m_nFiles = 0;
    int64_t m_nNewFiles = 0;
    double m_dOnlineSize = 0;
    double m_dOnlineNew = 0;
    double m_dTransmitSize = 0;
    double m_dOtherTotal = 0;
    double m_dOnlineDelta = 0;
    double m_dArchiveSize = 0;
    double m_dLibrarySize = 0;
    double m_dDeltaSize = 0;

protected:
    // Code and text as StopWithReason keeps them, without stopping.
    void KeepStopReason(int nCode, const char* pszText);

    std::atomic<bool> m_bStop{false};
    int m_nStopReason = 0;            // under m_ActivityMutex
    char m_szStopText[kStopTextMax + 1] = {};   // under m_ActivityMutex
    int64_t m_nCompletion = kCompletionNotSet;

    std::mutex m_StatusMutex;   // the status block below; publishing runs after it is released
    std::string m_sTitle;
    std::string m_sDetailText;
    std::string m_sStatusText;
    time_t m_tLastProgress = 0;
    SysMonitorLogList m_StatusMonitor;
};
