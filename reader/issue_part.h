// The issue's part of the reader: the constant data that changes from one issue to the
// next (the seven packed pictures, the pop-up panel's template, the section titles, the
// magazine's name and the issue's number). The program's code is shared by every issue; this
// part comes with the issue, in its folder as "reader.dat", and the host loads it into the
// program before the program starts, as DOS loads a program's data with its code. The
// program then finds it in its own static storage, as it would find data compiled into it.
//
// "reader.dat" is the record below byte for byte, cut after the last picture's bytes (the
// rest of the room is zero once loaded). All numbers are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "reader/images.h"
#include "reader/issue_files.h"
#include "reader/issue_names.h"

namespace reader {

inline constexpr const char* kIssuePartFile = kPartFile;
inline constexpr char kIssuePartSignature[8] = {'E', 'M', 'A', 'G', 'P', 'R', 'T', '1'};

constexpr int kPictureCount = 7;
// The pictures' places in the record, in this order.
enum PictureSlot { kTitleSlot, kLetterSlot, kMenuSlot, kHiddenSlot, kReaderFrameSlot, kHelpSlot, kClosingSlot };

constexpr int kTitleWidth = 15;   // a section title as the menu shows it, padded with blanks
constexpr int kNameRoom = 31;     // the magazine's name (code page 437)
constexpr int kDateRoom = 10;     // the issue's date, YYYY-MM-DD, or blanks
// Room for the seven streams together: more than seven 80x25 pictures need in the worst
// case (a colour change and a character for every cell, 8,102 bytes each).
constexpr int kPictureRoom = 7 * 8192;

struct IssuePart {
    char signature[8];
    std::uint8_t number[2];                        // the issue's number
    std::uint8_t nameLength;
    std::uint8_t name[kNameRoom];
    std::uint8_t date[kDateRoom];
    std::uint8_t sectionTitles[kSectionCount][kTitleWidth];
    PopupPanel popup;
    std::uint8_t pictureLengths[kPictureCount][2];  // the streams follow one another in pictureBytes
    std::uint8_t pictureBytes[kPictureRoom];
};
// The fixed part a "reader.dat" holds at least: everything before the pictures' bytes.
constexpr std::size_t kIssuePartHead = offsetof(IssuePart, pictureBytes);
static_assert(kIssuePartHead == 8 + 2 + 1 + kNameRoom + kDateRoom + kSectionCount * kTitleWidth + 1410 + 14);
static_assert(sizeof(IssuePart) == kIssuePartHead + kPictureRoom);

// The program's copy, which the host fills before the run (all zero until then).
extern IssuePart issuePart;

// Picture `slot`'s stream: its place among the bytes, cut to the room (a length that runs
// past the room's end is taken only as far as the room goes).
PackedImage issuePicture(int slot);

}  // namespace reader
