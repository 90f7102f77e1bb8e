// Marks the documented interface of libqvlocale; everything else in the
// library (including the platform layer linked into it) stays hidden.
#pragma once
#define QVLOCALE_API __attribute__((visibility("default")))
