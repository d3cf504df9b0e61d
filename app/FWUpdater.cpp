#include "app/FWUpdater.h"

#include "app/DriverNotice.h"
#include "app/FWControls.h"
#include "app/FWProgress.h"
#include "app/FWUpdateObserver.h"
#include "app/FWWorkerThread.h"
#include "app/FirmwareImage.h"
#include "device/USBDevice.h"
#include "os/OSSharedMemory.h"
#include "os/OSUserLock.h"
#include "platform/RunLoop.h"
#include "platform/TimeScale.h"
#include "platform/Translation.h"
#include "platform/corefoundation/CFHolder.h"
#include "platform/toolbox/Toolbox.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <plist/plist.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kDriverPListPath =
    "/System/Library/Extensions/HALVEN_RK7700.kext/Contents/Info.plist";
constexpr const char* kDriverVersionKey = "QVModuleVersionString";
constexpr std::string_view kDriverClassName = "KWKernelDeviceHalvenRK7700Tiger";
constexpr std::size_t kTigerSuffixLength = 5;

constexpr EventTimerInterval kRedrawFirstDelay = 1.0;
constexpr EventTimerInterval kRedrawInterval = 0.25;
constexpr int kWorkerStopPollMilliseconds = 20;
// A driver's property list is a few kilobytes; anything this large is not one.
constexpr std::streamsize kMaxPListBytes = 1 << 20;

struct NibDisposer {
    void operator()(IBNibRef nib) const { DisposeNibReference(nib); }
};

struct PListFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The decimal number at the start of `text` after white space, as "%d" scans it; 0 when there is
// none or it does not fit an int.
int leadingNumber(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+')
        ++text;
    int value = 0;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, value).ec != std::errc())
        return 0;
    return value;
}

// The whole file, or nothing when it cannot be read or is too large to be a property list.
std::optional<std::vector<char>> readSmallFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::vector<char> bytes;
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
        if (static_cast<std::streamsize>(bytes.size()) > kMaxPListBytes)
            return std::nullopt;
    }
    if (file.bad())
        return std::nullopt;
    return bytes;
}

bool debugRequested() {
    const char* given = std::getenv("RK_UPDATER_DEBUG");
    return given != nullptr && std::strcmp(given, "1") == 0;
}

} // namespace

FWUpdater::FWUpdater()
    : button6(this, fwcontrols::kButton6.id), firmwareCombo(this, fwcontrols::kFirmwareCombo.id),
      flashButton(this, fwcontrols::kFlashButton.id), okButton(this, fwcontrols::kOkButton.id),
      button10(this, fwcontrols::kButton10.id), progressBar(this, fwcontrols::kProgressBar.id),
      statusText(this, fwcontrols::kStatusText.id), status(statusText,
                                                           [this](std::string_view text) {
                                                               if (observer != nullptr)
                                                                   observer->statusShown(text);
                                                           }),
      debugStages(debugRequested()) {
    createWindow();
}

FWUpdater::~FWUpdater() = default;

bool FWUpdater::createWindow() {
    IBNibRef nibRef = nullptr;
    if (CreateNibReference(CFSTR("halven_nib"), &nibRef) != noErr)
        return false;
    std::unique_ptr<platform::toolbox::Nib, NibDisposer> nib(nibRef);
    if (SetMenuBarFromNib(nib.get(), CFSTR("MenuBar")) != noErr)
        return false;
    WindowRef created = nullptr;
    if (CreateWindowFromNib(nib.get(), CFStringMakeConstant(kWindowName), &created) != noErr)
        return false;
    window = created;
    nib.reset();
    setPictImage(1, "FWHALVENLogo", 1.0F);
    installHandler(mainWindowControlEventHandler, {kEventClassCommand, kEventCommandProcess});
    installHandler(mainWindowClosedHandler, {kEventClassWindow, kEventWindowClosed});
    ::ShowWindow(window);
    return true;
}

void FWUpdater::installHandler(EventHandlerUPP handler, EventTypeSpec type) {
    InstallEventHandler(GetWindowEventTarget(window), handler, 1, &type, this, nullptr);
}

void FWUpdater::run() {
    worker = std::make_unique<FWWorkerThread>(this);
    static std::once_flag exitHandler;
    std::call_once(exitHandler, [] { std::atexit(_fwUpdateClearSM); });
    worker->threadStart();
    if (!OnInitDialog()) {
        imageUnusable = true;
        // The worker object goes with this object and must not outlive its thread.
        stopWorker();
        return;
    }
    EventLoopTimerRef timer = nullptr;
    const bool timerInstalled =
        InstallEventLoopTimer(GetMainEventLoop(), kRedrawFirstDelay / platform::timeScale(),
                              kRedrawInterval / platform::timeScale(), windowRedrawTimerProc, this,
                              &timer) == noErr;
    RunApplicationEventLoop();
    if (timerInstalled)
        RemoveEventLoopTimer(timer);
    stopWorker();
    releaseDeviceToSystem();
    qvapiTerm();
}

