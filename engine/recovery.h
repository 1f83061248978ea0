// Recovery of leftover temporary files: what one holds, a recording of ours saved, the start-up report.
#pragma once

#include "engine/writer.h"

// Which temporary names of a folder are taken, from one search of the folder: under Wine each look-up
// of a name that is not there reads the whole folder.
struct TemporaryNames {
  bool taken[kTemporaryNames + 1];
};

using RecoveryVisitor = void (*)(const char* folder, const char* fileName, bool saved, void* context);

// Recovers every leftover temporary file of `folder` except those the writer keeps; each one saved or
// left with audio is passed to `report` (may be null). `names` receives the names still taken afterwards.
void recoverFolder(const char* folder, RecoveryVisitor report, void* context, TemporaryNames* names);

// Once at start-up, for every save folder (each with its trailing '\'): a temporary file left by an
// earlier run or a crash that holds a recording of ours becomes a recording named by its last write
// time, one that holds no audio is removed, anything else stays untouched, and the user is told once
// which recordings were recovered and which files were left. The same recovery runs, silently, before
// each recording opens its temporary file.
void recoverLeftoverRecordings(const char* const folders[], int count);
