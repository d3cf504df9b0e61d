/*
 * Implements the control model and the C-style toolbox calls on top of it. A toolbox call checks
 * its arguments and then uses a Control setter, which hands Window::change an Aspect naming what
 * changes and a lambda that edits the ControlState. Reads take the same way back through
 * Window::controlState, so the state stays under the window's lock. Values are stored as given,
 * and only fraction pins them to the range.
 */
#include "platform/toolbox/Control.h"

#include "platform/corefoundation/CGImage.h"
#include "platform/toolbox/InterfaceDescription.h"
#include "platform/toolbox/Window.h"

#include <algorithm>
#include <cstring>

namespace platform::toolbox {

double ControlState::fraction() const {
    // An empty or reversed range counts as 0. This avoids a division by zero and keeps clamp
    // within its rule that the lower bound is not above the upper.
    if (maximum <= minimum)
        return 0.0;
    // With a range of -50 to 50, a value of 25 gives 75 / 100 = 0.75 and a value of 80 is pinned
    // to 50, giving 1.0.
    const int pinned = std::clamp<int>(value, minimum, maximum);
    return static_cast<double>(pinned - minimum) / (maximum - minimum);
}

Control::Control(Window& window, const ControlDescription& description)
    : window_(window), identifier_(description.identifier), builderId_(description.builderId),
      kind_(description.kind), command_(description.command), mnemonic_(description.mnemonic),
      accessibleName_(description.accessibleName), tooltip_(description.tooltip) {
    // Written directly, not through window_.change, as the control is still being built. The
    // fields not set here keep the initial values of ControlState, such as the range 0 to 100.
    state_.text = description.text;
    state_.visible = description.visible;
    state_.enabled = description.enabled;
}

// Returns a copy, so the caller can use it without the lock, but later changes do not show in it.
ControlState Control::state() const {
    return window_.controlState(*this);
}

// The lambda refers to the parameter and moves from it, so it must run once, before change
// returns; a second run would store a moved-from text. The same holds for setImage.
void Control::setText(std::string text) {
    window_.change(Aspect::text, this, [&](ControlState& s) { s.text = std::move(text); });
}
void Control::setVisible(bool visible) {
    window_.change(Aspect::visible, this, [&](ControlState& s) { s.visible = visible; });
}
void Control::setEnabled(bool enabled) {
    window_.change(Aspect::enabled, this, [&](ControlState& s) { s.enabled = enabled; });
}
void Control::setMinimum(SInt16 minimum) {
    window_.change(Aspect::minimum, this, [&](ControlState& s) { s.minimum = minimum; });
}
void Control::setMaximum(SInt16 maximum) {
    window_.change(Aspect::maximum, this, [&](ControlState& s) { s.maximum = maximum; });
}
void Control::setValue(SInt16 value) {
    window_.change(Aspect::value, this, [&](ControlState& s) { s.value = value; });
}
void Control::setImage(std::shared_ptr<const Image> image) {
    window_.change(Aspect::image, this, [&](ControlState& s) { s.image = std::move(image); });
}
void Control::setOpaque(bool opaque) {
    window_.change(Aspect::opaque, this, [&](ControlState& s) { s.opaque = opaque; });
}
void Control::setAlpha(double alpha) {
    window_.change(Aspect::alpha, this, [&](ControlState& s) { s.alpha = alpha; });
}
void Control::setAtBack(bool atBack) {
    window_.change(Aspect::order, this, [&](ControlState& s) { s.atBack = atBack; });
}

} // namespace platform::toolbox

using platform::toolbox::ControlKind;

namespace {

bool hasText(ControlRef control) {
    return control->kind() == ControlKind::staticText || control->kind() == ControlKind::pushButton;
}

// The checks SetControlData and GetControlData share.
OSStatus checkTextAccess(ControlRef control, ControlPartCode part, ResType tag) {
    // The null check must come first, because hasText dereferences the control. The part is judged
    // before the tag, so a call wrong in both gets paramErr.
    if (!control)
        return paramErr;
    if (part != kControlEntireControl)
        return paramErr;
    if (tag != kControlStaticTextTextTag || !hasText(control))
        return errDataNotSupported;
    return noErr;
}

// Covers null as well, so the image view calls need no check of their own.
bool isImageView(HIViewRef view) {
    return view && view->kind() == ControlKind::imageView;
}

} // namespace

