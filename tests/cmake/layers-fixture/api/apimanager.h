// Fixture of the layer check: a transport header.  Never compiled.
#pragma once
#include "platform/platform.h"
