// The byte layouts that travel inside the LoginW records (loginrecords.h),
// coded once for the server's login handler and for the clients' side (the
// test client): the login block of a request, the client number or password
// of a request, the client type, the block that answers a first exchange and
// a client number that the server assigns.  Numbers inside the blocks are
// little-endian.  The scrambled parts go through the login scrambler
// (util/loginscrambler.h) with the key both ends read from the server's
// configuration file.
//
// A backup client logs in with two exchanges.  In the first it sends client
// type kFirstExchangeClientType and four scrambled bytes of its choice in
// bytes 0-3 of the login block; the answer is the first-exchange block, whose
// session value it descrambles and sends back, plain, in bytes 0-3 of the
// second exchange's login block.
//
// Descrambled client numbers and passwords are never logged; the functions
// that produce one write it into the caller's buffer, which the caller clears
// (ClearLoginSecret) after use, and clear their own copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/loginscrambler.h"

struct LoginWReq;
struct LoginWResp;

// ---- login block (request field 1) ----

// Bytes written by the client; the server reads the first 72.
inline constexpr size_t kLoginBlockSize = 80;
inline constexpr size_t kLoginBlockReadSize = 72;

struct LoginBlock {
    // Bytes 0-3 as they travel: in a first exchange four scrambled bytes
    // (SetFirstExchangeNonce), in a second the session value, plain
    // (SetSessionValue).
    unsigned char aSessionBytes[4] = {};
    unsigned char aClientCookie[16] = {};    // bytes 4-19
    unsigned char aAccountCookie[16] = {};   // bytes 20-35
    int16_t nClusterId = 0;                  // bytes 36-37
    int16_t nPlatform = 0;                   // bytes 38-39
    unsigned char aHardwareCookie[32] = {};  // bytes 40-71
};

// Writes the block into the request's field 1: 80 bytes, 72-79 zero.
void PutLoginBlock(const LoginBlock& block, LoginWReq& request);
// Reads the request's field 1.  Bytes that a shorter block lacks read as 0;
// false when it holds fewer than kLoginBlockReadSize bytes.
bool GetLoginBlock(const LoginWReq& request, LoginBlock& block);

// First exchange: bytes 0-3 := the four plain bytes, scrambled.
void SetFirstExchangeNonce(const LoginScramblerKey& key, const unsigned char aPlain[4], LoginBlock& block);
// The server's reading of them: bytes 0-3 descrambled, as the first-exchange
// block echoes them.
void GetFirstExchangeNonce(const LoginScramblerKey& key, const LoginBlock& block, unsigned char aPlain[4]);
// Second exchange: bytes 0-3 := the session value, little-endian, plain.
void SetSessionValue(uint32_t nSessionValue, LoginBlock& block);
// Bytes 0-3 as an unsigned little-endian number (what the server compares
// with the session value it issued).
uint32_t GetSessionValue(const LoginBlock& block);

// ---- client type (request field 3) ----

// The type code that asks for the first exchange; it travels as the
// character U+00FF and reads as 0xFFFF.
inline constexpr uint32_t kFirstExchangeClientType = 0xFF;
inline constexpr uint32_t kFirstExchangeClientTypeRead = 0xFFFF;

// Field 3 := the one character of that code (1 to 0xFFFF).
void SetLoginClientType(uint32_t nCode, LoginWReq& request);
// The code of field 3's first character (0 for an empty field); U+00FF
// reads as kFirstExchangeClientTypeRead.
uint32_t GetLoginClientType(const LoginWReq& request);

// ---- client number or password (request field 2) ----

// Units of field 2, and the bytes a descrambled text may take as UTF-8 with
// its NUL.
inline constexpr size_t kLoginTextUnits = 64;
inline constexpr size_t kLoginTextBufferSize = kLoginTextUnits * 3 + 1;

// Field 2 := the UTF-8 text as UTF-16 units, high byte first, scrambled, and
// zero bytes after them.  False, and the field cleared, when the text needs
// more than 64 units.
bool PutLoginText(const LoginScramblerKey& key, std::string_view sText, LoginWReq& request);
// The text of field 2: the bytes before its first 0 byte descrambled, the
// units they complete converted to UTF-8 up to the first 0 unit, into
// szText (NUL-terminated).  The request is left as it is.
void GetLoginText(const LoginScramblerKey& key, const LoginWReq& request, char (&szText)[kLoginTextBufferSize]);

// ---- the answer's login data (response field 3) ----

inline constexpr size_t kFirstExchangeBlockSize = 24;

struct FirstExchangeBlock {
    uint32_t nSessionValue = 0;     // bytes 0-3, scrambled: the server's clock in seconds
    unsigned char aNonce[4] = {};   // bytes 4-7: the request's bytes 0-3, descrambled
    int32_t nBandwidthLimit = 0;    // bytes 8-11, scrambled: the client's limit towards the server
    uint32_t nConnectionId = 0;     // bytes 12-15: the connection's id
    int32_t nMultiple = 0;          // bytes 16-19: the client's multiple value
                                    // bytes 20-23: reserved, 0
};

// What the scrambled values of the block can carry: a value whose bytes
// hold a 16-bit unit 0xFF 0xFF comes out at the other end with two XOR
// bytes in that unit (the unit rule, util/loginscrambler.h), so the server
// puts none in.
// The session value for the clock time: the time, or the nearest earlier
// second whose bytes hold no such unit (one or two seconds less), which a
// client reads and echoes as it was sent.
uint32_t TravellingSessionValue(uint32_t nClock);
// The bandwidth limit as it can travel: unchanged when its bytes hold no
// such unit; else 0 for a limit of 0 or less (which also means no limit)
// and the nearest lower limit that travels for a positive one.
int32_t TravellingBandwidthLimit(int32_t nLimit);

// The answer's login data := the block (24 bytes), bytes 0-3 and 8-11
// scrambled.
void PutFirstExchangeBlock(const LoginScramblerKey& key, const FirstExchangeBlock& block, LoginWResp& answer);
// Reads the answer's login data; false, and the block left as made, unless
// it holds exactly 24 bytes.
bool GetFirstExchangeBlock(const LoginScramblerKey& key, const LoginWResp& answer, FirstExchangeBlock& block);

// The answer's login data := a client number the server assigned, as UTF-8
// without its NUL, scrambled.  False, and the data emptied, when it does not
// fit the field.
bool PutAssignedClientNumber(const LoginScramblerKey& key, std::string_view sNumber, LoginWResp& answer);
// The assigned number in the answer's login data: its bytes before the first
// 0 byte, descrambled, into pszNumber (at most nSize - 1 bytes and a NUL);
// the count of bytes written before the NUL.
size_t GetAssignedClientNumber(const LoginScramblerKey& key, const LoginWResp& answer, char* pszNumber,
                               size_t nSize);
