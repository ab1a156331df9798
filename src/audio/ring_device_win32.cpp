// The output ring over DirectSound: the default device at priority level for
// the window, its primary buffer set to 44,100 Hz 16-bit stereo, and a
// looping 65,536-byte secondary buffer with global focus.
//
// DirectSoundCreate is looked up in dsound.dll at run time, so that a machine
// without DirectSound still gets its window; the stream then stays silent.
#include "audio/ring_device.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include "audio/stream_constants.h"

namespace orvo {

namespace {

using DirectSoundCreateFunction = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

// DirectSound's many errors shrink to the one distinction the stream acts on: a lost buffer is
// restored and tried again, while anything else counts as failure. A success code other than DS_OK
// also becomes Failed.
DeviceResult toResult(HRESULT result) {
  if (result == DS_OK) return DeviceResult::Ok;
  if (result == DSERR_BUFFERLOST) return DeviceResult::BufferLost;
  return DeviceResult::Failed;
}

// The library is left loaded, since the returned function and the objects it creates run code
// inside it.
DirectSoundCreateFunction findDirectSoundCreate() {
  HMODULE library = LoadLibraryA("dsound.dll");
  if (library == nullptr) return nullptr;
  return reinterpret_cast<DirectSoundCreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate")));
}

WAVEFORMATEX outputFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = kOutputSampleRate;
  format.nAvgBytesPerSec = kOutputSampleRate * kOutputFrameBytes;
  format.nBlockAlign = kOutputFrameBytes;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  return format;
}

// A non-null ring_ marks a usable device: until create succeeds and again after release, the ring
// calls return Failed without touching DirectSound.
class DirectSoundRingDevice final : public RingDevice {
 public:
  bool create(void* window) override {
    release();
    DirectSoundCreateFunction directSoundCreate = findDirectSoundCreate();
    if (directSoundCreate == nullptr) return false;
    // The pointer is cleared before fail so that release cannot call through a value left by an
    // unsuccessful create.
    if (directSoundCreate(nullptr, &device_, nullptr) != DS_OK || device_ == nullptr) {
      device_ = nullptr;
      return fail();
    }
    // DirectSound wants the level set before buffers are made, and the primary buffer's format can
    // only be changed at priority level or above.
    if (device_->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY) != DS_OK) return fail();

    DSBUFFERDESC primaryDescription{};
    primaryDescription.dwSize = sizeof primaryDescription;
    primaryDescription.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (device_->CreateSoundBuffer(&primaryDescription, &primary_, nullptr) != DS_OK) return fail();

    format_ = outputFormat();
    DSBUFFERDESC ringDescription{};
    ringDescription.dwSize = sizeof ringDescription;
    // The first flag asks for the more accurate play cursor, on which the stream's timing rests;
    // global focus keeps the ring audible when another window is in front.
    ringDescription.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    ringDescription.dwBufferBytes = kOutputRingBytes;
    ringDescription.lpwfxFormat = &format_;
    if (device_->CreateSoundBuffer(&ringDescription, &ring_, nullptr) != DS_OK) return fail();

    // The device may keep its own mixing format; the ring is converted then.
    primary_->SetFormat(&format_);
    return true;
  }

  DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                    uint32_t* bytes2) override {
    *region1 = nullptr;
    *region2 = nullptr;
    *bytes1 = 0;
    *bytes2 = 0;
    if (ring_ == nullptr) return DeviceResult::Failed;
    DWORD size1 = 0;
    DWORD size2 = 0;
    // A part running past the end comes back in two pieces: 64 bytes from offset 65504 give 32
    // there and 32 at the start of the ring.
    const DWORD flags = bytes == 0 ? DSBLOCK_ENTIREBUFFER : 0;
    const HRESULT result = ring_->Lock(offset, bytes, region1, &size1, region2, &size2, flags);
    if (result != DS_OK) {
      *region1 = nullptr;
      *region2 = nullptr;
      return toResult(result);
    }
    *bytes1 = size1;
    *bytes2 = size2;
    return DeviceResult::Ok;
  }

  DeviceResult unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override {
    if (ring_ == nullptr) return DeviceResult::Failed;
    return toResult(ring_->Unlock(region1, bytes1, region2, bytes2));
  }

  DeviceResult play() override {
    if (ring_ == nullptr) return DeviceResult::Failed;
    // Without looping, playback would end after one lap, and the cursor would stop freeing space
    // for the stream.
    return toResult(ring_->Play(0, 0, DSBPLAY_LOOPING));
  }

  DeviceResult playCursor(uint32_t* cursor) override {
    if (ring_ == nullptr) return DeviceResult::Failed;
    DWORD position = 0;
    const HRESULT result = ring_->GetCurrentPosition(&position, nullptr);
    // On failure the caller's value stays as it was; getPosition ignores the result and relies on
    // that, computing from its previous cursor.
    if (result == DS_OK) *cursor = position;
    return toResult(result);
  }

  DeviceResult restore() override {
    if (ring_ == nullptr) return DeviceResult::Failed;
    // This may itself report a lost buffer; the stream disregards the result and repeats the call
    // that failed.
    return toResult(ring_->Restore());
  }

  // Releasing the ring ends its sound at once; it is not stopped first.
  void release() override {
    // Buffers go before the device that made them. Clearing the pointers makes a second call
    // harmless, and the null checks let fail run from any stage of create.
    if (ring_ != nullptr) ring_->Release();
    if (primary_ != nullptr) primary_->Release();
    if (device_ != nullptr) device_->Release();
    ring_ = nullptr;
    primary_ = nullptr;
    device_ = nullptr;
  }

 private:
  bool fail() {
    release();
    return false;
  }

  LPDIRECTSOUND device_ = nullptr;
  LPDIRECTSOUNDBUFFER primary_ = nullptr;
  LPDIRECTSOUNDBUFFER ring_ = nullptr;
  WAVEFORMATEX format_{};
};

DirectSoundRingDevice directSoundDevice;

}  // namespace

RingDevice& platformRingDevice() { return directSoundDevice; }

}  // namespace orvo
