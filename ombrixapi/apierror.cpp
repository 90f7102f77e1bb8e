#include "ombrixapi/apierror.h"
