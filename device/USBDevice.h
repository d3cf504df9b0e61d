#pragma once

#include "device/QvVersion.h"
#include "driver/QVE_AudioSettings.h"
#include "driver/QV_DeviceConfiguration.h"
#include "driver/QV_DeviceDescriptor.h"
#include "driver/QV_DigitalStatus.h"
#include "driver/QV_Dispatch.h"
#include "driver/QV_LevelInfo.h"
#include "platform/iokit/IOTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class XqCPortBase;

// The bits of the request-type byte of a USB setup packet, passed to the driver as three fields.
enum EDirection : std::uint32_t { kDirectionHostToDevice = 0, kDirectionDeviceToHost = 0x80 };
enum EDRQ_Level : std::uint32_t { kLevelStandard = 0, kLevelVendor = 0x40 };
enum EDRQ_Recipient : std::uint32_t { kRecipientDevice = 0 };

// One device of the kernel driver: its service, its user-client connection and the single channel
// (`dispatch`) through which every operation reaches the driver.
//
// Discovery creates device objects and holds one reference to each; `retain` and `release` are
// plain counts used on discovery's thread only, and the last `release` deletes the object. The
// device operations may be called from any thread: each builds its own records, the connection
// handle is atomic, and `driverVersion`, which chooses the request layout, is read and written
// under a lock. Closing a device while another thread is in a call makes that call fail.
class USBDevice {
public:
    // Retains `service` (0 for none). The device starts closed with no references.
    explicit USBDevice(io_service_t service);
    // Closes the connection and releases the interest registration and the service.
    virtual ~USBDevice();
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    void retain();
    void release();

    // Opens the user client (type 2) and reads the driver's version and the informational items;
    // true when open afterwards. On an open device it returns true and reads nothing. The flag
    // has no effect.
    bool open(bool flag);
    void close();
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] io_service_t getDeviceInstance() const;

    // The device's identity, as the registry published its service: its USB serial number
    // (empty when the service has none) and its place on the bus, the "locationID" (0 when not
    // known). A device that leaves and comes back, as after `replugDevice`, returns as a new
    // object with the same two; while a device is present no other device has its serial number
    // or its location. Set by discovery before the device is reported and never changed, so any
    // thread may read them.
    [[nodiscard]] const std::string& getSerialNumber() const;
    [[nodiscard]] std::uint32_t getLocationID() const;

    // Sends `record` through method 0 and receives the answer into it. False on a closed device
    // (nothing sent), on a driver error, and with `checkSize` on an answer other than 260 bytes.
    // The record holds what the driver wrote whenever the call was made.
    bool dispatch(QV_Dispatch& record, bool checkSize);

    // A Windows-style front end over `dispatch`: maps control codes 0, 1, 38, 39 and 41 to driver
    // commands and copies up to 256 bytes of the answer's payload to `outBuffer`. `handle` must
    // not be 0 (callers pass the connection); the input and `overlapped` are not used.
    bool DeviceIoControl(unsigned int handle, int code, void* inBuffer, std::uint32_t inSize,
                         void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned,
                         void* overlapped);

    // One USB control request of at most 128 data bytes (driver command 34), in the record layout
    // of the driver's version. For a device-to-host request the bytes received are copied back to
    // `buffer`, at most `length` of them; the rest of `buffer` keeps its content.
    bool request(EDirection direction, EDRQ_Level level, EDRQ_Recipient recipient,
                 unsigned char bRequest, unsigned short wValue, unsigned short wIndex, char* buffer,
                 unsigned short length);
    // Vendor request 0x52: the device leaves the bus and comes back as a new service.
    bool replugDevice();
    bool prepareFirmwareUpdate();
    // Each clears `version` first, so a failed read leaves it clear.
    bool getFirmwareVersion(QvVersion& version);
    bool getDriverVersion(QvVersion& version);
    bool getDeviceDescriptor(QV_DeviceDescriptor& descriptor);
    // Sends the bytes in records of command 36, 255 bytes at most each, in order; a failed
    // record ends the sending. Nothing to send counts as success.
    bool sendCPortBytes(std::uint32_t length, const unsigned char* bytes);
    // The same for callers that hold the device as a plain context pointer; false for null.
    static bool sendCPortBytesStatic(void* device, const unsigned char* bytes,
                                     std::uint32_t length);
    // Not supported by this driver interface: always false.
    bool writeXqData(XqCPortBase* port, std::uint32_t length);

    // The device's general-interest callback (discovery registers it with the device as
    // `refCon`); raises event 3 for the driver's notification message.
    static void ServiceInterestCallback(void* refCon, io_service_t service, natural_t messageType,
                                        void* messageArgument);
    void onServiceInterestCallback(natural_t messageType, void* messageArgument);

    // The driver's version, read by `open`; its `major` chooses the layout of requests. Write it
    // only through `getDriverVersion`.
    QvVersion driverVersion;
    // Informational items read at `open` (control codes 0, 1 and 39); the program never reads
    // them itself.
    char deviceText0[64]{};
    char deviceText1[64]{};
    bool deviceFlag = false;

