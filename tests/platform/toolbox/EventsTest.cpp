/*
 * Drives window event handlers, timers and the application event loop without a display. The
 * headless front end acts as the person who presses buttons, picks menu items and closes the
 * window, while the handlers note what reaches them in a Received record. Such an action returns a
 * Delivery, which has to be carried out before its status or its effects are checked. Tests that
 * run the application event loop need something to quit it, so they go through
 * runEventLoopUntilQuit, whose backstop timer ends a loop that would otherwise hang.
 */
#include "ToolboxFixture.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;

namespace {

// A command as the handler read it, unpacked (the record itself is packed, so its fields
// cannot be bound to references).
struct Seen {
    UInt32 attributes;
    UInt32 commandID;
    MenuRef menuRef;
    MenuItemIndex menuItemIndex;
};

// What the handlers saw, in order.
struct Received {
    std::vector<Seen> commands;
    int windowClosed = 0;
    // Counts events whose command could not be read; these add nothing to commands.
    int unreadable = 0;
    // What onCommand returns for a command it could read. A test changes it between presses to
    // make the handler pass the event on.
    OSStatus answer = noErr;
    // Makes onCommand quit the application event loop once it has recorded the command.
    bool quit = false;
};

OSStatus onCommand(EventHandlerCallRef call, EventRef event, void* userData) {
    auto* received = static_cast<Received*>(userData);
    EXPECT_NE(call, nullptr);
    HICommand command{};
    ByteCount size = 0;
    // The event copies its command into the local record and reports the size. On failure the
    // handler passes the event on with eventNotHandledErr, whatever answer says.
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          &size, &command) != noErr) {
        ++received->unreadable;
        return eventNotHandledErr;
    }
    // The record is packed: two 4-byte fields and 6 bytes for the menu part make 14. Padding would
    // make the size differ.
    EXPECT_EQ(size, 14u);
    received->commands.push_back(
        {command.attributes, command.commandID, command.menu.menuRef, command.menu.menuItemIndex});
    if (received->quit)
        QuitApplicationEventLoop();
    return received->answer;
}

OSStatus onWindowClosed(EventHandlerCallRef, EventRef, void* userData) {
    ++static_cast<Received*>(userData)->windowClosed;
    return noErr;
}

// userData points at the flag in runEventLoopUntilQuit, which tells a loop ended by this timer
// from one ended by the test.
void quitOnBackstop(EventLoopTimerRef, void* userData) {
    *static_cast<bool*>(userData) = true;
    QuitApplicationEventLoop();
}

// Runs the application event loop until something quits it: a loop that nothing quits within
// kEventuallyLimit is quit by a backstop timer and fails the test, naming what it waited for,
// instead of hanging it.
::testing::AssertionResult runEventLoopUntilQuit(const char* awaited) {
    bool backstop = false;
    EventLoopTimerRef timer = nullptr;
    const auto limit = std::chrono::duration<double>(test_support::kEventuallyLimit).count();
    // An interval of 0 makes the timer fire once. The limit is converted to seconds because that
    // is the unit timers take.
    if (InstallEventLoopTimer(GetMainEventLoop(), limit, 0, quitOnBackstop, &backstop, &timer) !=
        noErr)
        return ::testing::AssertionFailure() << "no backstop timer";
    RunApplicationEventLoop();
    // Needed whether or not the timer has fired, since a one-shot timer stays valid until removed.
    // It must be gone before this function returns, as it holds the address of the local flag.
    RemoveEventLoopTimer(timer);
    if (backstop)
        return ::testing::AssertionFailure()
               << "the event loop still ran after " << limit << " s, waiting for " << awaited;
    return ::testing::AssertionSuccess();
}

// Waits for the main loop to carry out what a test posted to it, dispatching it meanwhile.
::testing::AssertionResult carriedOut(const platform::toolbox::headless::Delivery& delivery) {
    if (delivery.wait(test_support::kEventuallyLimit))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the main loop had not carried out the action after "
                                         << test_support::kEventuallyLimit.count() << " ms";
}

