#pragma once

#include "platform/toolbox/ToolboxTypes.h"

#include <cstdint>
#include <map>
#include <vector>

namespace platform::toolbox {

// One toolbox event: its class and kind and its typed parameters.
class Event {
public:
    Event(UInt32 eventClass, UInt32 eventKind) : eventClass_(eventClass), eventKind_(eventKind) {}

    // A command event ('cmds', 1) carrying `command` as its direct object.
    static Event command(const HICommand& command);
    // A command event with no parameter at all: reading its command fails.
    static Event commandWithoutParameter();
    // The window-closed event ('wind', 73).
    static Event windowClosed();

    [[nodiscard]] UInt32 eventClass() const { return eventClass_; }
    [[nodiscard]] UInt32 eventKind() const { return eventKind_; }

    void setParameter(EventParamName name, EventParamType type, const void* data, ByteCount size);
    // See GetEventParameter.
    OSStatus parameter(EventParamName name, EventParamType desiredType,
                       EventParamType* outActualType, ByteCount bufferSize,
                       ByteCount* outActualSize, void* outData) const;

private:
    struct Parameter {
        EventParamType type;
        std::vector<std::uint8_t> bytes;
    };

    UInt32 eventClass_;
    UInt32 eventKind_;
    std::map<EventParamName, Parameter> parameters_;
};

} // namespace platform::toolbox

// Reads parameter `name` of the event into `outData`. noErr when it is there, of
// `desiredType` (typeWildCard takes any type) and fits into `bufferSize` bytes;
// eventParameterNotFoundErr when the event has no such parameter, eventParameterTypeErr when it
// is of another type, eventParameterSizeErr when the buffer is too small, paramErr for a null
// event. `outActualType` and `outActualSize` may be null; a null `outData` only asks for them.
constexpr EventParamType typeWildCard = fourCharCode("****");
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize,
                           ByteCount* outActualSize, void* outData);
