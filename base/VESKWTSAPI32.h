#pragma once
// Access to the terminal session's virtual channels (platform/VirtualChannel.h) for the terminal
// transfer: opening retries while the client side is still starting, and a closed channel is not
// closed at once but parked in the process's TChannelHolder, so that the next transfer within
// 180 seconds reuses it instead of opening (and waiting) again.
//
// Time comes through one seam (TChannelTiming: a millisecond tick and a sleep), which tests replace
// by a clock that they move themselves.
//
// Threads: every function may be called from any thread; the holder is guarded by a lock (the
// scan's waiting thread and Cancel may park or close channels at the same moment). Nothing raises.

#include "platform/VirtualChannel.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vesk::base {

using platform::TChannelHandle;

struct TChannelTiming {
  std::function<int64_t()> Now;           // milliseconds of a steady clock
  std::function<void(uint32_t ms)> Sleep; // waits that long
};
// The steady clock and std::this_thread::sleep_for.
TChannelTiming DefaultChannelTiming();
// Replaces the seam; an empty member keeps the default of that member.
void SetChannelTiming(TChannelTiming timing);
int64_t ChannelTickCount();
void ChannelSleep(uint32_t ms);

// How long a parked channel may be handed out again.
constexpr int64_t ChannelParkTimeMs = 180000;

class TChannelHolder {
public:
  TChannelHolder() = default;
  // Closes the parked channel (errors ignored).
  ~TChannelHolder();
  TChannelHolder(const TChannelHolder &) = delete;
  TChannelHolder &operator=(const TChannelHolder &) = delete;

  // Takes the parked channel: handed out when parked at most 180 s ago, closed when older; the
  // holder is empty afterwards. 0 when none could be handed out.
  TChannelHandle Channel();
  // Parks value (closing a different parked channel first); parking the parked channel again
  // changes nothing, its park time stays.
  void SetChannel(TChannelHandle value);
  // Closes the parked channel and empties the holder.
  void ReNew();
  // Forgets value when it is the parked channel (without closing it); true when it was.
  bool Forget(TChannelHandle value);
  // The parked channel without taking it (0 when none).
  TChannelHandle Parked() const;

private:
  void closeParked();

  mutable std::mutex fLock;
  TChannelHandle fChannel = 0;
  int64_t fCloseTime = 0;
  platform::IVirtualChannelApiPtr fApi; // the API the parked channel belongs to
};

// The process's holder, made on first use.
TChannelHolder &ChannelHolder();

// The parked channel when there is one; otherwise waits 250 ms, tries to open the channel every
// 500 ms until it opens or aTimeOut ms have passed, and waits 250 ms more. 0 when it never opened.
// aServer and aSessionId are kept for the callers' sake (the current server 0, the current
// session -1); the session is always the process's own.
TChannelHandle OpenVirtualChannel(int32_t aServer, int32_t aSessionId, const std::string &aVirtualName,
                                  uint32_t aTimeOut);
// Parks the channel in the holder; always true.
bool CloseVirtualChannel(TChannelHandle aHandle, uint32_t aTimeOut);
// Closes the channel now, also when it is parked; a read waiting on it ends at once.
bool AbortVirtualChannel(TChannelHandle aHandle);
bool ReadVirtualChannel(TChannelHandle aHandle, uint32_t aTimeOut, void *aBuffer, size_t aBufferSize,
                        size_t &aBytesRead);
bool WriteVirtualChannel(TChannelHandle aHandle, const void *aBuffer, size_t aLength, size_t &aBytesWritten);

} // namespace vesk::base