// Another thread's wait for the event loop to run; the loop thread then fails on its backstop.
bool eventLoopRuns() {
    const auto runs = test_support::eventually(
        [] { return platform::toolbox::headless::HeadlessFrontEnd::shared().eventLoopRunning(); });
    EXPECT_TRUE(runs) << "waiting for the event loop to run";
    return runs;
}

// Both handlers share one record, which must outlive the events sent to the window. A failed
// assertion leaves only this function, so the calling test goes on and fails on its own checks.
void install(WindowRef window, Received& received) {
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    const EventTypeSpec closed{kEventClassWindow, kEventWindowClosed};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), onCommand, 1, &command, &received,
                                  nullptr),
              noErr);
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(window), onWindowClosed, 1, &closed,
                                  &received, nullptr),
              noErr);
}

} // namespace

using Events = ToolboxFixture;

TEST_F(Events, PressedButtonsAndMenuItemsSendTheirCommandToTheHandlerWithItsUserData) {
    WindowRef window = openMainWindow();
    // The window has to be shown first, since a press in a hidden window is refused.
    ShowWindow(window);
    Received received;
    install(window, received);
    auto& headless = Headless::shared();

    auto flash = headless.press(*window, identifier("push", 3));
    ASSERT_TRUE(carriedOut(flash));
    EXPECT_EQ(flash.status(), noErr);
    auto quit = headless.chooseMenuItem(fourCharCode("exit"));
    ASSERT_TRUE(carriedOut(quit));

    ASSERT_EQ(received.commands.size(), 2u);
    EXPECT_EQ(received.commands[0].commandID, fourCharCode("flsh"));
    EXPECT_EQ(received.commands[0].attributes, 0u);
    EXPECT_EQ(received.commands[1].commandID, fourCharCode("exit"));
    EXPECT_EQ(received.commands[1].attributes, kHICommandFromMenu);
    // Menus and items are counted from 1, so this is the first item of the first menu.
    EXPECT_EQ(received.commands[1].menuRef, 1u);
    EXPECT_EQ(received.commands[1].menuItemIndex, 1u);

    // The handler reads this at the next press, and the delivery's status must then carry the
    // handler's own return value back.
    received.answer = eventNotHandledErr;
    auto settings = headless.press(*window, identifier("push", 10));
    ASSERT_TRUE(carriedOut(settings));
    EXPECT_EQ(settings.status(), eventNotHandledErr);
}

