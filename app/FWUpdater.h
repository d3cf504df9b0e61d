#pragma once

#include "app/FWStatusLine.h"
#include "app/FWUpdateEnd.h"
#include "app/FWUpdateHistory.h"
#include "app/FWUpdateRecord.h"
#include "app/FWUpdateStage.h"
#include "device/QvVersion.h"
#include "device/QvapiDiscovery.h"
#include "driver/DriverReach.h"
#include "driver/QV_DeviceDescriptor.h"
#include "foundation/KWString.h"
#include "platform/toolbox/EventLoop.h"
#include "platform/toolbox/EventTarget.h"
#include "ui/CButton.h"
#include "ui/CComboBox.h"
#include "ui/CProgressCtrl.h"
#include "ui/CStatic.h"
#include "ui/CWindow.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FWUpdateObserver;
class FWWorkerThread;
class USBDevice;

// The updater application: its window with the seven controls, the firmware image, the worker
// thread that runs the update procedure, and at most one adopted device.
//
// Threads. The main thread runs construction, `run`, every event handler, the redraw timer and
// the device events of discovery; the worker thread runs `OnButtonFlash`. Everything read from or
// loaded for the device (the device object itself, deviceDescriptor, deviceVersion, the image,
// the stage) is changed under `deviceLock`: the worker holds it for each device step, the main
// thread for adopting and for giving up a device, so that a device is never released while the
// worker's request to it is in flight. Reference counting stays on the main thread.
//
// The update's stage (FWUpdateStage) is one value, changed only by enterStage; the flags
// `idle` and `replugPending` are read off it.
class FWUpdater : public CWindow {
public:
    // The window's object id in the interface description.
    static constexpr const char* kWindowName = "MainWindow";

    FWUpdater();
    ~FWUpdater() override;
    FWUpdater(const FWUpdater&) = delete;
    FWUpdater& operator=(const FWUpdater&) = delete;

    // Lifecycle.
    // Before `run`: `observer` (null for none) is told what the updater does; see
    // FWUpdateObserver. It must outlive `run`.
    void setObserver(FWUpdateObserver* newObserver) { observer = newObserver; }
    // Before `run`: nobody is at the desk (the command line's --no-wait). A device that does not
    // leave after the re-plug request is then waited for kUnattendedDropOff at the most.
    void setUnattended() { unattended = true; }
    // Before `run`: every change of the update's stage on standard error, with its time, as
    // RK_UPDATER_DEBUG=1 asks.
    void logStages() { debugStages = true; }
    void run();
    bool OnInitDialog();
    static void windowRedrawTimerProc(EventLoopTimerRef timer, void* userData);
    // Main thread: tells what the driver's reach means for the person (DriverNotice) when it
    // has changed since last told.
    void showDriverReach();
    static OSStatus mainWindowClosedHandler(EventHandlerCallRef call, EventRef event,
                                            void* userData);

    // Firmware image. `header` is null or the start of a whole image file (header and body).
    bool loadRom(const char* header);
    // The window never shows a list of firmware images: the one image is built in, so these two
    // steps of start-up, attach and detach have nothing to do.
    void populateFirmwareList();
    void OnSelchangeComboFirmware();
    bool downloadFirmware(char* buffer);

    // Device attach, detach and identification (main thread, except that the update procedure
    // identifies the re-plugged device on the worker thread).
    static void qvapiCallback(void* context, USBDevice* device, QVAPI_CBEvent event);
    void onDeviceAttached(USBDevice* newDevice);
    void onDeviceDetached(USBDevice* departing);
    void loadFirmwareVersionFromDevice();

    // The update procedure (worker thread).
    void OnButtonFlash();
    // Writes, reads back, verifies and commits the image: nothing when all of it succeeded, else
    // how the update ended. `flag` has no effect (the procedure passes false).
    std::optional<FWUpdateEnd> flashFirmware(bool flag);
    // Reads every block again and compares it with the image: nothing when all match, else the
    // first difference or failed read. `flag` has no effect.
    std::optional<FWUpdateEnd> verifyFirmware(bool flag);
    // The verification pass alone, on the held device; no command starts it.
    bool OnButtonVerify();

