// Fixture of the layer check: a platform file that reaches up into the
// transport.  Never compiled.
#include "platform/platform.h"
#include "api/apimanager.h"
