// The two-factor passcodes the director hands out and checks: short random
// texts mailed to a client's location administrator or to one named user
// of the client, then typed back on the client.  Every node of a cluster
// must see the same passcodes, so they live in the director only, in
// memory; the director empties the store when it initialises and when it
// shuts down, so no passcode outlives a run.
//
// Each client has two lists, one per addressee kind (the administrator's
// and the users'), created by the first passcode issued into them and kept,
// possibly empty, from then on.  An entry keeps its user name, passcode,
// expiry (seconds since 1970), uses left (at least 1) and a checked mark.
// The set of outstanding passcodes keeps every issued one unique.
//
// Guessing: every check of a list that matches no entry counts as a failed
// check of that client's list; the kFailedChecksLimit-th in a row drops
// every passcode of the list (the list itself stays, empty) and starts the
// count again.  A check that matches an entry (accepted, expired or already
// checked) starts the count again too.
//
// Passcodes are secrets: they are never logged and never put into an error
// text; they are compared in constant time over the whole list, so the
// time a check takes does not tell which entry, or which character of it,
// matched.
//
// Locks: m_Mutex guards everything; it is a leaf (no database, no mail and
// no other lock is taken under it).  Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// One issued passcode in its client's list.
struct PasscodeEntry {
    std::string sUserName;
    std::string sPasscode;
    int64_t tExpiry = 0;       // seconds since 1970; still valid at this very second
    int32_t nUsesLeft = 1;
    bool bChecked = false;     // set by a check-only validation
};

class CPasscodeStore {
public:
    // Seconds since 1970.
    using Clock = std::function<int64_t()>;
    // Fills the buffer with random bytes; false when it cannot.
    using RandomSource = std::function<bool(unsigned char* pBuffer, size_t nLength)>;

    // Which list of a client a passcode belongs to.
    enum class Addressee { kUser, kAdministrator };

    // The outcome of a check.
    enum class CheckResult {
        kAccepted,         // a use consumed, or the entry marked (check only)
        kNoList,           // the client's list of that kind was never created
        kNoMatch,          // no entry of the list has this user name and passcode
        kExpired,          // the matching entry's time had passed; it is removed
        kAlreadyChecked,   // check only: the matching entry was marked before
    };

    static constexpr const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr size_t kAlphabetSize = sizeof(kAlphabet) - 1;
    static constexpr size_t kMaxLength = 32;
    // The first byte value not drawn: 4 x 62, so that bytes taken modulo 62
    // give every character equally often (248 to 255 are drawn again).
    static constexpr unsigned kUnbiasedLimit = 4 * kAlphabetSize;
    static constexpr size_t kIssuedLength = 6;
    static constexpr int32_t kFailedChecksLimit = 5;

    // Replaces the clock (null: the system's); for tests.
    void SetClock(Clock clock);
    int64_t Now() const;

    // Draws a passcode of min(nLength, kMaxLength) characters of kAlphabet
    // (each byte of the source below kUnbiasedLimit taken modulo 62, the
    // others drawn again) that is not outstanding, and reserves it.  False, nothing reserved, when the source fails or
    // nLength is 0.
    bool GeneratePasscode(size_t nLength, const RandomSource& random, std::string& sPasscode);
    // Gives back a reserved passcode that was never handed out (its mail
    // failed), so that no entry-less code stays reserved.
    void ReleasePasscode(const std::string& sPasscode);

    // Records a handed-out passcode in the client's list of that kind
    // (creating the list): uses left max(nUses, 1), expiry now + 3600 x
    // (nMultiUseHours when nUses > 1, else nSingleUseHours).
    void AddPasscode(int32_t nClientId, Addressee addressee, const std::string& sUserName,
                     const std::string& sPasscode, int32_t nUses, int64_t nSingleUseHours, int64_t nMultiUseHours);
    // The same with the lifetimes of the configuration (ids -27 and -28,
    // util/configids.h, 2 and 8 hours unless configured), read now and
    // taken as they are.
    void AddPasscode(int32_t nClientId, Addressee addressee, const std::string& sUserName,
                     const std::string& sPasscode, int32_t nUses);

    // Checks a typed-back passcode against the client's list of that kind:
    // the first entry (oldest first) with exactly this user name and
    // passcode.  Past its expiry it is removed (kExpired).  Check only: an
    // unmarked entry is marked (kAccepted), a marked one refused
    // (kAlreadyChecked), no use is counted.  Otherwise one use is consumed
    // and the last use removes the entry.
    CheckResult Validate(int32_t nClientId, Addressee addressee, const std::string& sUserName,
                         const std::string& sPasscode, bool bCheckOnly);

    // Empties the store: lists, outstanding passcodes and failure counts.
    void Clear();

    // For tests and the operators' view: a copy of a list (empty when the
    // list does not exist), whether it exists, the failed checks counted
    // against it and the number of outstanding passcodes.
    std::vector<PasscodeEntry> Entries(int32_t nClientId, Addressee addressee);
    bool HasList(int32_t nClientId, Addressee addressee);
    int32_t FailedChecks(int32_t nClientId, Addressee addressee);
    size_t OutstandingCount();

private:
    struct ClientList {
        std::vector<PasscodeEntry> entries;
        int32_t nFailedChecks = 0;
    };
    using ListKey = std::pair<int32_t, Addressee>;

    // The entry's index matching both texts, or -1; every entry is compared
    // whole.  Under m_Mutex.
    static int FindEntry(const std::vector<PasscodeEntry>& entries, const std::string& sUserName,
                         const std::string& sPasscode);
    // Removes the entry and its outstanding passcode.  Under m_Mutex.
    void RemoveEntry(ClientList& list, size_t nIndex);

    mutable std::mutex m_Mutex;
    Clock m_Clock;
    std::set<std::string> m_Outstanding;
    std::map<ListKey, ClientList> m_Lists;
};

// Texts compared in constant time for texts of equal length (a length
// difference alone answers false).
bool PasscodeTextsEqual(const std::string& sFirst, const std::string& sSecond);