OSStatus GetControlByID(WindowRef window, const ControlID* identifier, ControlRef* outControl) {
    // On paramErr the caller's variable is left untouched; once the search has run it holds the
    // result, null included.
    if (!window || !identifier || !outControl)
        return paramErr;
    *outControl = window->findControl(*identifier);
    return *outControl ? noErr : errUnknownControl;
}

OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size,
                        const void* data) {
    if (const OSStatus status = checkTextAccess(control, part, tag); status != noErr)
        return status;
    // Null data with size 0 is allowed and empties the text.
    if (size < 0 || (size > 0 && !data))
        return paramErr;
    const auto* bytes = static_cast<const char*>(data);
    // The size alone sets the length: no terminator is needed, and zero bytes inside the data are
    // kept.
    control->setText(std::string(bytes, bytes + size));
    return noErr;
}

OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize,
                        void* buffer, Size* outActualSize) {
    if (const OSStatus status = checkTextAccess(control, part, tag); status != noErr)
        return status;
    if (bufferSize < 0 || (bufferSize > 0 && !buffer))
        return paramErr;
    // One copy serves both the bytes and the length, so they agree even when another thread
    // changes the text meanwhile.
    const std::string text = control->state().text;
    // A text of 10 bytes and a buffer of 4 copies 4 and reports 10, so a caller can detect the
    // cut. A null buffer of size 0 just asks for the length. The cast relies on the check for
    // negative sizes above.
    const auto copied = std::min(text.size(), static_cast<std::size_t>(bufferSize));
    if (copied > 0)
        std::memcpy(buffer, text.data(), copied);
    if (outActualSize)
        *outActualSize = static_cast<Size>(text.size());
    return noErr;
}

void ShowControl(ControlRef control) {
    if (control)
        control->setVisible(true);
}

void HideControl(ControlRef control) {
    if (control)
        control->setVisible(false);
}

OSStatus EnableControl(ControlRef control) {
    if (!control)
        return paramErr;
    control->setEnabled(true);
    return noErr;
}

OSStatus DisableControl(ControlRef control) {
    if (!control)
        return paramErr;
    control->setEnabled(false);
    return noErr;
}

// Nothing is compared with the current value or maximum, so range and value can be set in any
// order. A value of 150 set while the maximum is 100 shows as full, then as 0.75 once the maximum
// becomes 200.
void SetControlMinimum(ControlRef control, SInt16 minimum) {
    if (control)
        control->setMinimum(minimum);
}

void SetControlMaximum(ControlRef control, SInt16 maximum) {
    if (control)
        control->setMaximum(maximum);
}

void SetControlValue(ControlRef control, SInt16 value) {
    if (control)
        control->setValue(value);
}

OSStatus HIImageViewSetImage(HIViewRef view, CGImageRef image) {
    if (!isImageView(view))
        return paramErr;
    view->setImage(image ? image->image() : nullptr);
    return noErr;
}

OSStatus HIImageViewSetOpaque(HIViewRef view, Boolean opaque) {
    if (!isImageView(view))
        return paramErr;
    view->setOpaque(opaque);
    return noErr;
}

OSStatus HIImageViewSetAlpha(HIViewRef view, double alpha) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!isImageView(view) || !(alpha >= 0.0 && alpha <= 1.0))
        return paramErr;
    view->setAlpha(alpha);
    return noErr;
}

OSStatus HIViewSetZOrder(HIViewRef view, HIViewZOrderOp op, HIViewRef other) {
    if (!view || other || (op != kHIViewZOrderBelow && op != kHIViewZOrderAbove))
        return paramErr;
    // The model keeps a single flag for the order: below sets it and above clears it.
    view->setAtBack(op == kHIViewZOrderBelow);
    return noErr;
}

OSStatus HIViewSetVisible(HIViewRef view, Boolean visible) {
    if (!view)
        return paramErr;
    // Any nonzero Boolean counts as true.
    view->setVisible(visible);
    return noErr;
}
