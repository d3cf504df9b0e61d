#pragma once

// The key of a test program's updater-active flag: the one in the environment variable below
// when it is set (a test hands its own key on to the programs it starts, so that they see each
// other), otherwise one derived from the process id, so that every test process has a flag of
// its own and tests run side by side. Never the machine's key 0x66777570 unless it is given.
inline constexpr char testFlagKeyVariable[] = "RK_UPDATER_FLAG_KEY";
// Derived keys: this base with the process id in the low bits (a Linux process id has at most
// 22 bits).
inline constexpr unsigned testFlagKeyBase = 0x74000000;
