// The passwords of the notification settings (notification_settings:
// mail_psw, smtp_pwd, smtpdialpwd) in their three forms.
//
//   plain    8-bit (UTF-8) text; only in work buffers, never logged
//   stored   the column's bytes: the stored-secret form of api/encryptedvalue.h
//            ("aes-256-cbc$..."); rows written before it hold the older
//            form, the text's bytes scrambled with ScrambleBuffer
//            (util/bytescrambler.h), padded with 0 bytes; both are read,
//            only the stored-secret form is written
//   wire     a fixed field of UTF-16 units (high byte first on the wire)
//            whose bytes, in wire order, are scrambled with ScrambleBuffer;
//            the text ends at the field's first 0 unit
//
// No state, no locks; any thread.  Every buffer that held a plain password
// is wiped before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CApiError;

namespace notifypassword {

// The plain text of a wire field of nUnits units: the scrambled bytes before
// the first 0 unit, unscrambled, from UTF-16 to UTF-8 (a lone surrogate
// becomes U+FFFD).  An empty field gives the empty text.
std::string FromWire(const uint16_t* pUnits, size_t nUnits);
// The wire field of a plain text: its UTF-16 units scrambled, cut to leave
// at least one 0 unit at the end of the field; the rest of the field 0.
void ToWire(const std::string& sPlain, uint16_t* pUnits, size_t nUnits);

// The stored-secret form of a plain password.  False with the error when
// the installation has no stored-secrets key.
bool ToStored(const std::string& sPlain, std::string& sStored, CApiError& error);
// The plain text of a column's bytes in either stored form (empty bytes:
// the empty text).  False with the error when a stored-secret value cannot
// be decoded.
bool FromStored(const std::string& sBytes, std::string& sPlain, CApiError& error);

// Overwrites a text that held a plain password and empties it.
void Wipe(std::string& sText);

}  // namespace notifypassword
