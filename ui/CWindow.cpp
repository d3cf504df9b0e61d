/*
 * Passes titles and notices to the toolbox window, converting titles to and from Str255.
 */
#include "ui/CWindow.h"

CWindow::~CWindow() = default;

void CWindow::SetWindowText(const char* text) {
    if (!window)
        return;
    Str255 title;
    KWString(text).toStr255(title);
    SetWTitle(window, title);
}

void CWindow::GetWindowText(KWString& out) {
    if (!window) {
        // Without a window, the caller's old text is cleared.
        out.assign("");
        return;
    }
    Str255 title{};
    GetWTitle(window, title);
    out.asString(title);
}

void CWindow::SetNotice(const char* text) {
    SetWindowNotice(window, text);
}
