// XCodecLZW against compress -b12 on the same files, in MB/s of uncompressed data, with the
// peak resident memory of each (counter peak_MiB).
//
// Usage: codec_bench DATA_DIR [benchmark flags]. DATA_DIR holds NAME.bin (the input) and
// NAME.Z (compress -b12 of it) for each of text, exec and random; scripts/bench-codec.sh
// makes them. compress runs as a child process reading the file and writing to /dev/null,
// so its figures include a process start and page-cache reads of the file: a few
// milliseconds against the hundred or so that 10 MB take. The peak memory of our side is
// measured the same way, in a child (codec_bench --once encode|decode FILE) that reads the
// file, codes it once and exits; our stream of each input is written to NAME.lzw for it.
#include "foundation/KWByteBuffer.h"
#include "foundation/XCodecLZW.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

std::string dataDirectory;
// This program, for the children that measure our peak memory.
std::string selfPath;
const char* const inputs[] = {"text", "exec", "random"};

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string pathOf(const std::string& name, const char* extension) {
    return dataDirectory + "/" + name + extension;
}

// Runs a program with the file on standard input and standard output to /dev/null; false
// if it could not run or failed. compress exits with 2 when the output is larger than the
// input, as for random data.
bool runProgram(const std::vector<std::string>& arguments, const std::string& input) {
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
    return failed == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
}

// The peak resident memory of one run of the program, in KiB, or -1. It is taken by
// /usr/bin/time: a child's own figure would start at the size of this large process, which
// its fork copies.
long peakMemoryOf(const std::vector<std::string>& arguments, const std::string& input) {
    const std::string report = dataDirectory + "/peak.txt";
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    if (!runProgram(timed, input)) {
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

// The peak memory of one encode or decode of the file by a fresh process of ours.
void measureOurPeak(benchmark::State& state, const char* operation, const std::string& path) {
    setPeakMemory(state, {selfPath, "--once", operation, path}, path);
}

void writeFile(const std::string& path, const unsigned char* bytes, std::size_t size) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The child of measureOurPeak: codes the file once.
int runOnce(const std::string& operation, const std::string& path) {
    Bytes input = readFile(path);
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer target;
    XCodecLZW codec;
    if (operation == "encode") {
        return codec.encode(source, target) ? 0 : 1;
    }
    codec.decode(source, target);
    return target.getWritePosition() != 0 ? 0 : 1;
}

void setThroughput(benchmark::State& state, std::size_t uncompressed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressed));
}

void encodeLZW(benchmark::State& state, const std::string& name) {
    Bytes input = readFile(pathOf(name, ".bin"));
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer target;
    XCodecLZW codec;
    for (auto _ : state) {
        codec.encode(source, target);
        benchmark::DoNotOptimize(target.getBuffer());
    }
    state.counters["ratio"] =
        static_cast<double>(target.getWritePosition()) / static_cast<double>(input.size());
    setThroughput(state, input.size());
    measureOurPeak(state, "encode", pathOf(name, ".bin"));
}

void decodeLZW(benchmark::State& state, const std::string& name) {
    Bytes input = readFile(pathOf(name, ".bin"));
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer encoded;
    XCodecLZW codec;
    codec.encode(source, encoded);
    // The stream alone, without the zero bytes of growth after it.
    KWByteBuffer stream(encoded.getBuffer(), encoded.getWritePosition());
    KWByteBuffer output;
    for (auto _ : state) {
        codec.decode(stream, output);
        benchmark::DoNotOptimize(output.getBuffer());
    }
    if (output.getWritePosition() != input.size() ||
        !std::equal(input.begin(), input.end(), output.getBuffer())) {
        state.SkipWithError("decode did not give the input back");
        return;
    }
    setThroughput(state, input.size());
    writeFile(pathOf(name, ".lzw"), stream.getBuffer(), stream.getSize());
    measureOurPeak(state, "decode", pathOf(name, ".lzw"));
}

void runCompressTimed(benchmark::State& state, const std::vector<std::string>& arguments,
                      const std::string& input, std::size_t uncompressed) {
    for (auto _ : state) {
        if (!runProgram(arguments, input)) {
            state.SkipWithError("compress failed");
            return;
        }
    }
    setThroughput(state, uncompressed);
    setPeakMemory(state, arguments, input);
}

void encodeCompress(benchmark::State& state, const std::string& name) {
    const std::size_t size = readFile(pathOf(name, ".bin")).size();
    runCompressTimed(state, {"compress", "-b12", "-c"}, pathOf(name, ".bin"), size);
}

void decodeCompress(benchmark::State& state, const std::string& name) {
    const std::size_t size = readFile(pathOf(name, ".bin")).size();
    runCompressTimed(state, {"compress", "-d", "-c"}, pathOf(name, ".Z"), size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        return runOnce(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    dataDirectory = argv[1];
    selfPath = std::filesystem::read_symlink("/proc/self/exe");
    for (const char* name : inputs) {
        const std::string input = name;
        benchmark::RegisterBenchmark(("encode/" + input + "/XCodecLZW").c_str(), encodeLZW, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("encode/" + input + "/compress").c_str(), encodeCompress,
                                     input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/" + input + "/XCodecLZW").c_str(), decodeLZW, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("decode/" + input + "/compress").c_str(), decodeCompress,
                                     input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
