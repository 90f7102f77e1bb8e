// The director's two-factor passcode store.
#include "qvsystem/director/passcodestore.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "util/configids.h"
#include "util/constanttime.h"
#include "util/settings.h"

namespace {

constexpr int64_t kSecondsPerHour = 3600;

// A lifetime in hours as the configuration holds it now (its default, 2 or
// 8, when it holds none); 0 or less gives a passcode that expires at once.
int64_t LifetimeHours(int nConfigId)
{
    return Settings().GetLong(nConfigId);
}

}  // namespace

bool PasscodeTextsEqual(const std::string& sFirst, const std::string& sSecond)
{
    if (sFirst.size() != sSecond.size())
        return false;
    return EqualInConstantTime(reinterpret_cast<const uint8_t*>(sFirst.data()),
                               reinterpret_cast<const uint8_t*>(sSecond.data()), sFirst.size());
}

void CPasscodeStore::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Clock = std::move(clock);
}

int64_t CPasscodeStore::Now() const
{
    // The clock is copied under the mutex and called after its release, so no foreign code runs
    // under the lock here. The mutex is not recursive: a method that needs the time must call this
    // before it locks.
    Clock clock;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        clock = m_Clock;
    }
    return clock ? clock() : static_cast<int64_t>(std::time(nullptr));
}

bool CPasscodeStore::GeneratePasscode(size_t nLength, const RandomSource& random, std::string& sPasscode)
{
    // Longer requests are cut to 32 characters, the size of the byte buffer below.
    const size_t nChars = nLength < kMaxLength ? nLength : kMaxLength;
    if (nChars == 0 || !random)
        return false;
    unsigned char bytes[kMaxLength];
    std::string sCode(nChars, '0');
    // Held from the draw to the reservation, so two threads cannot be given the same passcode. The
    // random source runs under this lock and must not call the store.
    std::lock_guard<std::mutex> guard(m_Mutex);
    bool bDrawn = false;
    for (;;) {
        // Only bytes below kUnbiasedLimit are taken: every character then
        // has the same chance.  The positions a larger byte fell on are
        // drawn again, as many as are still open.
        size_t nFilled = 0;
        while (nFilled < nChars) {
            // If 6 characters are wanted and two of the 6 bytes are 250 or above, four positions
            // fill and the next round asks for 2 bytes. A round can therefore never fill past
            // nChars.
            const size_t nOpen = nChars - nFilled;
            if (!random(bytes, nOpen))
                break;
            for (size_t n = 0; n < nOpen; ++n) {
                // For example, byte 100 gives index 38, 'C', and byte 247, the largest taken,
                // gives index 61, 'Z'.
                if (bytes[n] < kUnbiasedLimit)
                    sCode[nFilled++] = kAlphabet[bytes[n] % kAlphabetSize];
            }
        }
        // The inner loop stops short only when the source failed; the outer loop ends too, with
        // nothing reserved and sPasscode untouched.
        if (nFilled < nChars)
            break;
        // The insert is both the uniqueness test and the reservation. When the passcode is already
        // outstanding it changes nothing, and a whole new one is drawn.
        if (m_Outstanding.insert(sCode).second) {
            bDrawn = true;
            break;
        }
    }
    if (bDrawn)
        sPasscode = sCode;
    for (size_t n = 0; n < nChars; ++n)
        bytes[n] = 0;
    std::fill(sCode.begin(), sCode.end(), '0');
    return bDrawn;
}

void CPasscodeStore::ReleasePasscode(const std::string& sPasscode)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Only the reservation goes, not a list entry. Releasing a passcode that has an entry would
    // let the same text be issued again while that entry still stands.
    m_Outstanding.erase(sPasscode);
}

void CPasscodeStore::AddPasscode(int32_t nClientId, Addressee addressee, const std::string& sUserName,
                                 const std::string& sPasscode, int32_t nUses, int64_t nSingleUseHours,
                                 int64_t nMultiUseHours)
{
    PasscodeEntry entry;
    entry.sUserName = sUserName;
    entry.sPasscode = sPasscode;
    entry.nUsesLeft = nUses > 1 ? nUses : 1;
    // With nUses 3 and 8 hours the entry expires 28800 seconds from now; with nUses 1 and 2 hours,
    // after 7200. Now() locks m_Mutex itself, so it has to come before the guard.
    entry.tExpiry = Now() + kSecondsPerHour * (nUses > 1 ? nMultiUseHours : nSingleUseHours);
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Has no effect when GeneratePasscode already reserved the text, but restores the reservation
    // if Clear ran in between, so that each entry's passcode is in the set.
    m_Outstanding.insert(sPasscode);
    m_Lists[{nClientId, addressee}].entries.push_back(std::move(entry));
}

