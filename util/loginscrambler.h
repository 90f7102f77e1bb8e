// The login scrambler: the byte-wise transformation that backup clients and
// this server apply to the texts and values of a login (a client number or
// an operator's password, the values of the first-exchange block, a client
// number that the server assigns).  It hides them from a casual reader of the
// stream; it does not protect them (the channel's encryption does).
//
// Scrambling a byte XORs it with the key's byte and rotates the result right
// by the key's rotation; descrambling rotates left and XORs again.  Bytes are
// taken as 16-bit units of two in the order that they travel:
//  - before scrambling, a unit whose two bytes both equal the XOR byte
//    becomes 0xFF 0xFF (such a byte alone scrambles to 0, which ends a text);
//  - after descrambling, a unit that comes out as 0xFF 0xFF becomes the unit
//    of two XOR bytes.
// The unit rule applies only to an even byte count of at least 2.  A plain
// unit 0xFF 0xFF therefore comes back as the two XOR bytes: texts never hold
// one, and a value that does cannot travel unchanged (the server's values
// of a login are chosen to hold none: ombrixapi/records/loginblocks.h).
//
// Both ends must use the same key.  It is a setting of the server's
// configuration file (kLoginScramblerSetting), whose default is the key that
// the clients ship with; the server and the test client read it from there.
// A descrambled number or password is never written to a log; whoever holds
// one clears the buffer after use (ClearLoginSecret).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct LoginScramblerKey {
    uint8_t nXor = 0;       // 1 to 254
    uint8_t nRotation = 0;  // 1 to 7
    bool operator==(const LoginScramblerKey&) const = default;
};

// The key every client and server shares unless the installation sets
// another.  The byte appears in neither the UTF-16 form of an ASCII client
// number nor any UTF-8 text, so such texts never end early.
inline constexpr LoginScramblerKey kDefaultLoginScramblerKey{0xF7, 3};

// The configuration-file key that holds the scrambler's key: the XOR byte
// and the rotation count, two numbers (as strtol with base 0 reads them)
// separated by blanks or a comma, e.g. "0xF7 3".
inline constexpr const char* kLoginScramblerSetting = "Login Scrambler";

// True with the key when the text is a valid setting: exactly two numbers,
// the byte 1 to 254 (0 would scramble a plain 0 byte to 0; 255 would make
// the unit rule scramble two XOR bytes to two 0 bytes) and the rotation 1
// to 7.  Otherwise false and the key unchanged.
bool ParseLoginScramblerKey(std::string_view sText, LoginScramblerKey& key);
// The setting's text for a key ("0xF7 3"), which ParseLoginScramblerKey reads back.
std::string FormatLoginScramblerKey(const LoginScramblerKey& key);

uint8_t ScrambleLoginByte(const LoginScramblerKey& key, uint8_t nByte);
uint8_t DescrambleLoginByte(const LoginScramblerKey& key, uint8_t nByte);

// In place, nCount bytes with the unit rule (see above).
void ScrambleLoginBytes(const LoginScramblerKey& key, unsigned char* pBytes, size_t nCount);
void DescrambleLoginBytes(const LoginScramblerKey& key, unsigned char* pBytes, size_t nCount);
// A scrambled text in a field of nCount bytes: descrambles, in place, the
// bytes before the first 0 byte (the unit rule over that count) and leaves
// the 0 and what follows as they are.  Returns the count descrambled.
size_t DescrambleLoginText(const LoginScramblerKey& key, unsigned char* pBytes, size_t nCount);

// Overwrites a buffer that held a descrambled secret; not optimised away.
void ClearLoginSecret(void* pBytes, size_t nCount);
