// Stand-ins for what a platform does not have: each entry answers "none" the way its contract says.
#include "engine/null_platform.h"

void noCaptureThread() {}
bool noFullPath(const char*, char*, uint32_t) { return false; }
bool noFolder(char*, uint32_t) { return false; }
int32_t noReadPosition() { return -1; }
bool noClock(uint32_t*) { return false; }
bool neverLost() { return false; }
bool noLock(uint32_t, uint32_t, LockedPieces*) { return false; }
void noUnlock(const LockedPieces*) {}
void noLevelMeter(int32_t) {}
