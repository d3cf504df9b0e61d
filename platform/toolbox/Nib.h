#pragma once

#include "platform/corefoundation/CFString.h"
#include "platform/toolbox/InterfaceDescription.h"

#include <filesystem>
#include <string>

namespace platform::toolbox {

// An opened interface description: the file "<name>.ui" of the main bundle's resources, read
// once when it is opened.
class Nib {
public:
    Nib(InterfaceDescription description, std::filesystem::path path)
        : description_(std::move(description)), path_(std::move(path)) {}

    struct Opened;
    // Finds and reads the description; on failure the status (nibNotFoundErr, nibMalformedErr)
    // and a message saying why.
    static Opened open(const std::string& name);

    [[nodiscard]] const InterfaceDescription& description() const { return description_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    InterfaceDescription description_;
    std::filesystem::path path_;
};

struct Nib::Opened {
    std::unique_ptr<Nib> nib;
    OSStatus status;
    std::string error;
};

} // namespace platform::toolbox

// Opens the interface description `name` (a resource of type "ui" of the main bundle). noErr
// and the reference in `*outNib`, which DisposeNibReference frees; nibNotFoundErr when there is
// no such resource, nibMalformedErr when it does not read (see InterfaceDescription::parse);
// paramErr for a null argument. Main thread.
OSStatus CreateNibReference(CFStringRef name, IBNibRef* outNib);
// Installs the menu bar `name` of the description as the application's menu bar and gives it
// to the front end. nibObjectNotFoundErr when the description has no such menu bar,
// frontEndFailedErr when the front end cannot show it, paramErr for a null argument. Main
// thread.
OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name);
// Builds the model of window `name`, hidden, and gives it to the front end. noErr and the
// window in `*outWindow`; nibObjectNotFoundErr when the description has no such window,
// frontEndFailedErr when the front end cannot build it, paramErr for a null argument. The window
// lives until the end of the process (the toolbox never disposes of it). Main thread.
OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow);
// Frees the reference; the menu bar and windows made from it stay. A null reference is ignored.
void DisposeNibReference(IBNibRef nib);
