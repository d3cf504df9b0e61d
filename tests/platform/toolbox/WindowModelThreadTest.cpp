/*
 * Stress-tests the window model by letting four threads write one label, one progress bar and the
 * window title while two others read them. Every writer uses a letter of its own, so a value
 * pieced together from two writes shows up as mixed letters. Readers and writers only count bad
 * reads in an atomic. The main thread checks that count and the recorded histories after all
 * threads have been joined.
 */
#include "ToolboxFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The worker thread changes controls while the main thread redraws them; every read must see a
// whole value that some writer gave, and the history must hold every text in the order given.
using WindowModelThreads = ToolboxFixture;

TEST_F(WindowModelThreads, ConcurrentWritersAndReadersSeeWholeValuesAndLoseNoText) {
    WindowRef window = openMainWindow();
    ControlRef status = control(window, "stxt", 2);
    ControlRef bar = control(window, "prgb", 4);
    constexpr int kWriters = 4;
    constexpr int kWrites = 500;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    // True when all characters are the same: "aaaa" passes, "aabb" is a torn read. Empty text
    // passes as well.
    const auto uniform = [](const std::string& text) {
        return text.empty() || text.find_first_not_of(text[0]) == std::string::npos;
    };
    // Readers may run before the first title is written, so this longer title has to be accepted
    // beside the one-letter ones.
    const std::string initialTitle = window->title();
    // A snapshot lists its controls by position, so the label's place is looked up once, before
    // the threads start.
    std::size_t statusIndex = 0;
    while (window->controls()[statusIndex].get() != status)
        ++statusIndex;

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (writing) {
                const auto snapshot = window->snapshot();
                if (!uniform(snapshot.controls[statusIndex].text) ||
                    (snapshot.title.size() != 1 && snapshot.title != initialTitle))
                    ++badReads;
                // The last of the 256 zeroed bytes is never written, so the text is always
                // terminated.
                char buffer[256] = {};
                GetControlData(status, 0, kControlStaticTextTextTag, 255, buffer, nullptr);
                if (!uniform(buffer))
                    ++badReads;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Writer 0 writes 200 times 'a', writer 3 writes 200 times 'd'.
            const std::string text(200, static_cast<char>('a' + w));
            for (int i = 0; i < kWrites; ++i) {
                SetControlData(status, 0, kControlStaticTextTextTag, static_cast<Size>(text.size()),
                               text.data());
                SetControlValue(bar, static_cast<SInt16>(i));
                Str255 title{};
                title[0] = 1;
                title[1] = static_cast<unsigned char>('a' + w);
                SetWTitle(window, title);
                // A read right after a write on the same thread sees it (or a later write).
                if (status->state().text.size() != 200)
                    ++badReads;
            }
        });
    // The writers are joined before the flag falls, so the readers keep reading for as long as
    // anything is written.
    for (auto& writer : writers)
        writer.join();
    writing = false;
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(badReads, 0);
    const auto history = Headless::shared().textHistory(*status);
    // 4 * 500 = 2000 entries. Each writer repeats the same text, so equal texts must be recorded
    // one by one and not merged.
    ASSERT_EQ(history.size(), std::size_t{kWriters * kWrites});
    // Strictly rising revisions mean that no two writes share a number and none is stored out of
    // order.
    for (std::size_t i = 1; i < history.size(); ++i)
        ASSERT_LT(history[i - 1].revision, history[i].revision);
    EXPECT_EQ(history.back().text, status->state().text);
    EXPECT_EQ(Headless::shared().titleHistory(*window).size(), std::size_t{kWriters * kWrites});
}
