// The outside login check's installation setting, taken at the start of
// each run: the key of its stored password from the configuration file
// ("SOAP Password Key": 32 hexadecimal digits, blanks and colons between
// bytes allowed) into SetSoapPasswordKey (system/links/soappassword.h).  A
// key that cannot be read is logged ("QVERR_SOAP_PASSWORD_KEY_UNUSABLE")
// and leaves no key set: stored passwords then read as empty and none can
// be stored.  No key is built in.
#pragma once

#include <string>

// Sets the key from the text: true when it is empty (no key) or gives 16
// bytes.  Otherwise the key is cleared, the error logged, and false.
bool ApplySoapPasswordKeyText(const std::string& sText);

// ApplySoapPasswordKeyText with g_Configure's value; also the https
// endpoints' CA file ("SOAP CA File"; empty: the system's store) and the
// warning logged at each load of enabled settings with a plain http
// endpoint.
void ConfigureSoapPasswordKey();