TEST_F(Events, HiddenOrDisabledButtonsAndAClosedWindowSendNothing) {
    WindowRef window = openMainWindow();
    Received received;
    install(window, received);
    auto& headless = Headless::shared();
    // The cases run in order on one window and their changes add up: the second shows the window,
    // so the later ones are refused because of the button itself. Button 7 needs no arranging
    // because the shipped description has it hidden.
    const struct {
        const char* name;
        ControlID control;
        std::function<void()> arrange;
    } cases[] = {
        {"window not shown", identifier("push", 3), [] {}},
        {"button hidden", identifier("push", 7), [window] { ShowWindow(window); }},
        {"button disabled", identifier("push", 3),
         [window] { DisableControl(window->findControl(identifier("push", 3))); }},
        {"no such button", identifier("push", 99), [] {}},
        {"not a button", identifier("stxt", 2), [] {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test.arrange();
        auto delivery = headless.press(*window, test.control);
        ASSERT_TRUE(carriedOut(delivery));
        EXPECT_TRUE(delivery.refused());
    }
    EXPECT_TRUE(received.commands.empty());
    // A command that no menu item has is still carried out as an action; there is just no item to
    // choose.
    EXPECT_TRUE(carriedOut(headless.chooseMenuItem(fourCharCode("none"))));
}

TEST_F(Events, ClosingTheWindowHidesItAndSendsWindowClosedOnce) {
    WindowRef window = openMainWindow();
    ShowWindow(window);
    Received received;
    install(window, received);
    auto& headless = Headless::shared();
    auto closed = headless.close(*window);
    ASSERT_TRUE(carriedOut(closed));
    EXPECT_EQ(closed.status(), noErr);
    EXPECT_EQ(received.windowClosed, 1);
    EXPECT_FALSE(window->visible());
    // The window is already hidden, so the second close is refused and the count stays at 1.
    auto again = headless.close(*window);
    ASSERT_TRUE(carriedOut(again));
    EXPECT_TRUE(again.refused());
    EXPECT_EQ(received.windowClosed, 1);
    EXPECT_TRUE(received.commands.empty());
}

TEST_F(Events, ReadingTheCommandOfAnEventWithoutOneFails) {
    WindowRef window = openMainWindow();
    Received received;
    install(window, received);
    auto delivery = Headless::shared().sendWithoutCommand(*window);
    ASSERT_TRUE(carriedOut(delivery));
    // The status comes from the failed read inside onCommand, as received.answer is still noErr.
    EXPECT_EQ(delivery.status(), eventNotHandledErr);
    EXPECT_EQ(received.unreadable, 1);

    auto event = platform::toolbox::Event::commandWithoutParameter();
    HICommand command{};
    EXPECT_EQ(GetEventParameter(&event, kEventParamDirectObject, typeHICommand, nullptr,
                                sizeof command, nullptr, &command),
              eventParameterNotFoundErr);
    auto full = platform::toolbox::Event::command(HICommand{0, fourCharCode("flsh"), {0, 0}});
    // The event does hold a command and the buffer is large enough, so only the requested type can
    // be the cause of the failure.
    EXPECT_EQ(GetEventParameter(&full, kEventParamDirectObject, fourCharCode("long"), nullptr,
                                sizeof command, nullptr, &command),
              eventParameterTypeErr);
    // 13 is one byte short of the 14-byte record; a partial copy is not made.
    EXPECT_EQ(GetEventParameter(&full, kEventParamDirectObject, typeHICommand, nullptr, 13, nullptr,
                                &command),
              eventParameterSizeErr);
    EXPECT_EQ(GetEventParameter(nullptr, kEventParamDirectObject, typeHICommand, nullptr,
                                sizeof command, nullptr, &command),
              paramErr);
}

TEST_F(Events, NewestHandlerIsAskedFirstAndOlderOnesOnlyWhenItPasses) {
    WindowRef window = openMainWindow();
    ShowWindow(window);
    Received older, newer;
    // The order of these two calls decides the order of asking: the handler installed last is
    // asked first.
    install(window, older);
    install(window, newer);
    newer.answer = eventNotHandledErr;
    ASSERT_TRUE(carriedOut(Headless::shared().press(*window, identifier("push", 3))));
    EXPECT_EQ(newer.commands.size(), 1u);
    EXPECT_EQ(older.commands.size(), 1u);
    // The newer handler now takes the event, so the second press raises its count to 2 while the
    // older one stays at 1.
    newer.answer = noErr;
    ASSERT_TRUE(carriedOut(Headless::shared().press(*window, identifier("push", 3))));
    EXPECT_EQ(newer.commands.size(), 2u);
    EXPECT_EQ(older.commands.size(), 1u);
}

TEST_F(Events, AHandlerQuitsTheEventLoopThatAnotherThreadFedWithAPress) {
    WindowRef window = openMainWindow();
    ShowWindow(window);
    Received received;
    received.quit = true;
    install(window, received);
    // Started before the loop because running the loop blocks this thread. The press waits until
    // the loop is running, so that the handler's quit reaches a loop that can be quit.
    std::thread person([window] {
        if (eventLoopRuns())
            Headless::shared().press(*window, identifier("push", 10));
    });
    // A check that does not leave the test, so that the join below is reached: destroying a thread
    // that can still be joined ends the process.
    EXPECT_TRUE(runEventLoopUntilQuit("the handler of the pressed button to quit"));
    person.join();
    ASSERT_EQ(received.commands.size(), 1u);
    EXPECT_EQ(received.commands[0].commandID, fourCharCode("exit"));
    EXPECT_FALSE(Headless::shared().eventLoopRunning());
}

namespace {

struct Firings {
    std::vector<RunLoop::Clock::time_point> times;
    EventLoopTimerRef timer = nullptr;
    // Compared after a firing has been added, when the count is at least 1, so the default of 0
    // means the timer does not quit the loop.
    std::size_t quitAfter = 0;
};

void onTimer(EventLoopTimerRef timer, void* userData) {
    auto* firings = static_cast<Firings*>(userData);
    // Relies on the test having the install call write the timer into this same record before the
    // loop runs.
    EXPECT_EQ(timer, firings->timer);
    firings->times.push_back(RunLoop::Clock::now());
    if (firings->times.size() == firings->quitAfter)
        QuitApplicationEventLoop();
}

void quitOnTimer(EventLoopTimerRef, void*) {
    QuitApplicationEventLoop();
}

// Runs the event loop until a one-shot timer due in `seconds` has fired: every timer due before
// it has fired by then.
void expectAfterATimerDueIn(double seconds) {
    EventLoopTimerRef later = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), seconds, 0, quitOnTimer, nullptr, &later),
              noErr);
    // The delay must stay below kEventuallyLimit, or the backstop would quit the loop first and
    // fail the test.
    EXPECT_TRUE(runEventLoopUntilQuit("a later timer to fire"));
    RemoveEventLoopTimer(later);
}

} // namespace

