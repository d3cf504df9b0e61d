#pragma once

// The time scale of a test program: the whole number in the environment variable below, from 1
// to kMaxTestTimeScale; 1 when it is unset. Anything else ends the program at its start with a
// message and status 2: a test that ran on another clock than it was given would pass or fail
// for nothing.
inline constexpr char testTimeScaleVariable[] = "RK_TIME_SCALE";
// Beyond this the requests' own time, which no scale shortens, outweighs the delays between them.
inline constexpr int kMaxTestTimeScale = 50;
