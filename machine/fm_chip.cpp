#include "fm_chip.h"

namespace emu {
namespace {
constexpr Nanos kTimer1Tick = 80 * kMicrosecond;
constexpr Nanos kTimer2Tick = 320 * kMicrosecond;
}  // namespace

void FmChip::writeAddress(Nanos, std::uint8_t value) { address_ = value; }

void FmChip::writeData(Nanos now, std::uint8_t value) {
    updateTimers(now);
    registers_[address_] = value;
    writes_.push_back({now, address_, value});
    if (address_ == 0x04) {
        if (value & 0x80) {  // IRQ reset: clears the flags, leaves the timers alone
            status_ = 0;
            return;
        }
        bool start1 = value & 0x01, start2 = value & 0x02;
        if (start1 && !timer1Running_) timer1Start_ = now;
        if (start2 && !timer2Running_) timer2Start_ = now;
        timer1Running_ = start1;
        timer2Running_ = start2;
    }
}

void FmChip::updateTimers(Nanos now) {
    std::uint8_t control = registers_[0x04];
    if (timer1Running_) {
        Nanos period = (256 - registers_[0x02]) * kTimer1Tick;
        if (now - timer1Start_ >= period && !(control & 0x40)) status_ |= 0xC0;
    }
    if (timer2Running_) {
        Nanos period = (256 - registers_[0x03]) * kTimer2Tick;
        if (now - timer2Start_ >= period && !(control & 0x20)) status_ |= 0xA0;
    }
}

std::uint8_t FmChip::readStatus(Nanos now) {
    updateTimers(now);
    return status_ | 0x06;  // the YM3812 reads 06h in the unused bits
}

}  // namespace emu
