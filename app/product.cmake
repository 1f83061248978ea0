# The Windows program: solmeto.exe, 32-bit, linked statically so no mingw runtime DLL is needed.
find_program(PYTHON3 python3 REQUIRED)
set(ICON_FILE ${CMAKE_BINARY_DIR}/recorder.ico)
add_custom_command(OUTPUT ${ICON_FILE}
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/app/make_icon.py ${ICON_FILE}
  DEPENDS ${CMAKE_SOURCE_DIR}/app/make_icon.py)
set(RC_FILE ${CMAKE_BINARY_DIR}/recorder.rc)
# Resource 1 of type 24 is the application manifest Windows reads at process creation.
file(WRITE ${RC_FILE} "101 ICON \"recorder.ico\"\n1 24 \"${CMAKE_SOURCE_DIR}/app/solmeto.exe.manifest\"\n")
enable_language(RC)
set_source_files_properties(${RC_FILE} PROPERTIES OBJECT_DEPENDS "${ICON_FILE};${CMAKE_SOURCE_DIR}/app/solmeto.exe.manifest")
# The version resource (Explorer's file properties), from the repository's VERSION file.
set(VERSION_RC_FILE ${CMAKE_BINARY_DIR}/version.rc)
add_custom_command(OUTPUT ${VERSION_RC_FILE}
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/app/make_version_rc.py ${CMAKE_SOURCE_DIR}/VERSION ${VERSION_RC_FILE} exe
  DEPENDS ${CMAKE_SOURCE_DIR}/app/make_version_rc.py ${CMAKE_SOURCE_DIR}/VERSION)

add_executable(solmeto WIN32
  app/main_win32.cpp
  app/dpi_win32.cpp
  app/level_meter_win32.cpp
  app/single_copy_win32.cpp
  app/system_libraries_win32.cpp
  engine/capture_device_win32.cpp
  engine/paths_win32.cpp
  engine/encoder_win32.cpp
  appcontrol/stop_apps_win32.cpp
  settings/settings_window_win32.cpp
  recordings/recordings_window_win32.cpp
  recordings/playback_win32.cpp
  ${RC_FILE}
  ${VERSION_RC_FILE}
)
target_link_libraries(solmeto PRIVATE core platform_win32
  -static dxguid uuid strmiids gdi32)
