#include "app/FWUpdater.h"
#include "app/FWWorkerThread.h"
#include "platform/TimeScale.h"
#include "platform/toolbox/Event.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr UInt32 kCommandFlash = fourCharCode("flsh");
constexpr UInt32 kCommandExit = fourCharCode("exit");
constexpr UInt32 kCommandOK = fourCharCode("pbok");
constexpr UInt32 kCommandSettings = fourCharCode("swin");
constexpr int kPromptPollMilliseconds = 20;

} // namespace

OSStatus FWUpdater::mainWindowControlEventHandler(EventHandlerCallRef call, EventRef event,
                                                  void* userData) {
    auto* updater = static_cast<FWUpdater*>(userData);
    if (updater == nullptr)
        return eventNotHandledErr;
    return updater->onEventHandler(call, event);
}

SInt16 FWUpdater::onEventHandler(EventHandlerCallRef, EventRef event) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr) {
        std::puts("GetEventParameter error");
        std::fflush(stdout);
        return eventNotHandledErr;
    }
    switch (command.commandID) {
    case kCommandFlash:
        acceptUpdate();
        return noErr;
    case kCommandExit:
        if (isIdle())
            QuitApplicationEventLoop();
        return noErr;
    case kCommandOK:
        globOKPressed = true;
        return noErr;
    case kCommandSettings:
    default:
        return eventNotHandledErr;
    }
}

// The message stays at least kMessageReadable, also when nobody needs to act (the device is
// already gone, or the window was closed), so that every outcome can be read. Once the wait is
// over the line shows what holds then: never a text saved from before that may have become false.
void FWUpdater::callDoModalMessage(const char* text, bool, bool untilDetached) {
    status.beginMessage(text);
    const auto readableAt = std::chrono::steady_clock::now() + platform::scaled(kMessageReadable);
    const auto readable = [&] { return std::chrono::steady_clock::now() >= readableAt; };
    if (untilDetached) {
        // The device shown when the message began must go; one plugged in after it does not
        // prolong the wait. Closing the window ends it: nobody is there to unplug the device.
        const std::optional<std::uint64_t> shownDevice = heldAdoption();
        while (!readable() || (stillHeld(shownDevice) && !quitRequested))
            Sleep(kPromptPollMilliseconds);
    } else {
        globOKPressed = false;
        flashButton.ShowWindow(false);
        okButton.ShowWindow(true);
        // Nobody can answer a prompt in a closed window.
        while (!globOKPressed && !(quitRequested && readable()))
            Sleep(kPromptPollMilliseconds);
        flashButton.ShowWindow(true);
        okButton.ShowWindow(false);
    }
    // Not in the midst of an identification: the line shows the device it found, not its
    // absence before.
    std::lock_guard lock(deviceLock);
    status.endMessage();
}

std::optional<std::uint64_t> FWUpdater::heldAdoption() {
    std::lock_guard lock(deviceLock);
    if (device == nullptr)
        return std::nullopt;
    return adoptions;
}

bool FWUpdater::stillHeld(std::optional<std::uint64_t> adoption) {
    std::lock_guard lock(deviceLock);
    return adoption && holdsAdoption(*adoption);
}

bool FWUpdater::holdsAdoption(std::uint64_t adoption) const {
    return device != nullptr && adoptions == adoption;
}
