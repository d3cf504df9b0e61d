/*
 * Builds toolbox events and reads their parameters back. A command event carries its HICommand as
 * raw bytes under the direct-object name, while the other factories leave the event without
 * parameters. Bytes are copied in when a parameter is set and copied out when it is read, so an
 * event does not depend on the sender's record staying alive. The C entry point rejects a null
 * event and leaves the rest to the event itself.
 */
#include "platform/toolbox/Event.h"

#include <cstring>

namespace platform::toolbox {

Event Event::command(const HICommand& command) {
    Event event(kEventClassCommand, kEventCommandProcess);
    event.setParameter(kEventParamDirectObject, typeHICommand, &command, sizeof command);
    return event;
}

Event Event::commandWithoutParameter() {
    return Event(kEventClassCommand, kEventCommandProcess);
}

Event Event::windowClosed() {
    return Event(kEventClassWindow, kEventWindowClosed);
}

void Event::setParameter(EventParamName name, EventParamType type, const void* data,
                         ByteCount size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Setting a name again replaces its earlier type and bytes.
    parameters_[name] = Parameter{type, std::vector<std::uint8_t>(bytes, bytes + size)};
}

OSStatus Event::parameter(EventParamName name, EventParamType desiredType,
                          EventParamType* outActualType, ByteCount bufferSize,
                          ByteCount* outActualSize, void* outData) const {
    const auto found = parameters_.find(name);
    if (found == parameters_.end())
        return eventParameterNotFoundErr;
    const Parameter& parameter = found->second;
    if (desiredType != typeWildCard && desiredType != parameter.type)
        return eventParameterTypeErr;
    // Type and size are written before the buffer is checked, so a caller that gets
    // eventParameterSizeErr already knows how many bytes it needs.
    if (outActualType)
        *outActualType = parameter.type;
    if (outActualSize)
        *outActualSize = parameter.bytes.size();
    if (!outData)
        return noErr;
    if (bufferSize < parameter.bytes.size())
        return eventParameterSizeErr;
    std::memcpy(outData, parameter.bytes.data(), parameter.bytes.size());
    return noErr;
}

} // namespace platform::toolbox

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize,
                           ByteCount* outActualSize, void* outData) {
    if (!event)
        return paramErr;
    return event->parameter(name, desiredType, outActualType, bufferSize, outActualSize, outData);
}