TEST_F(Events, TimerFiresAfterItsFirstDelayThenAtItsIntervalUntilRemoved) {
    Firings firings;
    firings.quitAfter = 3;
    const auto start = RunLoop::Clock::now();
    // Firings are due 100, 130 and 160 ms after the start, and the third one quits the loop.
    ASSERT_EQ(
        InstallEventLoopTimer(GetMainEventLoop(), 0.1, 0.03, onTimer, &firings, &firings.timer),
        noErr);
    EXPECT_TRUE(runEventLoopUntilQuit("the timer's third firing to quit"));
    ASSERT_EQ(firings.times.size(), 3u);
    // Firing k is due at the first delay plus k intervals, never before.
    for (std::size_t k = 0; k < firings.times.size(); ++k)
        EXPECT_GE(firings.times[k] - start, 100ms + static_cast<int>(k) * 30ms) << k;
    EXPECT_EQ(RemoveEventLoopTimer(firings.timer), noErr);
    EXPECT_EQ(RemoveEventLoopTimer(firings.timer), paramErr);
    // Timers fire in the order they are due: by a timer due after three more intervals, the
    // removed one would have fired again.
    expectAfterATimerDueIn(0.1);
    EXPECT_EQ(firings.times.size(), 3u);
}

TEST_F(Events, TimerWithoutIntervalFiresOnceAndStaysValidUntilRemoved) {
    Firings once;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0.01, 0, onTimer, &once, &once.timer),
              noErr);
    // A timer that wrongly repeated after its 10 ms delay would have fired again well within these
    // 60 ms.
    expectAfterATimerDueIn(0.06);
    EXPECT_EQ(once.times.size(), 1u);
    // Succeeds although the timer has already fired: firing does not end a timer, only removal
    // does.
    EXPECT_EQ(RemoveEventLoopTimer(once.timer), noErr);

    EventLoopTimerRef timer = nullptr;
    // A negative delay, one too long for the clock and one that is no number at all. NaN compares
    // false with everything, so a plain test for values below zero would let it through.
    for (const double bad : {-1.0, 1e300, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(InstallEventLoopTimer(GetMainEventLoop(), bad, 0, onTimer, &once, &timer),
                  paramErr);
    EXPECT_EQ(InstallEventLoopTimer(nullptr, 1, 0, onTimer, &once, &timer), paramErr);
    EXPECT_EQ(RemoveEventLoopTimer(nullptr), paramErr);
}

TEST_F(Events, WorkPostedFromAnotherThreadRunsInTheApplicationEventLoop) {
    std::thread::id ranOn;
    std::thread poster([&] {
        if (!eventLoopRuns())
            return;
        // The work runs on the loop's thread, which is the one that writes ranOn. If the loop
        // never ran, ranOn keeps its default value, which matches no running thread.
        RunLoop::main().post([&] {
            ranOn = std::this_thread::get_id();
            QuitApplicationEventLoop();
        });
    });
    EXPECT_TRUE(runEventLoopUntilQuit("the posted work to quit"));
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}
