// The platform's small types that the core passes around: the capture format, the pieces of a locked ring, a local
// time, box flags.
#pragma once
#include <cstdint>

// The line as the device captures it: 16-bit mono at `rate`, in a looping ring of one second whose two halves are
// signalled as they fill; a half is one block.
struct CaptureFormat {
  uint32_t rate;
  uint32_t ringBytes;
  uint32_t halfBytes;
};
// The largest half of any format: the queue's entries and the blocks kept are this size.
constexpr uint32_t kMaxHalfBytes = 8000;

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
