// Opening a transcript or trace file so that it cannot be turned against the one who writes it.
//
// In a folder others can write to, another user may put a symbolic link, a FIFO or a file of
// their own under the name about to be written. So the file is opened without following a
// final symbolic link, without waiting for a FIFO's reader (a FIFO is refused outright, as is
// any other kind of file than a regular one or a character device such as /dev/null), and
// without truncating before it is known to be ours: a file owned by another user is refused
// untouched. A new file is created 0600; an existing one of ours that group or others may read
// or write is made 0600 before anything goes in, and the caller is told so through `notice`.
#pragma once

#include "evidence/sink.h"

#include <string>

namespace evidence {

// The open descriptor (blocking, close-on-exec), or -1 with `reason` set to a sentence that
// names the path and the cause. `notice` is set when the file's mode was changed.
int openOutputFile(const std::string& path, OpenMode mode, std::string& reason,
                   std::string& notice);

} // namespace evidence
