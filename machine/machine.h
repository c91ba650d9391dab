// The emulated PC: ports dispatched to devices, the interrupt flag, memory, machine time,
// the BIOS services the programs use, and DOS. A Machine has no global state: tests may run
// as many as they like side by side.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/fm_chip.h"
#include "machine/keyboard.h"
#include "machine/vga.h"

namespace emu {

struct MachineConfig {
    std::filesystem::path workingDirectory = ".";
    std::string programName = "PROGRAM";   // typed at the DOS prompt of the fresh screen
    std::uint32_t freeMemory = 400 * 1024; // bytes the DOS heap can hand out
    bool readOnlyMedia = false;            // the working directory lies on a medium that refuses writes (a CD-ROM)
    // The working directory's files as the host opened them before the start (see HeldFiles);
    // none: every open looks in the folder.
    std::shared_ptr<const HeldFiles> heldFiles = nullptr;
};

// Thrown by the DOS terminate service; the host catches it where it started the program.
struct ProgramExit {
    int code;
};

class Machine {
public:
    explicit Machine(MachineConfig config = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return config_; }

    // --- time -------------------------------------------------------------------------
    Nanos now() const { return now_; }
    // Moves time forward (never back). Devices catch up on their own when next touched.
    void advanceTo(Nanos t);
    void advanceBy(Nanos d) { advanceTo(now_ + d); }
    void setPacer(Pacer* pacer) { pacer_ = pacer; }
    // The program gives up time until `deadline` (see IdleKind). Without a pacer time jumps.
    void idle(IdleKind kind, Nanos deadline);
    // A busy wait of `duration` through the pacer.
    void delay(Nanos duration);

    // --- ports and interrupts ------------------------------------------------------------
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);
    // A 16-bit OUT: low byte to `port`, high byte to `port + 1`, as the bus splits it.
    void outWord(std::uint16_t port, std::uint16_t value);
    bool interruptsEnabled() const { return interruptsEnabled_; }
    void setInterruptsEnabled(bool on);
    // Runs pending hardware interrupts (the keyboard's) when the flag allows.
    void serviceInterrupts();

    // --- memory -------------------------------------------------------------------------
    // Real-mode memory access by segment:offset. Video memory goes through the card.
    std::uint8_t readByte(std::uint16_t segment, std::uint16_t offset);
    void writeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
    // The text screen as the CPU sees it at B800:0000 (odd/even text mode mapping).
    std::uint8_t* textScreen() { return vga_.textMemory(); }

    // --- BIOS ---------------------------------------------------------------------------
    struct Regs {
        std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    };
    void int10(Regs& r);  // video: 01h cursor shape, 02h/03h cursor position, 0Eh teletype, 0Fh mode, 1114h font
    void int16(Regs& r);  // keyboard: 00h read (waits), 01h peek (AX 0 when nothing waits)
    // int 16h AH=01h: true and the word when a key waits.
    bool biosKeyAvailable(std::uint16_t* word = nullptr);
    std::uint16_t biosReadKey();  // int 16h AH=00h; waits through the pacer
    void teletype(std::uint8_t ch);  // int 10h AH=0Eh at the BIOS cursor, scrolling in 07h
    void beep();
    std::uint32_t beeps() const { return beeps_; }

    // --- devices ------------------------------------------------------------------------
    Vga& vga() { return vga_; }
    const Vga& vga() const { return vga_; }
    Keyboard& keyboard() { return keyboard_; }
    FmChip& fm() { return fm_; }
    const FmChip& fm() const { return fm_; }
    Dos& dos() { return dos_; }
    const Dos& dos() const { return dos_; }

    // Counts every operation that can change what a polling program sees; a key poll that
    // finds the counter unchanged since the previous empty poll is a program waiting for a key.
    std::uint64_t activity() const { return activity_; }
    void noteActivity() { ++activity_; }

    // Storage the program layer keeps with the machine (its console variables), so that a
    // host can read them as it reads memory.
    std::shared_ptr<void>& programState() { return programState_; }

private:
    void drawDosPrompt();

    MachineConfig config_;
    Nanos now_ = 0;
    Pacer* pacer_ = nullptr;
    bool interruptsEnabled_ = true;
    std::uint64_t activity_ = 0;
    std::uint32_t beeps_ = 0;
    Vga vga_;
    Keyboard keyboard_;
    FmChip fm_;
    Dos dos_;
    std::array<std::uint8_t, 0x10000> lowMemory_{};  // other memory the programs might touch
    std::shared_ptr<void> programState_;
};

}  // namespace emu
