#pragma once

#include "foundation/KWString.h"
#include "platform/toolbox/Window.h"

// A handle on the application's window. Every operation does nothing while there is no window.
class CWindow {
public:
    CWindow() = default;
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
    // The window is not the wrapper's: it is never disposed of here.
    virtual ~CWindow();

    [[nodiscard]] WindowRef getWindow() const { return window; }

    // Sets the title, cut to 255 characters; a null text is the empty title.
    void SetWindowText(const char* text);
    // The title (at most 255 characters); the empty text without a window.
    void GetWindowText(KWString& out);
    // Shows `text` apart from the controls (an info bar); a null or empty text removes it.
    void SetNotice(const char* text);

protected:
    // Set once by the application object while it is constructed, before any other thread
    // starts; read from any thread afterwards.
    WindowRef window = nullptr;
};