private:
    friend void ServicePublished(io_service_t service);

    // Control codes of DeviceIoControl.
    static constexpr int kControlDeviceText0 = 0;
    static constexpr int kControlDeviceText1 = 1;
    static constexpr int kControlDeviceDescriptor = 38;
    static constexpr int kControlDeviceFlag = 39;
    static constexpr int kControlDriverVersion = 41;

    bool readDriverVersion(QvVersion& version);
    [[nodiscard]] std::int32_t requestLayoutMajor() const;

    io_object_t interestNotification = 0;
    const io_service_t service;
    std::string serialNumber_;
    std::uint32_t locationID_ = 0;
    // Written by `open` and `close` on one thread, read by calls on any.
    std::atomic<io_connect_t> connection{0};
    std::int32_t references = 0;
    mutable std::mutex versionMutex_;

    // ---- Audio settings (USBDeviceAudio.cpp) ----
public:
    // Each member sends one driver command and returns the driver's answer; when the driver
    // cannot be asked (a failed dispatch, or a closed device, which sends nothing) it returns its
    // failure value: -1 or an Unknown enumerator, 0, false, or for the routing its first integer
    // argument. Failure values look like answers that happen to carry the same value.
    std::int32_t getDigitalOutSelector();
    bool setDigitalOutSelector(std::int32_t selector);
    // Bits 3 and 4 of the control-logic register.
    bool getOrvCpldMixOutSel();
    bool getOrvCpldDigitalMon();
    // Read the register, then write it back with the one bit changed; false when the read
    // fails, nothing being written then.
    bool setOrvCpldMixOutSel(bool on);
    bool setOrvCpldDigitalMon(bool on);
    std::uint32_t getCountConfigurations();
    // The members that fill a caller's record leave it untouched on failure.
    bool getConfiguration(std::uint32_t index, QV_DeviceConfiguration& configuration);
    bool getCurrentConfiguration(QV_DeviceConfiguration& configuration);
    // `result` is the configuration now in force.
    bool setConfiguration(QV_DeviceConfiguration requested, QV_DeviceConfiguration& result);
    std::uint32_t getCountBufferSizes();
    std::uint32_t getBufferSize(std::uint32_t index);
    std::uint32_t getCurrentBufferSize();
    // The buffer size now in force.
    std::uint32_t setBufferSize(std::uint32_t size);
    bool canClockSource(QVE_ClockSource source);
    QVE_ClockSource getCurrentClockSource();
    // The clock source now in force, which may differ from the one asked for.
    QVE_ClockSource setClockSource(QVE_ClockSource source);
    bool getDigitalStatus(QV_DigitalStatus& status);
    QVE_USB1Mode getUSB1Mode();
    QVE_USB1Mode setUSB1Mode(QVE_USB1Mode mode);
    QVE_DigitalOutMode getDigitalOutMode();
    QVE_DigitalOutMode setDigitalOutMode(QVE_DigitalOutMode mode);
    // After a failed dispatch `levels` is all zero; on a closed device it is untouched.
    bool readLevelInfo(QV_LevelInfo& levels);
    bool resumeStreaming();
    // True when the driver reports that streaming was suspended.
    bool suspendStreaming();
    // The input routed to `channel`: of the outputs with `output`, else of the record channels.
    int getRouting(bool output, int channel);
    // The input now routed to `channel`.
    int setRouting(bool output, int channel, int input);
    unsigned short getWMRegister(unsigned short codec, unsigned short address);
    // The register value now in force.
    unsigned short setWMRegister(unsigned short codec, unsigned short address,
                                 unsigned short value);

private:
    bool setControlLogicBit(std::uint8_t bit, bool on);

    // Makes each register setter's read and write one step for this program's threads, so that
    // two setters cannot lose one another's change.
    std::mutex controlLogicMutex_;
};

// Closes a connection opened for a device; 0 is ignored.
void CloseHandle(unsigned int handle);
