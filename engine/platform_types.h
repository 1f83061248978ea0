// The platform's small types that the core passes around: the pieces of a locked ring, a local time, box flags.
#pragma once
#include <cstdint>

// What Lock returned: up to two pieces of the capture ring.
struct LockedPieces {
  void* first;
  uint32_t firstBytes;
  void* second;
  uint32_t secondBytes;
};

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// Message box flags and answers, as the Win32 calls take them.
constexpr unsigned kMbOk = 0x0;
constexpr unsigned kMbYesNo = 0x4;
constexpr unsigned kMbIconWarning = 0x30;
constexpr unsigned kMbIconInformation = 0x40;
constexpr int kIdYes = 6;
