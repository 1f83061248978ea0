// The floor programs' capture: the recorder's set-up of the default device (a looping one-second buffer of
// 8000 Hz mono 16-bit, events at offsets 0 and 8000), and the Lock/Unlock of a finished half.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

struct FloorCapture {
  IDirectSoundCapture8* device = nullptr;
  IDirectSoundCaptureBuffer8* buffer = nullptr;
  HANDLE events[2] = {nullptr, nullptr};
};

constexpr DWORD kFloorBufferBytes = 16000;

// The same calls in the same order as the recorder's start-up, the format read back included.
inline bool openFloorCapture(FloorCapture* c) {
  if (FAILED(DirectSoundCaptureCreate8(nullptr, &c->device, nullptr))) return false;
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 8000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = 16000;
  DSCBUFFERDESC description = {};
  description.dwSize = sizeof description;
  description.dwBufferBytes = kFloorBufferBytes;
  description.lpwfxFormat = &format;
  IDirectSoundCaptureBuffer* created = nullptr;
  if (FAILED(c->device->CreateCaptureBuffer(&description, &created, nullptr)) || !created) return false;
  created->QueryInterface(IID_IDirectSoundCaptureBuffer8, reinterpret_cast<void**>(&c->buffer));
  created->Release();
  if (!c->buffer) return false;
  IDirectSoundNotify* notify = nullptr;
  if (FAILED(c->buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)))) return false;
  WAVEFORMATEX readBack;
  c->buffer->GetFormat(&readBack, sizeof readBack, nullptr);
  c->events[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  c->events[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DSBPOSITIONNOTIFY positions[2] = {{0, c->events[0]}, {kFloorBufferBytes / 2, c->events[1]}};
  HRESULT result = notify->SetNotificationPositions(2, positions);
  notify->Release();
  return result == S_OK;
}

// Start; every half filled after it is taken, as the recorder takes them.
inline void startFloorCapture(FloorCapture* c) { c->buffer->Start(DSCBSTART_LOOPING); }

// Event 0 fires at offset 0, when the second half is complete; event 1 at the middle, for the first half.
inline void readFinishedHalf(FloorCapture* c, int event) {
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  DWORD offset = event == 0 ? kFloorBufferBytes / 2 : 0;
  if (SUCCEEDED(c->buffer->Lock(offset, kFloorBufferBytes / 2, &first, &firstBytes, &second, &secondBytes, 0)))
    c->buffer->Unlock(first, firstBytes, second, secondBytes);
}

inline void closeFloorCapture(FloorCapture* c) {
  if (c->buffer) {
    c->buffer->Stop();
    c->buffer->Release();
  }
  if (c->device) c->device->Release();
}
