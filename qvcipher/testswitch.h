// Switches for the module's own tests, to provoke failures that a correct
// build never shows.  Nothing exports them: libqvcipher hides them like every
// other internal name, so no user of the library can reach them; the tests
// link qvciphercore directly.
#pragma once

// Makes known-answer test nKat (1-24) see a wrong answer in its comparison,
// so that it fails as a broken primitive would.  0 switches the fault off.
void SetKATFault(int nKat);

// How many known-answer tests the last PerformKAT run started.
int KATTestsStarted();

// Points OSGetRandomBytes at another file instead of the random device;
// null restores the device.  The text is not copied: it must stay valid
// until the path is set again.  The error texts keep naming the device.
void SetRandomDevicePath(const char* pPath);
