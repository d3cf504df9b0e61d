/*
 * Turns a named "ui" resource of the main bundle into a parsed interface description, then builds
 * the menu bar and windows from it. A reference has to be created first, and the menu bar or
 * windows are looked up in it by name. Each model object is offered to the front end before the
 * Desktop takes ownership, so one that is refused is destroyed and never appears there.
 */
#include "platform/toolbox/Nib.h"

#include "platform/corefoundation/CFBundle.h"
#include "platform/toolbox/Desktop.h"
#include "platform/toolbox/FrontEnd.h"

#include <fstream>
#include <sstream>

namespace platform::toolbox {

namespace {

// An interface description is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxNibBytes = std::uintmax_t{4} << 20;

} // namespace

Nib::Opened Nib::open(const std::string& name) {
    static const std::string type = "ui";
    const auto path = CFBundleGetMainBundle()->findResource(name, &type, nullptr);
    if (!path)
        return {nullptr, nibNotFoundErr, "no interface description \"" + name + ".ui\""};
    std::error_code error;
    // The size is checked before the text is read into memory; a file of exactly 4 MiB (4 << 20
    // bytes) still passes.
    const auto size = std::filesystem::file_size(*path, error);
    if (error || size > kMaxNibBytes)
        return {nullptr, nibMalformedErr, path->string() + ": unreadable or too large"};
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file)
        return {nullptr, nibMalformedErr, path->string() + ": cannot be read"};
    auto parsed = InterfaceDescription::parse(text.str());
    if (!parsed.description)
        return {nullptr, nibMalformedErr, path->string() + ": " + parsed.error};
    return {std::make_unique<Nib>(std::move(*parsed.description), *path), noErr, {}};
}

} // namespace platform::toolbox

using platform::toolbox::Desktop;
using platform::toolbox::frontEnd;

OSStatus CreateNibReference(CFStringRef name, IBNibRef* outNib) {
    if (!name || !outNib)
        return paramErr;
    auto opened = platform::toolbox::Nib::open(name->text());
    *outNib = opened.nib.release();
    return opened.status;
}

OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name) {
    if (!nib || !name)
        return paramErr;
    const auto* description = nib->description().findMenuBar(name->text());
    if (!description)
        return nibObjectNotFoundErr;
    // The menu bar copies its description and path, which is why the nib may be disposed of
    // afterwards.
    auto menuBar = std::make_unique<platform::toolbox::MenuBar>(*description, nib->path());
    if (!frontEnd().menuBarInstalled(*menuBar))
        return frontEndFailedErr;
    Desktop::shared().setMenuBar(std::move(menuBar));
    return noErr;
}

OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow) {
    if (!nib || !name || !outWindow)
        return paramErr;
    *outWindow = nullptr;
    const auto* description = nib->description().findWindow(name->text());
    if (!description)
        return nibObjectNotFoundErr;
    auto window = std::make_unique<platform::toolbox::Window>(*description, nib->path());
    if (!frontEnd().windowCreated(*window))
        return frontEndFailedErr;
    *outWindow = &Desktop::shared().addWindow(std::move(window));
    return noErr;
}

void DisposeNibReference(IBNibRef nib) {
    delete nib;
}