void FWUpdater::stopWorker() {
    worker->threadStop();
    while (worker->IsRunning())
        Sleep(kWorkerStopPollMilliseconds);
    Sleep(kWorkerStopPollMilliseconds);
}

void FWUpdater::releaseDeviceToSystem() {
    std::lock_guard lock(deviceLock);
    USBDevice* held = device.exchange(nullptr);
    if (held == nullptr)
        return;
    // The flag goes before the device re-enumerates, so that the driver package sees it free.
    fwupdateUnRegister();
    held->replugDevice();
    held->close();
    held->release();
}

bool FWUpdater::OnInitDialog() {
    SetWindowText(tr("RK-7700 Firmware Updater"));
    firmwareCombo.ShowWindow(false);
    imageBuffer = std::make_unique<unsigned char[]>(kImageBodySize);
    char version[kImageVersionTextSize]{};
    bool imageRead = false;
    {
        std::lock_guard lock(deviceLock);
        imageRead = initFileversion(version);
    }
    if (!imageRead)
        return false;
    imageFile.assign(resourceGeneral, resourceGeneral + kImageFileSize);
    KWString title;
    GetWindowText(title);
    title += "   ";
    title += version;
    SetWindowText(title);
    device = nullptr;
    populateFirmwareList();
    {
        std::lock_guard lock(deviceLock);
        loadRom(nullptr);
    }
    status.showNoDevice();
    flashButton.EnableWindow(false);
    button6.EnableWindow(false);
    progressBar.SetRange(0, kProgressBlocks);
    progressBar.SetPos(0);
    if (!takeUpdaterFlag()) {
        // Two updaters would interleave their writes to the same device: this one never looks
        // for a device, and Quit ends it.
        status.beginMessage(tr("Another firmware updater is running."));
        if (observer != nullptr)
            observer->updaterStarted(true);
        return true;
    }
    ready = true;
    startDiscovery();
    if (observer != nullptr)
        observer->updaterStarted(false);
    return true;
}

// False when another updater of this user holds the user's lock, or another live updater holds
// the flag. A flag that cannot be taken for another reason does not stop the update: the user's
// lock still keeps a second updater of this user out, and other programs then cannot see this one.
bool FWUpdater::takeUpdaterFlag() {
    std::string trouble;
    const OSUserLock::Result userLock = fwupdateLockUser(trouble);
    if (userLock == OSUserLock::Result::heldElsewhere)
        return false;
    if (userLock == OSUserLock::Result::unusable)
        std::fprintf(stderr, tr("The lock of this user's updaters cannot be taken: %s.\n"),
                     trouble.c_str());
    if (fwupdateRegister())
        return true;
    if (fwUpdaterHolder() == FlagHolder::anotherProcess) {
        fwupdateUnlockUser();
        return false;
    }
    std::fprintf(stderr,
                 tr("The updater-active flag (System V shared memory key 0x%08X) cannot be set; "
                    "other programs will not see that an updater runs.\n"),
                 static_cast<unsigned>(fwUpdaterFlagKey()));
    return true;
}

void FWUpdater::startDiscovery() {
    const std::string className = installedDriverClassName();
    GUID identifier{};
    className.copy(identifier, sizeof identifier - 1);
    qvapiInit(qvapiCallback, this, identifier);
    showDriverReach();
}

void FWUpdater::showDriverReach() {
    const driver::DriverReach reach = qvapiDriverReach();
    if (reach == shownReach)
        return;
    shownReach = reach;
    const DriverNotice notice = DriverNotice::of(reach);
    status.setNoDeviceText(notice.noDevice.c_str());
    SetNotice(notice.hint.c_str());
}

void FWUpdater::windowRedrawTimerProc(EventLoopTimerRef, void* userData) {
    auto* updater = static_cast<FWUpdater*>(userData);
    if (updater == nullptr)
        return;
    if (updater->ready)
        updater->showDriverReach();
    if (updater->window != nullptr && !updater->isIdle())
        DrawControls(updater->window);
}

// Never blocks: the main thread must go on delivering the device's removal and return, which a
// procedure past its commit still waits for. The procedure then ends without waiting for a person
// (callDoModalMessage), and its end quits the program (endProcedure).
OSStatus FWUpdater::mainWindowClosedHandler(EventHandlerCallRef, EventRef, void* userData) {
    auto* updater = static_cast<FWUpdater*>(userData);
    if (updater != nullptr)
        updater->requestQuit();
    return noErr;
}

