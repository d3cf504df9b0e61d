#include "app/FWUpdater.h"
#include "app/FWWorkerThread.h"
#include "platform/toolbox/Event.h"

#include <cstdio>

namespace {

constexpr UInt32 kCommandFlash = fourCharCode("flsh");
constexpr UInt32 kCommandExit = fourCharCode("exit");
constexpr UInt32 kCommandOK = fourCharCode("pbok");
constexpr UInt32 kCommandSettings = fourCharCode("swin");
constexpr int kPromptPollMilliseconds = 20;
constexpr int kJobUpdate = 1;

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
        if (idle && worker)
            worker->work(kJobUpdate);
        return noErr;
    case kCommandExit:
        if (idle)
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

void FWUpdater::callDoModalMessage(const char* text, bool, bool untilDetached) {
    KWString saved;
    statusText.GetWindowText(saved);
    statusText.SetWindowText(text);
    if (untilDetached) {
        waitUntilNoDevice();
    } else {
        globOKPressed = false;
        flashButton.ShowWindow(false);
        okButton.ShowWindow(true);
        while (!globOKPressed)
            Sleep(kPromptPollMilliseconds);
        flashButton.ShowWindow(true);
        okButton.ShowWindow(false);
    }
    statusText.SetWindowText(saved);
}
