// Size cookies of backup sets.  The director hands a client a cookie that
// holds, encrypted, the time and the set's stored size as the size store
// knows them; the client hands it back when it starts a backup of the set
// (or synchronises it), and the director compares: a set whose size has
// fallen more than 30 % below the cookie's has lost data the client still
// counts on, and the client must synchronise first.
//
// The cookie's 12 bytes: the time (seconds since 1970, its low 32 bits,
// least significant byte first), then the stored size (signed 64 bits,
// least significant byte first), in the installation's stored-secret form
// (AES-256), through the coder the program installs (SetSizeCookieCoder):
// the coder sits above the director.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CApiError;
class BackupSize;

// The stored-secret coder of the cookies.
class ISizeCookieCoder {
public:
    virtual ~ISizeCookieCoder() = default;
    // The stored text of the bytes; false with the error.
    virtual bool Encode(const unsigned char* pBytes, size_t nLength, std::string& sText, CApiError& error) = 0;
    // The bytes of a stored text into the buffer of nLength bytes (nLength
    // receives their count); false with the error for a text that is not
    // one of the coder's, or one that does not fit.
    virtual bool Decode(const std::string& sText, unsigned char* pBuffer, size_t& nLength, CApiError& error) = 0;
};

// Installs the coder (null: none, the default) and returns the one installed
// before; at start-up, before clients connect (InstallServerHooks:
// g_ServerSizeCookieCoder).  The object must outlive every later cookie
// operation.  Without one no cookie is issued and every cookie a client
// sends counts as not in step.
ISizeCookieCoder* SetSizeCookieCoder(ISizeCookieCoder* pCoder);

// A cookie of fewer characters than this is none: nothing to compare.
constexpr size_t kShortestSizeCookie = 16;
// A cookie for a set the size store does not know is accepted up to this size.
constexpr int64_t kUnknownSetCookieLimit = int64_t{1} << 30;

// The cookie of a set in the size store at time nNow, which the list then
// remembers for the set; an empty cookie and true for a set not in it (or
// without a coder); false with the coder's error when it fails.
bool IssueBackupSizeCookie(BackupSize& sizes, int64_t nClientId, int64_t nSetId, int64_t nNow,
                           std::string& sCookie, CApiError& error);

// Compares the cookie with the size store.  False with
// "RODOZIRIZ_BSET_NOT_SYNC_ERR", the text "SYNC Size" and a checkpoint text
// (type 0x301) when the set's stored size has fallen more than 30 % below
// the cookie's, when the set is marked out of step, when the set is not in
// the list while the cookie's size is above kUnknownSetCookieLimit, or when
// the cookie cannot be read (the client cannot show what it saw, so it
// synchronises); otherwise the error is cleared and the answer true.  The
// fall marks the set out of step (BackupSize::MarkOutOfStep): its later
// checks fail, whatever readable cookie and size they see, until a new
// cookie is issued for it; a cookie that cannot be read marks nothing (it
// tells nothing of the set).  A cookie shorter than kShortestSizeCookie
// passes.
bool CheckBackupSizeCookie(BackupSize& sizes, int64_t nClientId, int64_t nSetId, const std::string& sCookie,
                           CApiError& error);
