// The coded texts of the capture-device failures, shown under "ソルメト：エラー報告".
#pragma once
#include <cstddef>
#include <cstdint>

extern const char kCaptureErrorCaption[];

// The text for a failed DirectSoundCaptureCreate8 result (any non-zero result).
const char* captureDeviceErrorText(uint32_t result);
// The text for a capture-buffer set-up that stopped at `setupStep` (non-zero); `text` holds 128 bytes.
void captureBufferErrorText(int32_t setupStep, char* text, size_t capacity);