void CPasscodeStore::AddPasscode(int32_t nClientId, Addressee addressee, const std::string& sUserName,
                                 const std::string& sPasscode, int32_t nUses)
{
    AddPasscode(nClientId, addressee, sUserName, sPasscode, nUses,
                LifetimeHours(configid::kPasscodeLifetime), LifetimeHours(configid::kPasscodeLifetimeMulti));
}

int CPasscodeStore::FindEntry(const std::vector<PasscodeEntry>& entries, const std::string& sUserName,
                              const std::string& sPasscode)
{
    // The first match is kept and later ones ignored; as entries are appended, that is the oldest.
    int nFound = -1;
    for (size_t n = 0; n < entries.size(); ++n) {
        // Both comparisons run for every entry, whatever matched before.
        const bool bUser = PasscodeTextsEqual(entries[n].sUserName, sUserName);
        const bool bCode = PasscodeTextsEqual(entries[n].sPasscode, sPasscode);
        if (bUser && bCode && nFound < 0)
            nFound = static_cast<int>(n);
    }
    return nFound;
}

void CPasscodeStore::RemoveEntry(ClientList& list, size_t nIndex)
{
    // The passcode must leave the set before the erase destroys the text it is looked up by. The
    // erase also invalidates references to this entry and to those after it.
    m_Outstanding.erase(list.entries[nIndex].sPasscode);
    list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(nIndex));
}

CPasscodeStore::CheckResult CPasscodeStore::Validate(int32_t nClientId, Addressee addressee,
                                                     const std::string& sUserName, const std::string& sPasscode,
                                                     bool bCheckOnly)
{
    const int64_t tNow = Now();
    std::lock_guard<std::mutex> guard(m_Mutex);
    // A lookup that does not create the list: an unknown client gets kNoList and no failure is
    // counted.
    const auto it = m_Lists.find({nClientId, addressee});
    if (it == m_Lists.end())
        return CheckResult::kNoList;
    ClientList& list = it->second;

    const int nFound = FindEntry(list.entries, sUserName, sPasscode);
    if (nFound < 0) {
        // Four misses only count; the fifth empties the list and frees its passcodes for reuse.
        // The caller still gets kNoMatch and is not told of the drop.
        if (++list.nFailedChecks >= kFailedChecksLimit) {
            for (const PasscodeEntry& entry : list.entries)
                m_Outstanding.erase(entry.sPasscode);
            list.entries.clear();
            list.nFailedChecks = 0;
        }
        return CheckResult::kNoMatch;
    }
    list.nFailedChecks = 0;

    const size_t nIndex = static_cast<size_t>(nFound);
    PasscodeEntry& entry = list.entries[nIndex];
    // Tested before the check-only branch, so a check-only call also removes an expired entry.
    // With expiry 1000, second 1000 passes and 1001 does not.
    if (tNow > entry.tExpiry) {
        RemoveEntry(list, nIndex);
        return CheckResult::kExpired;
    }
    if (bCheckOnly) {
        // Only check-only calls look at the mark. One such call followed by a full validation are
        // both accepted, and the second consumes the use.
        if (entry.bChecked)
            return CheckResult::kAlreadyChecked;
        entry.bChecked = true;
        return CheckResult::kAccepted;
    }
    // An entry with 3 uses counts down to 2, then 1, and the third validation removes it. After
    // RemoveEntry the reference entry must not be used.
    if (entry.nUsesLeft > 1)
        --entry.nUsesLeft;
    else
        RemoveEntry(list, nIndex);
    return CheckResult::kAccepted;
}

void CPasscodeStore::Clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Outstanding.clear();
    m_Lists.clear();
}

std::vector<PasscodeEntry> CPasscodeStore::Entries(int32_t nClientId, Addressee addressee)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Lists.find({nClientId, addressee});
    return it == m_Lists.end() ? std::vector<PasscodeEntry>() : it->second.entries;
}

bool CPasscodeStore::HasList(int32_t nClientId, Addressee addressee)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Lists.count({nClientId, addressee}) != 0;
}

int32_t CPasscodeStore::FailedChecks(int32_t nClientId, Addressee addressee)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = m_Lists.find({nClientId, addressee});
    return it == m_Lists.end() ? 0 : it->second.nFailedChecks;
}

size_t CPasscodeStore::OutstandingCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Outstanding.size();
}
