/*
 * Opens, reads, writes and closes virtual channels through the platform API, keeping one released
 * channel for reuse. CloseVirtualChannel only parks the handle in the process-wide holder, and the
 * next OpenVirtualChannel takes it back if it is recent enough and the API has not been replaced.
 * AbortVirtualChannel closes at once. Clock and sleep come from a replaceable timing record.
 */
#include "base/VESKWTSAPI32.h"

#include <chrono>
#include <thread>

namespace vesk::base {

namespace {

std::mutex timingMutex;
TChannelTiming currentTiming;

// Works on a copy, so the lock is released before the clock or sleep runs; a sleeping thread
// blocks nobody. Unset functions fall back to the defaults.
TChannelTiming timing() {
  std::lock_guard lock(timingMutex);
  TChannelTiming t = currentTiming;
  if (!t.Now || !t.Sleep) {
    TChannelTiming d = DefaultChannelTiming();
    if (!t.Now) t.Now = d.Now;
    if (!t.Sleep) t.Sleep = d.Sleep;
  }
  return t;
}

} // namespace

TChannelTiming DefaultChannelTiming() {
  return {[] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
          },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

void SetChannelTiming(TChannelTiming t) {
  std::lock_guard lock(timingMutex);
  currentTiming = std::move(t);
}

int64_t ChannelTickCount() {
  return timing().Now();
}
void ChannelSleep(uint32_t ms) {
  timing().Sleep(ms);
}

TChannelHolder::~TChannelHolder() {
  closeParked();
}

// Except in the destructor, the caller must hold fLock. The channel is closed through the API
// stored when it was parked, even if another is current now.
void TChannelHolder::closeParked() {
  if (fChannel > 0 && fApi) fApi->Close(fChannel);
  fChannel = 0;
  fApi.reset();
}

TChannelHandle TChannelHolder::Channel() {
  std::lock_guard lock(fLock);
  TChannelHandle result = 0;
  // A channel of an API that has been replaced since it was parked cannot be handed out.
  if (fChannel > 0 && fApi == platform::VirtualChannelApi() &&
      ChannelTickCount() - fCloseTime <= ChannelParkTimeMs) {
    result = fChannel;
    fChannel = 0;
    fApi.reset();
  } else {
    closeParked();
  }
  return result;
}

void TChannelHolder::SetChannel(TChannelHandle value) {
  std::lock_guard lock(fLock);
  // Parking the same handle again keeps the old fCloseTime, so its park time is not extended.
  if (value == fChannel) return;
  closeParked();
  fChannel = value;
  fApi = value > 0 ? platform::VirtualChannelApi() : nullptr;
  fCloseTime = ChannelTickCount();
}

void TChannelHolder::ReNew() {
  std::lock_guard lock(fLock);
  closeParked();
}

// Gives up the handle without closing it, so that the holder cannot close it a second time after
// an abort.
bool TChannelHolder::Forget(TChannelHandle value) {
  std::lock_guard lock(fLock);
  if (value <= 0 || value != fChannel) return false;
  fChannel = 0;
  fApi.reset();
  return true;
}

TChannelHandle TChannelHolder::Parked() const {
  std::lock_guard lock(fLock);
  return fChannel;
}

TChannelHolder &ChannelHolder() {
  static TChannelHolder holder;
  return holder;
}

TChannelHandle OpenVirtualChannel(int32_t, int32_t, const std::string &aVirtualName, uint32_t aTimeOut) {
  if (TChannelHandle parked = ChannelHolder().Channel(); parked > 0) return parked;
  auto api = platform::VirtualChannelApi();
  ChannelSleep(250);
  const int64_t deadline = ChannelTickCount() + aTimeOut;
  TChannelHandle handle = 0;
  while (true) {
    handle = api->Open(aVirtualName);
    // The deadline is checked after the attempt, so a timeout of 0 still tries once. With 1000 and
    // immediate failures, attempts come at about 0, 500 and 1000 ms.
    if (handle > 0 || ChannelTickCount() >= deadline) break;
    ChannelSleep(500);
  }
  ChannelSleep(250);
  return handle;
}

bool CloseVirtualChannel(TChannelHandle aHandle, uint32_t) {
  ChannelHolder().SetChannel(aHandle);
  return true;
}

bool AbortVirtualChannel(TChannelHandle aHandle) {
  if (aHandle <= 0) return false;
  ChannelHolder().Forget(aHandle);
  return platform::VirtualChannelApi()->Close(aHandle);
}

bool ReadVirtualChannel(TChannelHandle aHandle, uint32_t aTimeOut, void *aBuffer, size_t aBufferSize,
                        size_t &aBytesRead) {
  return platform::VirtualChannelApi()->Read(aHandle, aTimeOut, aBuffer, aBufferSize, aBytesRead);
}

bool WriteVirtualChannel(TChannelHandle aHandle, const void *aBuffer, size_t aLength, size_t &aBytesWritten) {
  return platform::VirtualChannelApi()->Write(aHandle, aBuffer, aLength, aBytesWritten);
}

} // namespace vesk::base
