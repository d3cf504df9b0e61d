// KWString against std::string on the operations the program leans on: building a text one
// character at a time, assigning short texts, constructing texts just past the small-string
// size of std::string, and reading the length.
#include "foundation/KWString.h"

#include <array>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <string>

namespace {

constexpr int appendCount = 10'000'000;

const std::array<const char*, 8> shortTexts = {
    "OK", "Device not detected.", "RK-7700", "1.01", "Flash", "Updating...", "v", "RK-340V",
};

// Prefixes of 24 to 31 characters: longer than std::string keeps inside itself.
const std::array<std::string, 8> mediumTexts = [] {
    const std::string message = "Update to version 1.01 successful. Unplug the device now.";
    std::array<std::string, 8> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = message.substr(0, 24 + i);
    }
    return texts;
}();

const char* mediumText(std::size_t i) {
    return mediumTexts[i % mediumTexts.size()].c_str();
}

void appendCharKWString(benchmark::State& state) {
    for (auto _ : state) {
        KWString s;
        for (int i = 0; i < appendCount; ++i) {
            s += static_cast<char>('a' + (i & 15));
        }
        benchmark::DoNotOptimize(s.getLength());
        benchmark::ClobberMemory();
    }
}

void appendCharStdString(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < appendCount; ++i) {
            s += static_cast<char>('a' + (i & 15));
        }
        benchmark::DoNotOptimize(s.size());
        benchmark::ClobberMemory();
    }
}

void assignShortKWString(benchmark::State& state) {
    KWString s;
    std::size_t i = 0;
    for (auto _ : state) {
        s.assign(shortTexts[i++ % shortTexts.size()]);
        benchmark::DoNotOptimize(static_cast<const char*>(s));
        benchmark::ClobberMemory();
    }
}

void assignShortStdString(benchmark::State& state) {
    std::string s;
    std::size_t i = 0;
    for (auto _ : state) {
        s.assign(shortTexts[i++ % shortTexts.size()]);
        benchmark::DoNotOptimize(s.data());
        benchmark::ClobberMemory();
    }
}

void constructMediumKWString(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        KWString s(mediumText(i++));
        benchmark::DoNotOptimize(static_cast<const char*>(s));
        benchmark::ClobberMemory();
    }
}

void constructMediumStdString(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        std::string s(mediumText(i++));
        benchmark::DoNotOptimize(s.data());
        benchmark::ClobberMemory();
    }
}

void getLengthKWString(benchmark::State& state) {
    const KWString s(mediumText(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.getLength());
    }
}

void getLengthStdString(benchmark::State& state) {
    const std::string s(mediumText(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.size());
    }
}

} // namespace

BENCHMARK(appendCharKWString)->Name("AppendChar10M/KWString")->Unit(benchmark::kMillisecond);
BENCHMARK(appendCharStdString)->Name("AppendChar10M/std::string")->Unit(benchmark::kMillisecond);
BENCHMARK(assignShortKWString)->Name("AssignShort/KWString");
BENCHMARK(assignShortStdString)->Name("AssignShort/std::string");
BENCHMARK(constructMediumKWString)->Name("Construct24to31/KWString");
BENCHMARK(constructMediumStdString)->Name("Construct24to31/std::string");
BENCHMARK(getLengthKWString)->Name("GetLength/KWString");
BENCHMARK(getLengthStdString)->Name("GetLength/std::string");

int main(int argc, char** argv) {
    // glibc moves its mmap threshold up to the size of the last large block freed, so without
    // this whichever string last freed the larger block decides who pays for fresh pages on
    // every run. Fixed thresholds give both strings the same warm heap for their 16 MB blocks.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
