// DOS services for the programs: file handles on the working directory, the heap, standard
// output and termination. Host errors map to the DOS error numbers a program sees.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// Files a host opened for the program before it started, so that the program reads one
// consistent set however the folder changes while it runs (its builder swapping a new set
// in): open descriptors under the bare names the program asks for. The descriptors are
// closed with the last holder.
class HeldFiles {
public:
    HeldFiles() = default;
    ~HeldFiles();
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;

    // Takes `fd` (open for reading) as the file the program sees under `name`.
    void add(std::string name, int fd);
    // The descriptor under `name` (DOS names: case-insensitive), or -1.
    int find(const std::string& name) const;
    // True when every file of the folder the program could ask for is held, so a name not
    // held is no file there; false when only some are (the folder held more than the host
    // keeps open), and the others are looked for in the folder.
    bool complete = true;

private:
    std::vector<std::pair<std::string, int>> files_;
};

class Machine;

// DOS error numbers (as a program's run-time library reports them).
enum DosError : int {
    kDosOk = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kInvalidAccessMode = 12,
    kDiskReadFault = 150 + 0x0B,  // 161: read fault, critical error 0Bh
    kDriveNotReady = 150 + 2,     // 152
    kGeneralFailure = 150 + 12,   // 162
};

class Dos {
public:
    Dos(std::filesystem::path workingDirectory, std::uint32_t freeMemory,
        std::shared_ptr<const HeldFiles> held = nullptr);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // Function 3Dh: open an existing file by bare name in the current directory, access mode
    // 0 read, 1 write, 2 read/write. Returns a handle or sets `error`. A held file (above) is
    // opened for reading from its descriptor. Only regular files open: a folder, a FIFO or a
    // device under the name is refused with access denied, and never blocks the open.
    int open(const std::string& name, int accessMode, int& error);
    // Function 42h from the start: the new position, or -1 with `error`.
    std::int64_t seek(int handle, std::int64_t position, int& error);
    // Function 3Fh: bytes read (0 at end of file), or -1 with `error`.
    std::int64_t read(int handle, void* buffer, std::uint32_t count, int& error);
    // The file's size (function 42h from the end), -1 with `error`.
    std::int64_t size(int handle, int& error);
    std::int64_t position(int handle, int& error);
    // Function 3Eh.
    bool close(int handle, int& error);
    // A medium that refuses write access: opening for writing fails with access denied.
    void setReadOnlyMedia(bool on) { readOnlyMedia_ = on; }
    int openHandles() const { return static_cast<int>(files_.size()); }
    // The name of the last file an open could not find (error 2), empty when none.
    const std::string& lastMissingFile() const { return missing_; }

    // Function 48h/49h in bytes: nullptr when not that much memory is free.
    void* allocate(std::uint32_t bytes);
    void release(void* block);
    std::uint32_t freeMemory() const { return free_; }
    int liveBlocks() const { return static_cast<int>(blocks_.size()); }

    // Everything written to standard output, in order.
    const std::string& standardOutput() const { return stdout_; }
    void appendStandardOutput(const std::string& s) { stdout_ += s; }

    // DOS allows 20 handles a process, 5 of them taken by the standard devices.
    static constexpr int kMaxOpenFiles = 15;

private:
    struct File {
        int fd;
        int mode;
        std::int64_t position;
    };
    int openInFolder(const std::string& name, int accessMode, int& error);
    File* handleFile(int handle, int& error);
    std::filesystem::path dir_;
    std::uint32_t free_;
    std::shared_ptr<const HeldFiles> held_;
    std::map<int, File> files_;
    std::map<void*, std::uint32_t> blocks_;
    std::string stdout_;
    std::string missing_;
    bool readOnlyMedia_ = false;
};

}  // namespace emu
