#pragma once

#include "app/FWStatusLine.h"
#include "app/FWUpdateHistory.h"
#include "app/FWUpdateRecord.h"
#include "device/QvVersion.h"
#include "device/QvapiDiscovery.h"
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

class FWUpdateObserver;
class FWWorkerThread;
class USBDevice;

// The updater application: its window with the seven controls, the firmware image, the worker
// thread that runs the update procedure, and at most one adopted device.
//
// Threads. The main thread runs construction, `run`, every event handler, the redraw timer and
// the device events of discovery; the worker thread runs `OnButtonFlash`. `idle`, `device`,
// `replugPending` (and the worker's job and globOKPressed) are atomic. Everything read from or
// loaded for the device (the device object itself, deviceDescriptor, deviceVersion, the image,
// resourceGeneral) is used under `deviceLock`: the worker holds it for each device step, the main
// thread for adopting and for giving up a device, so that a device is never released while the
// worker's request to it is in flight. Reference counting stays on the main thread.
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
    void run();
    bool OnInitDialog();
    static void windowRedrawTimerProc(EventLoopTimerRef timer, void* userData);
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
    // Writes, reads back, verifies and commits the image; true when all of it succeeded. `flag`
    // has no effect (the procedure passes false).
    bool flashFirmware(bool flag);
    // Reads every block again and compares it with the image; true when all match. `flag` has
    // no effect.
    bool verifyFirmware(bool flag);
    // The verification pass alone, on the held device; no command starts it.
    bool OnButtonVerify();

    // Commands and modal messages.
    static OSStatus mainWindowControlEventHandler(EventHandlerCallRef call, EventRef event,
                                                  void* userData);
    SInt16 onEventHandler(EventHandlerCallRef call, EventRef event);
    // Shows `text` in the status line, for kMessageReadable at the least, and blocks the calling
    // thread until OK is pressed (`untilDetached` false) or the device shown has gone (true); a
    // closed window ends either wait. Then restores the status line. `flag` has no effect (every
    // caller passes true).
    void callDoModalMessage(const char* text, bool flag, bool untilDetached);

    // The PNG resource `name` into image view `id`, behind the controls.
    void setPictImage(long id, const char* name, float alpha);

    [[nodiscard]] bool isIdle() const { return idle; }
    // The process's exit status once `run` has returned: 1 when the updater could not do its job
    // from the start (its firmware image is missing or unusable), else 0.
    [[nodiscard]] int exitStatus() const { return imageUnusable ? 1 : 0; }
    [[nodiscard]] const FWWorkerThread* getWorker() const { return worker.get(); }

private:
    friend class FWWorkerThread;

    bool createWindow();
    void installHandler(EventHandlerUPP handler, EventTypeSpec type);
    void stopWorker();
    void releaseDeviceToSystem();
    bool takeUpdaterFlag();
    void startDiscovery();
    void giveUpUncommittedDevice();
    void finishPendingQuit();

    void adopt(USBDevice& newDevice);
    void detachHeld(USBDevice* departing);
    void giveUpIdentifiedDevice();

    void bindProcedureToHeldDevice();
    template <typename Step>
    bool withProcedureDevice(Step step);
    bool imageReady();
    bool lettersMatch();
    QvVersion imageVersionCopy();
    void copyImageBlock(std::size_t block, std::array<char, 128>& out) const;
    enum class FailedStep { write, readBack, verify };
    // `offset`: where in the image the step failed.
    void recordFailure(FailedStep step, unsigned offset);
    bool writeBlocks();
    bool commit(const KWString& savedStatus);
    void showFailureDescription();
    void confirmUpdate(const QvVersion& image);
    void requestReplug();
    bool waitForDropOff();
    void waitForDeviceReturn();
    KWString identifyReturnedDevice();
    void endProcedure();
    // The update history's record of the attempt (worker): begun with the procedure, each phase
    // timed as it begins, finished, appended and reported once the outcome is known.
    void startRecord();
    void beginPhase(FWUpdatePhase phase);
    void endPhase();
    void finishRecord(FWUpdateOutcome outcome, const char* description);
    // The adoption of the held device (under deviceLock); nothing when none is held.
    std::optional<std::uint64_t> heldAdoption();
    // True while the device of that adoption is still the one held.
    bool stillHeld(std::optional<std::uint64_t> adoption);
    // The same, under deviceLock.
    [[nodiscard]] bool holdsAdoption(std::uint64_t adoption) const;

    // How long a message stays on screen at the least.
    static constexpr std::chrono::milliseconds kMessageReadable{2000};

    std::atomic<bool> idle{true};
    std::unique_ptr<FWWorkerThread> worker;
    std::atomic<USBDevice*> device{nullptr};
    CButton button6;
    CComboBox firmwareCombo;
    CButton flashButton;
    CButton okButton;
    CButton button10;
    CProgressCtrl progressBar;
    CStatic statusText;
    FWStatusLine status{statusText};
    QV_DeviceDescriptor deviceDescriptor;
    std::atomic<bool> replugPending{false};
    std::unique_ptr<unsigned char[]> imageBuffer;
    std::int32_t imageLength = 0;
    QvVersion imageVersion;
    QvVersion deviceVersion;
    bool ready = false;

    std::mutex deviceLock;
    // Counts adoptions (main thread, under deviceLock): tells the device the procedure works on
    // from a device adopted later at the same address.
    std::uint64_t adoptions = 0;
    // Worker only: the adoption the procedure's device steps are made on.
    std::uint64_t procedureAdoption = 0;
    // Worker only: the first failure that flashFirmware or verifyFirmware recorded.
    KWString failureDescription;
    // The window was closed (or a quit signal came) while an update ran: the procedure ends
    // without waiting for a person, then the program quits.
    std::atomic<bool> quitRequested{false};
    // Set, under deviceLock, as the procedure sends its commit: from then on the device is the
    // procedure's to re-plug and confirm, and closing the window no longer takes it away.
    std::atomic<bool> commitSent{false};
    // Every attempt of the procedure is recorded there.
    const FWUpdateHistory history{FWUpdateHistory::defaultFile()};
    FWUpdateObserver* observer = nullptr;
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
