// XCodecLZW against compress -b12 on the same files, in CPU time per run, with the peak
// resident memory of each (counter peak_MiB).
//
// Usage: codec_bench DATA_DIR [benchmark flags]. DATA_DIR holds NAME.bin (the input) and
// NAME.Z (compress -b12 of it) for each of text, exec and random; scripts/bench-codec.sh
// makes them, pins this program to one CPU and runs it once per round, so that ours and
// compress alternate. Ours is timed in process by the CPU time of the coding alone; compress,
// run as a child reading the file and writing to /dev/null, by the CPU time of that child
// (user and system), which includes its start and its reads of the file from the page cache.
// Peak memory is measured for both as whole processes on the same input and output: compress,
// and lzw_file beside this program, which reads the file and codes it once. Our stream of each
// input is written to NAME.lzw for the decoding one.
#include "foundation/KWByteBuffer.h"
#include "foundation/XCodecLZW.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

std::string dataDirectory;
// lzw_file, the process whose peak memory is ours.
std::string lzwFilePath;
const char* const inputs[] = {"text", "exec", "random"};

// Reads the file into a block of exactly its size.
Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes(std::filesystem::file_size(path));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

std::string pathOf(const std::string& name, const char* extension) {
    return dataDirectory + "/" + name + extension;
}

double secondsOf(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs a program with the file on standard input and standard output to /dev/null and gives
// its CPU time (user and system); false if it could not run or failed. compress exits with 2
// when the output is larger than the input, as for random data.
bool runProgram(const std::vector<std::string>& arguments, const std::string& input,
                double& cpuSeconds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (failed != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
        return false;
    }
    cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    return true;
}

// The peak resident memory of one run of the program, in KiB, or -1. It is taken by
// /usr/bin/time: a child's own figure would start at the size of this large process, whose
// memory a spawned child shares until it executes.
long peakMemoryOf(const std::vector<std::string>& arguments, const std::string& input) {
    const std::string report = dataDirectory + "/peak.txt";
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    double cpuSeconds = 0;
    if (!runProgram(timed, input, cpuSeconds)) {
        return -1;
    }
    // time puts a line about a non-zero exit status before the figure.
    std::ifstream file(report);
    std::string line;
    std::string last;
    while (std::getline(file, line)) {
        last = line;
    }
    try {
        return std::stol(last);
    } catch (const std::exception&) {
        return -1;
    }
}

void setPeakMemory(benchmark::State& state, const std::vector<std::string>& arguments,
                   const std::string& input) {
    const long kibibytes = peakMemoryOf(arguments, input);
    if (kibibytes < 0) {
        state.SkipWithError("could not measure the peak memory");
        return;
    }
    state.counters["peak_MiB"] = static_cast<double>(kibibytes) / 1024;
}

void writeFile(const std::string& path, const unsigned char* bytes, std::size_t size) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Times each iteration of code by the CPU time that it takes.
template <typename Code>
void timeCpu(benchmark::State& state, Code code) {
    for (auto _ : state) {
        const double start = processSeconds();
        code();
        state.SetIterationTime(processSeconds() - start);
    }
}

void setThroughput(benchmark::State& state, std::size_t uncompressed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressed));
}

void encodeLZW(benchmark::State& state, const std::string& name) {
    Bytes input = readFile(pathOf(name, ".bin"));
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer target;
    XCodecLZW codec;
    timeCpu(state, [&] {
        codec.encode(source, target);
        benchmark::DoNotOptimize(target.getBuffer());
    });
    state.counters["ratio"] =
        static_cast<double>(target.getWritePosition()) / static_cast<double>(input.size());
    setThroughput(state, input.size());
    setPeakMemory(state, {lzwFilePath, "encode"}, pathOf(name, ".bin"));
}

void decodeLZW(benchmark::State& state, const std::string& name) {
    Bytes input = readFile(pathOf(name, ".bin"));
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer stream;
    XCodecLZW codec;
    codec.encode(source, stream);
    KWByteBuffer output;
    timeCpu(state, [&] {
        codec.decode(stream, output);
        benchmark::DoNotOptimize(output.getBuffer());
    });
    if (output.getWritePosition() != input.size() ||
        !std::equal(input.begin(), input.end(), output.getBuffer())) {
        state.SkipWithError("decode did not give the input back");
        return;
    }
    setThroughput(state, input.size());
    // Decoding rewound the stream's positions; the stream is all of its buffer.
    writeFile(pathOf(name, ".lzw"), stream.getBuffer(), stream.getSize());
    setPeakMemory(state, {lzwFilePath, "decode"}, pathOf(name, ".lzw"));
}

void runCompressTimed(benchmark::State& state, const std::vector<std::string>& arguments,
                      const std::string& input, std::size_t uncompressed) {
    for (auto _ : state) {
        double cpuSeconds = 0;
        if (!runProgram(arguments, input, cpuSeconds)) {
            state.SkipWithError("compress failed");
            return;
        }
        state.SetIterationTime(cpuSeconds);
    }
    setThroughput(state, uncompressed);
    setPeakMemory(state, arguments, input);
}

void encodeCompress(benchmark::State& state, const std::string& name) {
    const std::size_t size = std::filesystem::file_size(pathOf(name, ".bin"));
    runCompressTimed(state, {"compress", "-b12", "-c"}, pathOf(name, ".bin"), size);
}

void decodeCompress(benchmark::State& state, const std::string& name) {
    const std::size_t size = std::filesystem::file_size(pathOf(name, ".bin"));
    runCompressTimed(state, {"compress", "-d", "-c"}, pathOf(name, ".Z"), size);
}

void registerRun(const std::string& name, void (*run)(benchmark::State&, const std::string&),
                 const std::string& input) {
    benchmark::RegisterBenchmark(name.c_str(), run, input)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    dataDirectory = argv[1];
    lzwFilePath = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lzw_file";
    // Each of ours right before compress on the same work.
    for (const char* name : inputs) {
        const std::string input = name;
        registerRun("encode/" + input + "/XCodecLZW", encodeLZW, input);
        registerRun("encode/" + input + "/compress", encodeCompress, input);
        registerRun("decode/" + input + "/XCodecLZW", decodeLZW, input);
        registerRun("decode/" + input + "/compress", decodeCompress, input);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
