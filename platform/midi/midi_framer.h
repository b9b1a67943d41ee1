// The MIDI message framer: turns the byte stream the MPU-401 sends into
// messages, for the outputs that want whole messages (raw, smf).
//
// A message is a status byte and its data bytes (running status is followed:
// the status is put back in front), system exclusive from F0 to F7 (a status
// byte other than a real-time one also ends it; long ones come in chunks of
// kSysExChunk bytes), real-time bytes (F8 to FF) on their own at once, even
// inside another message: the bytes so far of the unfinished message are then
// passed on ahead of it as kPartial, so that an output that keeps the stream's
// order can write them. Data bytes without a status come alone as kOther.
// Touched only with the processor held; no heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine::midi {

// kPartial: the bytes so far of an unfinished message, passed on ahead of a
// real-time byte inside it (raw output only, which keeps the stream's order).
enum class Kind { kChannel, kOther, kSysEx, kPartial };

struct Event {
  Kind kind;
  const uint8_t* data;  // the whole message (a running status put back)
  size_t size;
  size_t implied;       // leading bytes not to pass on again: a running status
                        // put back, or bytes passed on ahead as kPartial
  bool first;           // system exclusive: the chunk that begins with F0
};

// The number of data bytes that follow `status`.
inline int DataCount(uint8_t status) {
  if (status < 0xF0) {
    uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 1 : 2;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

constexpr size_t kSysExChunk = 4096;

class Framer {
 public:
  template <class Emit>
  void Feed(uint8_t b, Emit&& emit) {
    if (b >= 0xF8) {
      if (in_sysex_ && sysex_size_ > sysex_passed_) {
        emit(Event{Kind::kPartial, sysex_ + sysex_passed_, sysex_size_ - sysex_passed_, 0, false});
        sysex_passed_ = sysex_size_;
      } else if (size_ > implied_) {
        emit(Event{Kind::kPartial, msg_ + implied_, size_ - implied_, 0, false});
        implied_ = size_;
      }
      emit(Event{Kind::kOther, &b, 1, 0, false});
      return;
    }
    if (b < 0x80) {
      if (in_sysex_) {
        sysex_[sysex_size_++] = b;
        if (sysex_size_ == kSysExChunk) FlushSysEx(emit);
        return;
      }
      if (size_ > 0) {
        msg_[size_++] = b;
        if (size_ == static_cast<size_t>(need_) + 1) {
          emit(Event{msg_[0] < 0xF0 ? Kind::kChannel : Kind::kOther, msg_, size_, implied_, false});
          size_ = 0;
          implied_ = 0;
        }
        return;
      }
      if (running_ != 0) {
        msg_[0] = running_;
        msg_[1] = b;
        size_ = 2;
        implied_ = 1;
        need_ = DataCount(running_);
        if (need_ == 1) {
          emit(Event{Kind::kChannel, msg_, size_, implied_, false});
          size_ = 0;
          implied_ = 0;
        }
        return;
      }
      emit(Event{Kind::kOther, &b, 1, 0, false});
      return;
    }
    // A status byte ends what is unfinished.
    if (in_sysex_ && b == 0xF7) {
      sysex_[sysex_size_++] = b;
      FlushSysEx(emit);
      in_sysex_ = false;
      sysex_first_ = true;
      return;
    }
    Flush(emit);
    if (b == 0xF0) {
      in_sysex_ = true;
      sysex_first_ = true;
      sysex_[0] = b;
      sysex_size_ = 1;
      running_ = 0;
      return;
    }
    need_ = DataCount(b);
    running_ = b < 0xF0 ? b : 0;
    if (need_ == 0) {
      emit(Event{Kind::kOther, &b, 1, 0, false});
      return;
    }
    msg_[0] = b;
    size_ = 1;
    implied_ = 0;
  }

  // Passes on what is unfinished, as it stands.
  template <class Emit>
  void Flush(Emit&& emit) {
    if (in_sysex_) {
      FlushSysEx(emit);
      in_sysex_ = false;
      sysex_first_ = true;
    }
    if (size_ > implied_) emit(Event{Kind::kOther, msg_ + implied_, size_ - implied_, 0, false});
    size_ = 0;
    implied_ = 0;
  }

  void Reset() { *this = Framer(); }

 private:
  template <class Emit>
  void FlushSysEx(Emit&& emit) {
    if (sysex_size_ > 0) emit(Event{Kind::kSysEx, sysex_, sysex_size_, sysex_passed_, sysex_first_});
    sysex_first_ = false;
    sysex_size_ = 0;
    sysex_passed_ = 0;
  }

  uint8_t msg_[3] = {};
  size_t size_ = 0;
  size_t implied_ = 0;
  int need_ = 0;
  uint8_t running_ = 0;
  bool in_sysex_ = false;
  bool sysex_first_ = true;
  uint8_t sysex_[kSysExChunk] = {};
  size_t sysex_size_ = 0;
  size_t sysex_passed_ = 0;
};

}  // namespace machine::midi