    // Commands and modal messages.
    static OSStatus mainWindowControlEventHandler(EventHandlerCallRef call, EventRef event,
                                                  void* userData);
    SInt16 onEventHandler(EventHandlerCallRef call, EventRef event);
    // Shows `text` in the status line, for kMessageReadable at the least, and blocks the calling
    // thread until OK is pressed (`untilDetached` false) or the device shown has gone (true); a
    // quit, or nobody at the desk, ends either wait. Then the status line shows what holds.
    // `flag` has no effect (every caller passes true).
    void callDoModalMessage(const char* text, bool flag, bool untilDetached);

    // The PNG resource `name` into image view `id`, behind the controls.
    void setPictImage(long id, const char* name, float alpha);

    [[nodiscard]] FWUpdateStage getStage() const { return stage; }
    [[nodiscard]] bool isIdle() const { return stage == FWUpdateStage::idle; }
    // The process's exit status once `run` has returned: 1 when the updater could not do its job
    // from the start (its firmware image is missing or unusable), else 0.
    [[nodiscard]] int exitStatus() const { return imageUnusable ? 1 : 0; }
    [[nodiscard]] const FWWorkerThread* getWorker() const { return worker.get(); }

    // How long a message stays on screen at the least.
    static constexpr std::chrono::milliseconds kMessageReadable{2000};
    // How long a device that stays after the re-plug request is waited for when nobody can
    // unplug it: after a quit, and with nobody at the desk.
    static constexpr std::chrono::milliseconds kClosedDropOff{2000};
    static constexpr std::chrono::milliseconds kUnattendedDropOff{10000};

private:
    friend class FWWorkerThread;

    // What tells the procedure's device from another: the serial number and the port that it
    // keeps across its re-plug.
    struct Identity {
        std::string serial;
        std::uint32_t port = 0;
        [[nodiscard]] bool sameDevice(const Identity& other) const;
    };
    enum class StepResult { done, deviceGone, cancelled };

    bool createWindow();
    void installHandler(EventHandlerUPP handler, EventTypeSpec type);
    void stopWorker();
    void releaseDeviceToSystem();
    bool takeUpdaterFlag();
    void startDiscovery();
    void requestQuit();
    void acceptUpdate();

    // The update's stage: enterStage under deviceLock, the one place it changes;
    // reportStages, with no lock held, tells the observer (and RK_UPDATER_DEBUG) what changed.
    void enterStage(FWUpdateStage next);
    void changeStage(FWUpdateStage next);
    void reportStages();

    void adopt(USBDevice& newDevice);
    void adoptPassedOver();
    void detachHeld(USBDevice* departing);
    void giveUpIdentifiedDevice();
    [[nodiscard]] static Identity identityOf(const USBDevice& held);
    [[nodiscard]] bool returnedDevice(USBDevice& newDevice) const;
    bool readFirmwareVersion(USBDevice& held, QvVersion& version);

    void bindProcedureToHeldDevice();
    template <typename Step>
    StepResult withProcedureDevice(Step step);
    bool imageReady();
    bool lettersMatch();
    QvVersion imageVersionCopy();
    void copyImageBlock(std::size_t block, std::array<char, 128>& out) const;
    void showProgress(int position);
    std::optional<FWUpdateEnd> prepare();
    std::optional<FWUpdateEnd> writeBlocks();
    std::optional<FWUpdateEnd> commit();
    FWUpdateEnd confirmUpdate(const QvVersion& image);
    void requestReplug();
    bool waitForDropOff();
    void waitForDeviceReturn();
    bool heldIsProcedureDevice();
    std::optional<KWString> identifyReturnedDevice();
    [[nodiscard]] KWString outcomeMessage(const FWUpdateEnd& end) const;
    void showOutcome(const FWUpdateEnd& end);
    void showFailureDescription(const std::string& description);
    void endProcedure();
    // The update history's record of the attempt (worker): begun with the procedure, each phase
    // timed as its stage is entered, finished, appended and reported once the outcome is known.
    void startRecord();
    void endPhase();
    void finishRecord(const FWUpdateEnd& end, const KWString& message);
    // The adoption of the held device (under deviceLock); nothing when none is held.
    std::optional<std::uint64_t> heldAdoption();
    // True while the device of that adoption is still the one held.
    bool stillHeld(std::optional<std::uint64_t> adoption);
    // The same, under deviceLock.
    [[nodiscard]] bool holdsAdoption(std::uint64_t adoption) const;

