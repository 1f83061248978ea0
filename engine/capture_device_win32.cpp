// DirectSound capture: device, looping buffer, notification events, Lock/Unlock, release.
#include "engine/capture_device_win32.h"

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include "app/system_libraries_win32.h"
#include "engine/platform_types.h"

namespace {
IDirectSoundCapture8* captureDevice = nullptr;
IDirectSoundCaptureBuffer8* captureBuffer = nullptr;
HANDLE blockEvents[2] = {nullptr, nullptr};
const int32_t bufferBytes = kBufferBytes;
int32_t setupStep = 0;
// A capture call since the device was opened said that the device itself is gone.
bool deviceGone = false;

// AUDCLNT_E_DEVICE_INVALIDATED: the shared-mode engine under DirectSound lost its endpoint (Vista on).
const HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004);

void noteResult(HRESULT result) {
  if (result == DSERR_NODRIVER || result == DSERR_BUFFERLOST || result == kDeviceInvalidated) deviceGone = true;
}

// A half completes every 500 ms; a device that stays silent for twice that has stopped (a headset pulled
// out). A wait that runs out is a failed wait: the loop goes on with its messages, and nothing is lost if
// the device was only late, since the event keeps its signal for the next wait.
const DWORD kBlockWaitMs = 1000;

#ifndef _WIN64
static_assert(sizeof(DSCBUFFERDESC) == 28, "the capture buffer description of 32-bit DirectSound 8");
#endif
static_assert(sizeof(WAVEFORMATEX) == 18, "the format that GetFormat fills");

// The bytes still missing from the half an event reports (event 0: the second half, event 1: the first): the
// half is complete once the read position has left it. Under Wine the events ride on the device's period packets
// (a quarter second each with the run script's audio latency), each carrying the position past the offset; should
// a device signal before the half is filled, the block waits for the rest rather than being read short.
DWORD bytesMissing(int event) {
  DWORD capturePosition = 0, readPosition = 0;
  if (!captureBuffer || FAILED(captureBuffer->GetCurrentPosition(&capturePosition, &readPosition))) return 0;
  DWORD half = static_cast<DWORD>(bufferBytes / 2);
  DWORD start = event == 0 ? half : 0;
  return readPosition >= start && readPosition < start + half ? start + half - readPosition : 0;
}

int waitForBlockWithin(DWORD milliseconds) {
  DWORD result = WaitForMultipleObjects(2, blockEvents, FALSE, milliseconds);
  int event = result == WAIT_OBJECT_0 ? 0 : result == WAIT_OBJECT_0 + 1 ? 1 : -1;
  if (event < 0) return -1;
  // A signal far from the half's end is no early one: Start after Stop signals both events at once under Wine,
  // with the read position anywhere. The capture loop drops those by the position; waiting here would only
  // hold the thread for up to half a second.
  if (bytesMissing(event) > static_cast<DWORD>(bufferBytes / 8)) return event;
  // At most a half's time; a half that does not fill in that is not read (a failed wait).
  DWORD since = GetTickCount();
  for (DWORD missing; (missing = bytesMissing(event)) > 0;) {
    if (GetTickCount() - since > kBlockWaitMs / 2) return -1;
    Sleep(missing * 1000 / static_cast<DWORD>(bufferBytes) + 1);
  }
  return event;
}

WAVEFORMATEX captureFormat() {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 8000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

void setUpNotifications() {
  setupStep = 9;
  if (!captureBuffer) return;
  setupStep = 10;
  IDirectSoundNotify* notify = nullptr;
  if (FAILED(captureBuffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)))) return;
  setupStep = 11;
  WAVEFORMATEX readBack;
  if (FAILED(captureBuffer->GetFormat(&readBack, sizeof readBack, nullptr))) {
    notify->Release();
    return;
  }
  for (int i = 0; i < 2; ++i) {
    ++setupStep;
    // The same two for the run: a device opened again after a loss is given them anew.
    if (blockEvents[i])
      ResetEvent(blockEvents[i]);
    else
      blockEvents[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!blockEvents[i]) {
      notify->Release();
      return;
    }
  }
  DSBPOSITIONNOTIFY positions[2] = {{0, blockEvents[0]}, {static_cast<DWORD>(bufferBytes / 2), blockEvents[1]}};
  HRESULT result = notify->SetNotificationPositions(2, positions);
  notify->Release();
  if (result == S_OK)
    setupStep = 0;
  else if (result == E_INVALIDARG)
    setupStep = 100;
  else if (result == E_OUTOFMEMORY)
    setupStep = 101;
}
}  // namespace

uint32_t openCaptureDevice() {
  deviceGone = false;
  return static_cast<uint32_t>(directSoundCaptureCreate8(nullptr, &captureDevice, nullptr));
}

int32_t setUpCaptureBuffer() {
  setupStep = 6;
  if (!captureDevice) return setupStep;
  WAVEFORMATEX format = captureFormat();
  DSCBUFFERDESC description = {};
  description.dwSize = sizeof description;
  description.dwFlags = 0;
  description.dwBufferBytes = format.nAvgBytesPerSec;
  description.dwReserved = 0;
  description.lpwfxFormat = &format;
  description.dwFXCount = 0;
  description.lpDSCFXDesc = nullptr;
  IDirectSoundCaptureBuffer* created = nullptr;
  if (FAILED(captureDevice->CreateCaptureBuffer(&description, &created, nullptr)) || !created) {
    setupStep = 7;
    return setupStep;
  }
  created->QueryInterface(IID_IDirectSoundCaptureBuffer8, reinterpret_cast<void**>(&captureBuffer));
  // Only the version-8 interface is kept.
  created->Release();
  setupStep = 8;
  setUpNotifications();
  return setupStep;
}

void startCapture() {
  if (captureBuffer) captureBuffer->Start(DSCBSTART_LOOPING);
}

void stopCapture() {
  if (captureBuffer) captureBuffer->Stop();
}

void releaseCapture() {
  if (captureBuffer) {
    captureBuffer->Stop();
    captureBuffer->Release();
    captureBuffer = nullptr;
  }
  if (captureDevice) {
    captureDevice->Release();
    captureDevice = nullptr;
  }
}

int waitForBlock() { return waitForBlockWithin(kBlockWaitMs); }

bool captureLost() {
  if (deviceGone) return true;
  if (!captureBuffer) return false;
  DWORD status = 0;
  HRESULT result = captureBuffer->GetStatus(&status);
  noteResult(result);
  // Started and not stopped by the loop: a buffer that no longer captures has lost its device.
  return deviceGone || (SUCCEEDED(result) && !(status & DSCBSTATUS_CAPTURING));
}

int pollBlock() { return waitForBlockWithin(0); }

uint32_t clockMs() { return GetTickCount(); }

int32_t readPosition() {
  DWORD capture = 0, read = 0;
  if (!captureBuffer) return -1;
  HRESULT result = captureBuffer->GetCurrentPosition(&capture, &read);
  noteResult(result);
  if (FAILED(result)) return -1;
  return read < static_cast<DWORD>(bufferBytes) ? static_cast<int32_t>(read) : -1;
}

bool lockCaptureBuffer(uint32_t offset, uint32_t bytes, LockedPieces* pieces) {
  if (!captureBuffer) return false;
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  HRESULT result = captureBuffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0);
  noteResult(result);
  if (FAILED(result)) return false;
  *pieces = {first, firstBytes, second, secondBytes};
  return true;
}

void unlockCaptureBuffer(const LockedPieces* pieces) {
  if (captureBuffer) captureBuffer->Unlock(pieces->first, pieces->firstBytes, pieces->second, pieces->secondBytes);
}