// Under the device lock, as the procedure's steps and its end read it: an update before its
// commit sees the request at its next step and ends cancelled; one that has just ended sees it as
// it goes idle and quits then.
void FWUpdater::requestQuit() {
    bool quitNow = false;
    {
        std::lock_guard lock(deviceLock);
        quitRequested = true;
        quitNow = stage == FWUpdateStage::idle;
    }
    if (quitNow)
        QuitApplicationEventLoop();
}

// Main thread, for 'flsh': the update is the worker's from now on, before it has begun it.
void FWUpdater::acceptUpdate() {
    if (!worker)
        return;
    {
        std::lock_guard lock(deviceLock);
        if (stage != FWUpdateStage::idle)
            return;
        enterStage(FWUpdateStage::accepted);
    }
    reportStages();
    if (worker->work(FWWorkerThread::kJobUpdate) != 0)
        return;
    changeStage(FWUpdateStage::idle);
}

void FWUpdater::enterStage(FWUpdateStage next) {
    stage = next;
    unreportedStages.push_back(next);
    if (const std::optional<FWUpdatePhase> phase = phaseOf(next); phase != procedurePhase) {
        endPhase();
        if (phase) {
            procedurePhase = phase;
            phaseBegan = std::chrono::steady_clock::now();
        }
    }
}

void FWUpdater::changeStage(FWUpdateStage next) {
    {
        std::lock_guard lock(deviceLock);
        enterStage(next);
    }
    reportStages();
}

void FWUpdater::reportStages() {
    std::lock_guard order(reportLock);
    std::vector<FWUpdateStage> entered;
    {
        std::lock_guard lock(deviceLock);
        entered.swap(unreportedStages);
    }
    for (const FWUpdateStage each : entered) {
        if (debugStages) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            std::fprintf(stderr, "rk7700-updater: %8lld ms  stage %.*s\n",
                         static_cast<long long>(since.count()),
                         static_cast<int>(stageName(each).size()), stageName(each).data());
        }
        if (observer != nullptr)
            observer->stageChanged(each);
    }
}

void FWUpdater::setPictImage(long id, const char* name, float alpha) {
    const ControlID identifier{fourCharCode("imag"), static_cast<SInt32>(id)};
    HIViewRef view = nullptr;
    GetControlByID(window, &identifier, &view);
    const CFHolder<CFStringRef> resourceName(
        CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII));
    CFHolder<CFURLRef> url(CFBundleCopyResourceURL(CFBundleGetMainBundle(), resourceName.get(),
                                                   CFSTR("png"), nullptr));
    if (!url)
        return;
    CFHolder<CGDataProviderRef> provider(CGDataProviderCreateWithURL(url.get()));
    url.reset();
    if (!provider)
        return;
    const CFHolder<CGImageRef> image(
        CGImageCreateWithPNGDataProvider(provider.get(), nullptr, true, kCGRenderingIntentDefault));
    provider.reset();
    if (!image)
        return;
    HIImageViewSetImage(view, image.get());
    HIImageViewSetOpaque(view, false);
    HIImageViewSetAlpha(view, alpha);
    HIViewSetZOrder(view, kHIViewZOrderBelow, nullptr);
    HIViewSetVisible(view, true);
}

void Sleep(int milliseconds) {
    // sleep_for resumes after a signal, so a signal that reaches this thread never shortens
    // one of the procedure's fixed delays.
    if (milliseconds > 0)
        std::this_thread::sleep_for(platform::scaled(std::chrono::milliseconds(milliseconds)));
}

void _fwUpdateSetRegVal(std::uint32_t value) {
    if (value != 0)
        (void)fwupdateRegister();
    else
        fwupdateUnRegister();
}

void _fwUpdateClearSM() {
    fwupdateUnRegister();
}

int getMajorVersionFromPList(const char* path) {
    if (path == nullptr)
        return 0;
    const std::optional<std::vector<char>> bytes = readSmallFile(path);
    if (!bytes || bytes->empty())
        return 0;
    plist_t parsed = nullptr;
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &parsed);
    const std::unique_ptr<void, PListFree> root(parsed);
    if (!root || plist_get_node_type(parsed) != PLIST_DICT)
        return 0;
    plist_t value = plist_dict_get_item(parsed, kDriverVersionKey);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING)
        return 0;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr)
        return 0;
    char buffer[256]{};
    std::memcpy(buffer, text, std::min<std::uint64_t>(length, sizeof buffer - 1));
    return leadingNumber(buffer);
}

std::string installedDriverClassName() {
    utsname system{};
    const char releaseStart = uname(&system) == 0 ? system.release[0] : '\0';
    return driverClassName(releaseStart, getMajorVersionFromPList(kDriverPListPath));
}

std::string driverClassName(char kernelReleaseStart, int driverMajorVersion) {
    std::string name(kDriverClassName);
    if ((kernelReleaseStart != '8' || driverMajorVersion == 1) && name.size() > kTigerSuffixLength)
        name.resize(name.size() - kTigerSuffixLength);
    return name;
}
