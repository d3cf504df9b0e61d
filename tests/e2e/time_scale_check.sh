#!/usr/bin/env bash
# The tests' time scale (time_scale_test) in a test twin: a whole number from 1 to 50 is taken,
# anything else ends the program at its start with a message naming the variable and status 2.
# Usage: time_scale_check.sh TEST_PROGRAM   (a twin that answers --version)
set -uo pipefail
program="$1"
failed=0
for scale in 1 50 ""; do
    if [ -z "$scale" ]; then
        output="$(env -u RK_TIME_SCALE "$program" --version 2>&1)"
    else
        output="$(RK_TIME_SCALE="$scale" "$program" --version 2>&1)"
    fi
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL: RK_TIME_SCALE='$scale' (unset when empty): status $status, not 0: $output"
        failed=1
    fi
done
for scale in 0 51 -3 2x abc " 7" 99999999999999999999; do
    output="$(RK_TIME_SCALE="$scale" "$program" --version 2>&1)"
    status=$?
    if [ "$status" -ne 2 ] || [[ "$output" != *"RK_TIME_SCALE=\"$scale\" is no time scale"* ]]; then
        echo "FAIL: RK_TIME_SCALE='$scale': status $status, not 2 with its message: $output"
        failed=1
    fi
done
exit "$failed"
