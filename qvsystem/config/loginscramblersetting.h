// The login scrambler's key as the server's configuration file sets it
// (kLoginScramblerSetting, util/loginscrambler.h).  The server reads it at
// start-up (CQvConfig::ReadConfigFile); a client that shares the server's
// installation (the test client) reads the same file the same way, so that
// both ends always agree.
#pragma once

#include "util/loginscrambler.h"

class CApiError;
class CConfigFile;

// The key: kDefaultLoginScramblerKey when the file has no such key or an
// empty value, else the value as ParseLoginScramblerKey reads it.  A value
// that does not parse gives false with "QVERR_INVALID_LOGIN_SCRAMBLER_SETTING"
// (type 0x301, the key's name as argument; the value, being part of the
// secret, is not named) and leaves the key unchanged.
bool ReadLoginScramblerSetting(const CConfigFile& file, LoginScramblerKey& key, CApiError& error);
