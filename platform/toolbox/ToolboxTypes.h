#pragma once

#include <cstddef>
#include <cstdint>

// The toolbox's plain types, status codes and records, shared by every toolbox header. The
// toolbox functions themselves live in the global namespace under their toolbox names; the model
// behind them lives in platform::toolbox.

namespace platform::toolbox {
class Control;
class Event;
class EventLoop;
class EventLoopTimer;
class EventTarget;
class Nib;
class Window;
struct HandlerCall;
struct InstalledHandler;
} // namespace platform::toolbox

using SInt16 = std::int16_t;
using UInt16 = std::uint16_t;
using SInt32 = std::int32_t;
using UInt32 = std::uint32_t;
using UInt8 = std::uint8_t;
using Boolean = bool;
using Size = long;
using ByteCount = unsigned long;
using ItemCount = unsigned long;

using OSStatus = SInt32;
using OSType = UInt32;
using FourCharCode = UInt32;
using ResType = FourCharCode;

// A four-character code from its text: fourCharCode("cmds") is 'cmds'. Written as a function
// because multi-character literals are implementation-defined.
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

// Pascal strings: a length byte, then up to 255 characters.
using Str255 = unsigned char[256];
using ConstStr255Param = const unsigned char*;
using StringPtr = unsigned char*;

// Status codes.
constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;                    // null or out-of-range argument
constexpr OSStatus eventNotHandledErr = -9874;        // no handler took the event
constexpr OSStatus eventParameterNotFoundErr = -9870; // the event has no such parameter
constexpr OSStatus eventParameterTypeErr = -9871;     // the parameter is of another type
constexpr OSStatus eventParameterSizeErr = -9872;     // the buffer is smaller than the parameter
constexpr OSStatus errUnknownControl = -30584;        // no control with that identifier
constexpr OSStatus errDataNotSupported = -30580;      // the control has no data of that tag
constexpr OSStatus nibNotFoundErr = -10960;           // no interface description of that name
constexpr OSStatus nibMalformedErr = -10961;          // the interface description does not parse
constexpr OSStatus nibObjectNotFoundErr = -10962;     // no menu bar or window of that name
constexpr OSStatus frontEndFailedErr = -10963;        // the front end cannot show the object

// Handles. Each points at an object of the model; none is owned by the caller unless its
// creating call says so.
using WindowRef = platform::toolbox::Window*;
using ControlRef = platform::toolbox::Control*;
using HIViewRef = ControlRef;
using EventRef = platform::toolbox::Event*;
using EventTargetRef = platform::toolbox::EventTarget*;
using EventHandlerRef = platform::toolbox::InstalledHandler*;
using EventHandlerCallRef = platform::toolbox::HandlerCall*;
using EventLoopRef = platform::toolbox::EventLoop*;
using EventLoopTimerRef = platform::toolbox::EventLoopTimer*;
using IBNibRef = platform::toolbox::Nib*;
// A menu's handle is its 1-based position in the menu bar, so that it fits the 32-bit field of
// the HI command; 0 is no menu.
using MenuRef = UInt32;
using MenuItemIndex = UInt16;

// A control's identifier: a four-character signature and a number, handed over as one value.
struct ControlID {
    OSType signature;
    SInt32 id;
};

// The command record of a command event: 14 bytes, packed as the toolbox lays it out. Read its
// fields by value; a reference to one may be misaligned.
#pragma pack(push, 2)
struct HICommand {
    UInt32 attributes;
    UInt32 commandID;
    struct {
        MenuRef menuRef;
        MenuItemIndex menuItemIndex;
    } menu;
};
#pragma pack(pop)
static_assert(sizeof(HICommand) == 14, "the HI command is 14 bytes");

constexpr UInt32 kHICommandFromMenu = 1; // attribute bit: the command came from a menu item

// Event classes, kinds, parameter names and parameter types.
using EventParamName = OSType;
using EventParamType = OSType;

struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
};

constexpr UInt32 kEventClassCommand = fourCharCode("cmds");
constexpr UInt32 kEventCommandProcess = 1;
constexpr UInt32 kEventClassWindow = fourCharCode("wind");
constexpr UInt32 kEventWindowClosed = 73;
constexpr EventParamName kEventParamDirectObject = fourCharCode("----");
constexpr EventParamType typeHICommand = fourCharCode("hcmd");

// Control data.
using ControlPartCode = SInt16;
constexpr ControlPartCode kControlEntireControl = 0;
constexpr ResType kControlStaticTextTextTag = fourCharCode("text");

// View order relative to the view's siblings.
enum HIViewZOrderOp : UInt32 { kHIViewZOrderAbove = 1, kHIViewZOrderBelow = 2 };

// Event-loop timers: intervals in seconds.
using EventTimerInterval = double;
constexpr EventTimerInterval kEventDurationSecond = 1.0;
constexpr EventTimerInterval kEventDurationMillisecond = kEventDurationSecond / 1000;
