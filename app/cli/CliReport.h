#pragma once

#include "app/FWUpdateRecord.h"

#include <cstdio>
#include <string>
#include <string_view>

// How rk7700-updater-cli tells of an update on standard output: on a terminal a progress bar with
// the phase, redrawn in place, with the status line's texts above it; otherwise one plain line per
// text, phase and tenth of the progress; or one JSON object per line. One thread.
class CliReport {
public:
    enum class Style { bar, lines, json };

    // `quiet`: the outcome alone, none of the phases, progress and texts before it.
    CliReport(Style style, std::FILE* out, bool quiet = false);
    CliReport(const CliReport&) = delete;
    CliReport& operator=(const CliReport&) = delete;

    // JSON when asked for, the bar on a terminal, plain lines elsewhere.
    [[nodiscard]] static Style styleFor(bool json, std::FILE* out);

    void phase(FWUpdatePhase phase);
    // The whole procedure's progress, 0 to 100.
    void progress(int percent);
    // A new text of the status line (a text of several lines is told as one).
    void status(std::string_view text);
    // The end. `outcome`: an outcome's name, or what kept the update from running ("no-device",
    // "nothing-to-do", ...); `record`: the attempt, when one ran.
    void outcome(std::string_view outcome, int exitStatus, std::string_view description,
                 const FWUpdateRecord* record);

private:
    void clearBar();
    void drawBar();
    void jsonLine(const std::string& line);

    Style style_;
    std::FILE* out_;
    bool quiet_;
    std::string phase_;
    int percent_ = -1;
    bool barShown_ = false;
};
