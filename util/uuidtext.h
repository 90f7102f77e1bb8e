// Random UUID texts (version 4) for names that must not collide.
#pragma once

#include <string>

// 16 bytes from the system's random source with the version nibble 4 and the
// variant bits 10, in the canonical lower-case form of 36 characters
// ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").  Throws std::system_error
// when the random source cannot be read: a UUID made of anything less than
// random bytes could collide.
std::string MakeUuidText();
