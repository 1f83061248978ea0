// The control identifiers of the three windows, in one place; the end-to-end tests read them from here too.
#pragma once

// The main window.
enum MainControl {
  kIdManual = 3001,
  kIdAuto = 3002,
  kIdStop = 3003,
  kIdThresholdUp10 = 3004,
  kIdThresholdDown10 = 3005,
  kIdThresholdUp1 = 3006,
  kIdThresholdDown1 = 3007,
  kIdSettings = 3008,
  kIdRecordings = 3009,
  kIdNameBox = 2020,
  kIdClearName = 2022,
};

// The settings window "各種設定".
enum SettingsControl {
  kIdSilenceList = 2000,
  kIdQualityList = 2001,
  kIdStartupList = 2002,
  kIdFolderList = 2003,
  kIdProgramList = 2004,
  kIdNameFormatList = 2005,
  kIdFolderBrowse = 2006,
  kIdProgramBrowse = 2007,
  kIdFolderDelete = 2008,
  kIdProgramDelete = 2009,
};

// The recordings window "記録操作".
enum RecordingsControl {
  kIdRecordingsList = 1001,
  kIdRenameButton = 1002,
  kIdPlayPauseButton = 1004,
  kIdStopButton = 1005,
  kIdDeleteButton = 1006,
  kIdRenameBox = 1007,
};
