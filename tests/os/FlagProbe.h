#pragma once

// The flag probe helper runs one of the updater-flag functions in a process of its own and
// reports by its exit status:
//   flag_probe active    exits probeTrue if fwUpdaterActive() is true, else probeFalse
//   flag_probe register  exits probeTrue if fwupdateRegister() succeeded, else probeFalse;
//                        the flag is released again as the program ends
//   flag_probe hold      registers, writes '1' (held) or '0' (not held) to standard output,
//                        keeps the flag until standard input reaches its end, then ends by
//                        returning from main (the static instance releases the flag)
//   flag_probe userlock  takes the lock of this user's updaters (fwupdateLockUser), writes '1'
//                        (taken), '0' (held by another) or 'u' (unusable), and keeps it until
//                        standard input reaches its end
//   flag_probe probing   writes '1', then probes as another program may, creating the flag's
//                        segment and removing it again, once for each byte on standard input
//                        until it reaches its end
enum FlagProbeExit { probeFalse = 0, probeTrue = 1, probeUsage = 2 };
