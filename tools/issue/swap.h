// Putting a new issue's files in place of the old ones, under the folder's lock, so that the
// folder holds the old issue or the new one at every moment: the file layer's swap
// (files/folder_swap.h), which the hosts read by too.
#pragma once
#include "files/folder_swap.h"

namespace issue {

using files::describeRecovery;
using files::FolderLock;
using files::NewFile;
using files::Recovery;
using files::recoverSwap;
using files::setSwapStepHook;
using files::swapIn;

inline constexpr const char* kJournalFile = files::kSwapJournal;

}  // namespace issue
