#pragma once

#include <sys/types.h>

// What a file of mode `mode` (st_mode) is, for a message saying that it is not a regular file:
// "a directory", "a FIFO", "a character device", ... in the language of the environment.
[[nodiscard]] const char* fileKindText(mode_t mode);
