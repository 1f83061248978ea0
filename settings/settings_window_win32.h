// The settings window "各種設定": edits the shared settings record and stores it when closed.
#pragma once

// Runs the window and its own message loop; returns when it was closed and the record stored.
void openSettingsWindow(int showCommand);
