// KWSortedCollection against std::multiset<std::string>: inserting 100 000 random strings
// in random order, and finding each of them once.
#include "foundation/KWSortedCollection.h"
#include "foundation/KWString.h"

#include <benchmark/benchmark.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int stringCount = 100000;

// Built once, on the first call, and shared by the four benchmarks, so both containers get the
// same strings in the same order.
const std::vector<std::string>& samples() {
    static const std::vector<std::string> strings = [] {
        // The seed is fixed because std::mt19937 then yields the same sequence on every run, which
        // keeps figures from separate runs comparable.
        std::mt19937 random(42);
        std::vector<std::string> result;
        for (int i = 0; i < stringCount; ++i) {
            // The remainder is 0 to 8, so lengths run from 8 to 16 characters: a remainder of 5
            // gives 13.
            std::string text(8 + random() % 9, ' ');
            for (char& ch : text) {
                ch = static_cast<char>('a' + random() % 26);
            }
            result.push_back(text);
        }
        return result;
    }();
    return strings;
}

void fillCollection(KWSortedCollection& collection) {
    for (const std::string& text : samples()) {
        // The collection takes pointers, so each entry costs a heap allocation for the object
        // itself; no pointer to it is kept here.
        collection.add(new KWString(text.c_str()));
    }
}

void insertSortedCollection(benchmark::State& state) {
    for (auto _ : state) {
        // Declared inside the loop, so its destruction is timed along with the filling; the
        // multiset below is placed the same way.
        KWSortedCollection collection;
        fillCollection(collection);
        benchmark::DoNotOptimize(collection.count());
    }
    state.SetItemsProcessed(state.iterations() * stringCount);
}

void insertMultiset(benchmark::State& state) {
    for (auto _ : state) {
        std::multiset<std::string> set;
        for (const std::string& text : samples()) {
            set.insert(text);
        }
        benchmark::DoNotOptimize(set.size());
    }
    state.SetItemsProcessed(state.iterations() * stringCount);
}

void findSortedCollection(benchmark::State& state) {
    KWSortedCollection collection;
    fillCollection(collection);
    // Keys are converted ahead of the timed loop so that building KWStrings does not count as
    // lookup time.
    std::vector<KWString> keys;
    keys.reserve(samples().size());
    for (const std::string& text : samples()) {
        keys.emplace_back(text.c_str());
    }
    for (auto _ : state) {
        for (KWString& key : keys) {
            benchmark::DoNotOptimize(collection.find(&key));
        }
    }
    state.SetItemsProcessed(state.iterations() * stringCount);
}

void findMultiset(benchmark::State& state) {
    // A multiset keeps duplicates, so it holds 100000 entries even if two samples coincide.
    const std::multiset<std::string> set(samples().begin(), samples().end());
    for (auto _ : state) {
        for (const std::string& key : samples()) {
            benchmark::DoNotOptimize(set.find(key));
        }
    }
    state.SetItemsProcessed(state.iterations() * stringCount);
}

} // namespace

BENCHMARK(insertSortedCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(insertMultiset)->Unit(benchmark::kMillisecond);
BENCHMARK(findSortedCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(findMultiset)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
