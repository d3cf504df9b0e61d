// XCodecLZW against compress -b12 on the same files, in MB/s of uncompressed data.
//
// Usage: codec_bench DATA_DIR [benchmark flags]. DATA_DIR holds NAME.bin (the input) and
// NAME.Z (compress -b12 of it) for each of text, exec and random; scripts/bench-codec.sh
// makes them. compress runs as a child process reading the file and writing to /dev/null,
// so its figures include a process start and page-cache reads of the file: a few
// milliseconds against the hundred or so that 10 MB take.
#include "foundation/KWByteBuffer.h"
#include "foundation/XCodecLZW.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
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

// Runs compress with the file on standard input and standard output to /dev/null.
void runCompress(const std::vector<std::string>& arguments, const std::string& input,
                 benchmark::State& state) {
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
    if (failed != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
        // compress exits with 2 when the output is larger than the input, as for random data.
        state.SkipWithError("compress failed");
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
    for (auto _ : state) {
        codec.encode(source, target);
        benchmark::DoNotOptimize(target.getBuffer());
    }
    state.counters["ratio"] =
        static_cast<double>(target.getWritePosition()) / static_cast<double>(input.size());
    setThroughput(state, input.size());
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
    }
    setThroughput(state, input.size());
}

void encodeCompress(benchmark::State& state, const std::string& name) {
    const std::size_t size = readFile(pathOf(name, ".bin")).size();
    for (auto _ : state) {
        runCompress({"compress", "-b12", "-c"}, pathOf(name, ".bin"), state);
    }
    setThroughput(state, size);
}

void decodeCompress(benchmark::State& state, const std::string& name) {
    const std::size_t size = readFile(pathOf(name, ".bin")).size();
    for (auto _ : state) {
        runCompress({"compress", "-d", "-c"}, pathOf(name, ".Z"), state);
    }
    setThroughput(state, size);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    dataDirectory = argv[1];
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
