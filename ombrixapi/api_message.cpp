// The message template and the records are templates and inline functions in
// their headers; this unit compiles the template's header on its own and
// gives the records library a translation unit.
#include "ombrixapi/api_message.h"
