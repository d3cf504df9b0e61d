/*
 * Writes an update's phases, progress, texts and outcome to one stream in the style chosen at
 * construction. The last phase and percentage are kept, because the bar and the JSON progress
 * events show both together. barShown_ records whether a bar stands on the current line, so that a
 * text or the outcome can take its place. Each report ends with a flush, so a reader on a pipe
 * sees it at once.
 */
#include "app/cli/CliReport.h"

#include "app/JsonText.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

constexpr int kBarWidth = 30;
constexpr int kLineStep = 10;

// Drops carriage returns and turns newlines into spaces, so 'a\r\nb' becomes 'a b'.
std::string oneLine(std::string_view text) {
    std::string line;
    for (const char each : text)
        if (each != '\r')
            line.push_back(each == '\n' ? ' ' : each);
    return line;
}

} // namespace

CliReport::CliReport(Style style, std::FILE* out, bool quiet)
    : style_(style), out_(out), quiet_(quiet) {}

CliReport::Style CliReport::styleFor(bool json, std::FILE* out) {
    if (json)
        return Style::json;
    return isatty(fileno(out)) != 0 ? Style::bar : Style::lines;
}

void CliReport::phase(FWUpdatePhase phase) {
    phase_ = phaseName(phase);
    if (quiet_)
        return;
    switch (style_) {
    case Style::bar:
        drawBar();
        break;
    case Style::lines:
        std::fprintf(out_, "phase %s\n", phase_.c_str());
        break;
    case Style::json:
        jsonLine(jsonText(Json{{"event", "phase"}, {"phase", phase_}}));
        break;
    }
    std::fflush(out_);
}

void CliReport::progress(int percent) {
    // percent_ starts at -1, so a first report of 0 counts as a change.
    if (percent == percent_ || quiet_)
        return;
    const int before = percent_;
    percent_ = percent;
    switch (style_) {
    case Style::bar:
        drawBar();
        break;
    case Style::lines:
        // Compares tenths by integer division: 19 to 20 prints 20, 20 to 27 prints nothing, and a
        // jump from 18 to 43 prints 40 alone.
        if (percent / kLineStep != before / kLineStep)
            std::fprintf(out_, "progress %d%%\n", percent / kLineStep * kLineStep);
        break;
    case Style::json:
        jsonLine(jsonText(Json{{"event", "progress"}, {"phase", phase_}, {"percent", percent}}));
        break;
    }
    std::fflush(out_);
}

void CliReport::status(std::string_view text) {
    if (quiet_)
        return;
    const std::string line = oneLine(text);
    switch (style_) {
    case Style::bar:
        // The text takes over the bar's line and the bar is drawn again beneath it, once a phase
        // is known to show.
        clearBar();
        std::fprintf(out_, "%s\n", line.c_str());
        if (!phase_.empty())
            drawBar();
        break;
    case Style::lines:
        std::fprintf(out_, "%s\n", line.c_str());
        break;
    case Style::json:
        jsonLine(jsonText(Json{{"event", "status"}, {"text", line}}));
        break;
    }
    std::fflush(out_);
}

void CliReport::outcome(std::string_view outcome, int exitStatus, std::string_view description,
                        const FWUpdateRecord* record) {
    if (style_ == Style::json) {
        Json line{{"event", "outcome"},
                  {"outcome", outcome},
                  {"exit_status", exitStatus},
                  {"description", oneLine(description)}};
        // The key is left out when no attempt ran, so its presence tells the two cases apart.
        if (record != nullptr)
            line["record"] = toJson(*record);
        jsonLine(jsonText(line));
    } else {
        // Does nothing in the lines style, where no bar is drawn.
        clearBar();
        if (description.empty())
            std::fprintf(out_, "%.*s\n", static_cast<int>(outcome.size()), outcome.data());
        else
            std::fprintf(out_, "%.*s: %s\n", static_cast<int>(outcome.size()), outcome.data(),
                         oneLine(description).c_str());
    }
    std::fflush(out_);
}

void CliReport::clearBar() {
    if (!barShown_)
        return;
    // Returns to the start of the line and erases to its end, without a newline, so the next
    // output begins where the bar stood.
    std::fputs("\r\033[K", out_);
    barShown_ = false;
}

void CliReport::drawBar() {
    const int percent = std::max(percent_, 0);
    // 45 percent gives 45 * 30 / 100 = 13 '#' and 17 '-'. The percentage must not exceed 100, or
    // the count of '-' would turn negative.
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    std::fprintf(out_, "\r\033[K[%s] %3d%%  %s", bar.c_str(), percent, phase_.c_str());
    barShown_ = true;
}

void CliReport::jsonLine(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
}
