// The recordings window "記録操作": lists, renames, deletes and plays the recordings of the save folder.
#pragma once

// Runs the window and its own message loop; returns when it was closed, playback torn down.
void openRecordingsWindow(int showCommand);

// True while an item of the recordings list is selected.
bool recordingSelected();
