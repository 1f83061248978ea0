// DirectSound capture: device, looping buffer, notification events, Lock/Unlock, release.
#include "engine/capture_device_win32.h"

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include "app/system_libraries_win32.h"
#include "engine/block_queue.h"
#include "engine/capture_thread.h"
#include "engine/platform_types.h"

namespace {
IDirectSoundCapture8* captureDevice = nullptr;
IDirectSoundCaptureBuffer8* captureBuffer = nullptr;
HANDLE blockEvents[2] = {nullptr, nullptr};
// The format the capture side set the buffer up for.
CaptureFormat format = kLineFormat;
int32_t setupStep = 0;
// A capture call since the device was opened said that the device itself is gone.
bool deviceGone = false;

// AUDCLNT_E_DEVICE_INVALIDATED: the shared-mode engine under DirectSound lost its endpoint (Vista on).
const HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004);

void noteResult(HRESULT result) {
  if (result == DSERR_NODRIVER || result == DSERR_BUFFERLOST || result == kDeviceInvalidated) deviceGone = true;
}

// Set when the capture thread is to end: its waits return at once.
HANDLE endEvent = nullptr;
HANDLE queueEvent = nullptr;
HANDLE captureThread = nullptr;

#ifndef _WIN64
static_assert(sizeof(DSCBUFFERDESC) == 28, "the capture buffer description of 32-bit DirectSound 8");
#endif
static_assert(sizeof(WAVEFORMATEX) == 18, "the format that GetFormat fills");

DWORD WINAPI captureThreadMain(void*) {
  while (!captureEndRequested()) captureTurn();
  return 0;
}

void wakeMainThread() { SetEvent(queueEvent); }

WAVEFORMATEX waveFormat() {
  WAVEFORMATEX wave = {};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = 1;
  wave.nSamplesPerSec = format.rate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  wave.cbSize = 0;
  return wave;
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
  DSBPOSITIONNOTIFY positions[2] = {{0, blockEvents[0]}, {static_cast<DWORD>(format.halfBytes), blockEvents[1]}};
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

int32_t setUpCaptureBuffer(const CaptureFormat& wanted) {
  format = wanted;
  setupStep = 6;
  if (!captureDevice) return setupStep;
  WAVEFORMATEX wave = waveFormat();
  DSCBUFFERDESC description = {};
  description.dwSize = sizeof description;
  description.dwFlags = 0;
  description.dwBufferBytes = format.ringBytes;
  description.dwReserved = 0;
  description.lpwfxFormat = &wave;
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

int waitForHalf(uint32_t milliseconds) {
  HANDLE handles[3] = {blockEvents[0], blockEvents[1], endEvent};
  DWORD result = WaitForMultipleObjects(3, handles, FALSE, milliseconds);
  return result == WAIT_OBJECT_0 ? 0 : result == WAIT_OBJECT_0 + 1 ? 1 : result == WAIT_OBJECT_0 + 2 ? kWaitCutShort : -1;
}

void pauseCapture(uint32_t milliseconds) { WaitForSingleObject(endEvent, milliseconds); }

bool captureLost() {
  if (deviceGone) return true;
  if (!captureBuffer) return false;
  DWORD status = 0;
  HRESULT result = captureBuffer->GetStatus(&status);
  noteResult(result);
  // Started and not stopped by the loop: a buffer that no longer captures has lost its device.
  return deviceGone || (SUCCEEDED(result) && !(status & DSCBSTATUS_CAPTURING));
}

bool readClock(uint32_t* ms) {
  *ms = GetTickCount();
  return true;
}

int32_t readPosition() {
  DWORD capture = 0, read = 0;
  if (!captureBuffer) return -1;
  HRESULT result = captureBuffer->GetCurrentPosition(&capture, &read);
  noteResult(result);
  if (FAILED(result)) return -1;
  return read < static_cast<DWORD>(format.ringBytes) ? static_cast<int32_t>(read) : -1;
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

bool prepareCaptureThread() {
  if (!endEvent) endEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!queueEvent) queueEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  blockQueue.wake = wakeMainThread;
  return endEvent && queueEvent;
}

void startCaptureThread() {
  if (!prepareCaptureThread()) return;
  ResetEvent(endEvent);
  captureThread = CreateThread(nullptr, 0, captureThreadMain, nullptr, 0, nullptr);
  // The line must not wait for the windows: a busy main thread (a repaint storm, a slow disk) cannot hold it.
  if (captureThread) SetThreadPriority(captureThread, THREAD_PRIORITY_TIME_CRITICAL);
}

void endCaptureThread() {
  if (!captureThread) return;
  // Asked to end after the half being filled: that is at most half a second away unless the device has just gone.
  if (captureEndRequested() || WaitForSingleObject(captureThread, 1500) != WAIT_OBJECT_0) SetEvent(endEvent);
  WaitForSingleObject(captureThread, INFINITE);
  CloseHandle(captureThread);
  captureThread = nullptr;
}

void waitForWork(uint32_t milliseconds) {
  if (!queueEvent) return;
  MsgWaitForMultipleObjectsEx(1, &queueEvent, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

