#pragma once

#include "platform/corefoundation/Image.h"
#include "platform/toolbox/ToolboxTypes.h"

#include <memory>
#include <string>

namespace platform::toolbox {

struct ControlDescription;

enum class ControlKind { pushButton, staticText, progressBar, popupButton, imageView };

// Everything about a control that toolbox calls change. Fields that a kind does not use keep
// their initial values.
struct ControlState {
    std::string text; // a button's title, a static text's text
    bool visible = false;
    bool enabled = true;
    SInt16 minimum = 0;
    SInt16 maximum = 100;
    SInt16 value = 0;
    std::shared_ptr<const Image> image; // image views: the picture shown, null for none
    bool opaque = true;
    double alpha = 1.0;
    bool atBack = false; // drawn behind all its sibling views

    // How full a progress bar is, 0 to 1: the value pinned to the range (the model keeps the
    // values as they were set).
    [[nodiscard]] double fraction() const;
};

// One control or view of a window's model. Its identity (window, identifier, kind, command) is
// fixed when the window is built; its state is kept under the window's lock, so any thread may
// read and change it, and a read right after a write sees it. Each change is reported to the
// front end after the lock has been released (see Window and FrontEnd).
class Control {
public:
    Control(Window& window, const ControlDescription& description);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    [[nodiscard]] Window& window() const { return window_; }
    [[nodiscard]] ControlID identifier() const { return identifier_; }
    // The object id in the interface description, e.g. "push:3".
    [[nodiscard]] const std::string& builderId() const { return builderId_; }
    [[nodiscard]] ControlKind kind() const { return kind_; }
    // The command that pressing the control sends; 0 for none.
    [[nodiscard]] OSType command() const { return command_; }
    // The letter underlined in the label (the key that presses it); 0 for none.
    [[nodiscard]] char mnemonic() const { return mnemonic_; }
    [[nodiscard]] const std::string& accessibleName() const { return accessibleName_; }
    [[nodiscard]] const std::string& tooltip() const { return tooltip_; }

    [[nodiscard]] ControlState state() const;

    void setText(std::string text);
    void setVisible(bool visible);
    void setEnabled(bool enabled);
    void setMinimum(SInt16 minimum);
    void setMaximum(SInt16 maximum);
    void setValue(SInt16 value);
    void setImage(std::shared_ptr<const Image> image);
    void setOpaque(bool opaque);
    void setAlpha(double alpha);
    void setAtBack(bool atBack);

private:
    friend class Window;

    Window& window_;
    ControlID identifier_;
    std::string builderId_;
    ControlKind kind_;
    OSType command_;
    char mnemonic_;
    std::string accessibleName_;
    std::string tooltip_;
    ControlState state_; // guarded by the window's lock
};

} // namespace platform::toolbox

class CGImage;
using CGImageRef = CGImage*;

// The toolbox's control calls. Each accepts a null control and then does nothing (the calls
// with a result return paramErr). Any thread.

// Finds the control or view of `window` whose identifier matches: noErr and the control in
// `*outControl`, errUnknownControl (and null) when the window has none, paramErr for a null
// argument.
OSStatus GetControlByID(WindowRef window, const ControlID* identifier, ControlRef* outControl);

// Replaces the whole text of a static text or a button with `size` bytes at `data`, kept in
// full (tag kControlStaticTextTextTag, part kControlEntireControl). errDataNotSupported for
// another tag or kind, paramErr for another part, a negative size or null data with a size.
OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size,
                        const void* data);
// Copies up to `bufferSize` bytes of the control's text to `buffer`, without a terminator; the
// text's full length goes to `*outActualSize` when that is not null. Same errors as above.
OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize,
                        void* buffer, Size* outActualSize);

void ShowControl(ControlRef control);
void HideControl(ControlRef control);
// A disabled control refuses input: a disabled button sends no command.
OSStatus EnableControl(ControlRef control);
OSStatus DisableControl(ControlRef control);

// A progress bar's range and position, kept as given; front ends pin the position to the range.
void SetControlMinimum(ControlRef control, SInt16 minimum);
void SetControlMaximum(ControlRef control, SInt16 maximum);
void SetControlValue(ControlRef control, SInt16 value);

// Image views (views of kind imageView; paramErr for any other, and for an alpha outside 0 to
// 1). The view keeps its own reference to the image; a null image empties the view.
OSStatus HIImageViewSetImage(HIViewRef view, CGImageRef image);
OSStatus HIImageViewSetOpaque(HIViewRef view, Boolean opaque);
OSStatus HIImageViewSetAlpha(HIViewRef view, double alpha);
// Moves the view behind (kHIViewZOrderBelow) or in front of (kHIViewZOrderAbove) all its
// siblings. Only a null `other` is offered: paramErr for a reference view.
OSStatus HIViewSetZOrder(HIViewRef view, HIViewZOrderOp op, HIViewRef other);
// Shows or hides any view, as ShowControl and HideControl do.
OSStatus HIViewSetVisible(HIViewRef view, Boolean visible);