    std::atomic<FWUpdateStage> stage{FWUpdateStage::idle};
    std::unique_ptr<FWWorkerThread> worker;
    std::atomic<USBDevice*> device{nullptr};
    CButton button6;
    CComboBox firmwareCombo;
    CButton flashButton;
    CButton okButton;
    CButton button10;
    CProgressCtrl progressBar;
    CStatic statusText;
    FWUpdateObserver* observer = nullptr;
    FWStatusLine status;
    QV_DeviceDescriptor deviceDescriptor;
    std::unique_ptr<unsigned char[]> imageBuffer;
    std::int32_t imageLength = 0;
    QvVersion imageVersion;
    QvVersion deviceVersion;
    bool ready = false;
    // The driver's reach last told (main thread).
    driver::DriverReach shownReach;
    // The image file as it was read and checked at start: every identification loads the image
    // from this copy, so that what is written, verified, compared and shown in the title is one
    // image, whatever happens to the file meanwhile.
    std::vector<char> imageFile;

    std::mutex deviceLock;
    // Counts adoptions (main thread, under deviceLock): tells the device the procedure works on
    // from a device adopted later at the same address.
    std::uint64_t adoptions = 0;
    // Under deviceLock: the adoption the procedure's device steps are made on, and that device's
    // identity, which the returned device must have.
    std::uint64_t procedureAdoption = 0;
    Identity procedureDevice;
    // Main thread: devices that attached while the procedure waited for the one it re-plugged,
    // in that order; each still present (in discovery's table) until its detach.
    std::vector<USBDevice*> passedOver;
    // Under deviceLock: stages entered and not yet reported.
    std::vector<FWUpdateStage> unreportedStages;
    // Serialises the reports, so that they reach the observer in the order of the changes.
    std::mutex reportLock;
    // The person asked to quit (closed the window, or a quit signal came): set under deviceLock.
    // Before the commit the procedure then ends cancelled; after it, without waiting for anyone.
    std::atomic<bool> quitRequested{false};
    // Set before `run`: nobody at the desk.
    bool unattended = false;
    // RK_UPDATER_DEBUG=1: every change of stage on standard error, with its time.
    bool debugStages;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Every attempt of the procedure is recorded there.
    const FWUpdateHistory history{FWUpdateHistory::defaultFile()};
    // Worker only: the device answered the procedure's commit request.
    bool commitAnswered = false;
    // Worker only: the attempt under way, and its phase and when that began.
    FWUpdateRecord procedureRecord;
    std::optional<FWUpdatePhase> procedurePhase;
    std::chrono::steady_clock::time_point phaseBegan;
    // Main thread: the firmware image was missing or unusable, so the updater never ran.
    bool imageUnusable = false;
    // Expires with the object; work the worker posts to the main thread checks it first.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Suspends the calling thread, on the time scale (platform/TimeScale.h); a negative time counts
// as 0.
void Sleep(int milliseconds);
// Non-zero: sets the updater-active flag; zero: clears it.
void _fwUpdateSetRegVal(std::uint32_t value);
// Clears the updater-active flag; the process's exit handler.
void _fwUpdateClearSM();
// The kernel driver's major version: the number before the first point of the string
// "QVModuleVersionString" in the property list (XML or binary) at `path`; 0 when the file cannot
// be read, has no such string or the string does not begin with a number.
[[nodiscard]] int getMajorVersionFromPList(const char* path);
// The driver's service class name: "KWKernelDeviceHalvenRK7700Tiger" on a kernel release that
// begins with '8' with a driver whose major version is not 1, else "KWKernelDeviceHalvenRK7700".
[[nodiscard]] std::string driverClassName(char kernelReleaseStart, int driverMajorVersion);
// The service class of the driver that this system runs: driverClassName for this kernel and the
// installed driver's property list.
[[nodiscard]] std::string installedDriverClassName();
