/*
 * Checks the toolbox calls by making a call and then reading the outcome back, through the
 * matching getter or straight from the window and control model. Most cases open the main window
 * with the fixture, look a control up by its four-character signature and number, and change it.
 * Cases that need other resource files write them to a TemporaryFolder and then redirect the
 * lookup with Headless::useResourceFolder, so anything wanted from the previous folder has to be
 * fetched before that call. putImage() chains the logo calls and reports the step that stopped it.
 */
#include "ToolboxFixture.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform::toolbox::ControlKind;

namespace {

// A resource folder of the test's own.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // The process id keeps test programs running side by side apart, and the counter separates
        // folders within one process: process 4242 gets toolbox-test-4242-0, then
        // toolbox-test-4242-1.
        path_ = std::filesystem::temp_directory_path() /
                ("toolbox-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    // Runs on an early return too, so a failed ASSERT does not leave the folder behind.
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete when write() returns.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

} // namespace

using Toolbox = ToolboxFixture;

TEST_F(Toolbox, NibCallsBuildTheHiddenWindowAndTheMenuBar) {
    WindowRef window = openMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(window->title(), "RK-7700 Firmware Updater");
    EXPECT_EQ(window->controls().size(), 8u);
    ASSERT_NE(platform::toolbox::Desktop::shared().menuBar(), nullptr);
    ShowWindow(window);
    EXPECT_TRUE(window->visible());
    EXPECT_EQ(Headless::window("MainWindow"), window);
}

TEST_F(Toolbox, NibCallsFailOnAMissingOrBrokenDescriptionOrAMissingObject) {
    IBNibRef nib = nullptr;
    EXPECT_EQ(CreateNibReference(CFSTR("no_such_nib"), &nib), nibNotFoundErr);
    EXPECT_EQ(nib, nullptr);
    EXPECT_EQ(CreateNibReference(nullptr, &nib), paramErr);

    ASSERT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), noErr);
    // Deliberately not null and never dereferenced: the null expected below then proves that the
    // failing call cleared its output.
    WindowRef window = reinterpret_cast<WindowRef>(&nib);
    EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("NoMenuBar")), nibObjectNotFoundErr);
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("NoWindow"), &window), nibObjectNotFoundErr);
    EXPECT_EQ(window, nullptr);
    DisposeNibReference(nib);

    TemporaryFolder folder;
    // The object element is never closed, so the file is found but is not well-formed XML; that is
    // a different error from a missing file.
    folder.write("halven_nib.ui", "<interface><object class=\"GtkWindow\"></interface>");
    Headless::useResourceFolder(folder.path());
    EXPECT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), nibMalformedErr);
    // nib was filled by the successful call above, so null here shows that a failed call
    // overwrites the old reference.
    EXPECT_EQ(nib, nullptr);
    EXPECT_TRUE(platform::toolbox::Desktop::shared().windows().empty());
}

TEST_F(Toolbox, ControlsAreFoundByIdentifierOnly) {
    WindowRef window = openMainWindow();
    const std::array<std::pair<ControlID, ControlKind>, 4> found = {{
        {identifier("push", 3), ControlKind::pushButton},
        {identifier("stxt", 2), ControlKind::staticText},
        {identifier("prgb", 4), ControlKind::progressBar},
        {identifier("imag", 1), ControlKind::imageView},
    }};
    for (const auto& [id, kind] : found) {
        ControlRef control = nullptr;
        ASSERT_EQ(GetControlByID(window, &id, &control), noErr);
        EXPECT_EQ(control->kind(), kind);
    }
    // Both numbers exist under another signature (prgb 4 and push 3), so a lookup that compared
    // the number alone would wrongly succeed.
    for (const ControlID missing : {identifier("push", 4), identifier("stxt", 3)}) {
        ControlRef control = reinterpret_cast<ControlRef>(window);
        EXPECT_EQ(GetControlByID(window, &missing, &control), errUnknownControl);
        EXPECT_EQ(control, nullptr);
    }
    ControlRef control = nullptr;
    const ControlID any = identifier("push", 3);
    EXPECT_EQ(GetControlByID(nullptr, &any, &control), paramErr);
}

TEST_F(Toolbox, TextIsKeptInFullAndReadBackAsFarAsTheBufferReaches) {
    ControlRef status = control(openMainWindow(), "stxt", 2);
    // Longer than the 255 characters a Pascal string can hold, so a model that cut the text at
    // that length would be noticed.
    const std::string text(300, 'x');
    ASSERT_EQ(SetControlData(status, kControlEntireControl, kControlStaticTextTextTag,
                             static_cast<Size>(text.size()), text.data()),
              noErr);
    EXPECT_EQ(status->state().text, text);
    // The read below may fill 255 of these 256 zeroed bytes, which leaves a terminating zero for
    // the std::string comparison.
    char buffer[256] = {};
    Size actual = 0;
    ASSERT_EQ(GetControlData(status, kControlEntireControl, kControlStaticTextTextTag, 255, buffer,
                             &actual),
              noErr);
    // The size reported is that of the whole text, not of the 255 bytes copied, so a caller can
    // tell that its buffer was too small.
    EXPECT_EQ(actual, 300);
    EXPECT_EQ(std::string(buffer), text.substr(0, 255));

    // From here on come the refusals: a control without text, an unknown tag, a negative size, a
    // null buffer and a null control. The last check shows that none of them touched the text.
    ControlRef bar = control(&status->window(), "prgb", 4);
    EXPECT_EQ(SetControlData(bar, 0, kControlStaticTextTextTag, 1, "x"), errDataNotSupported);
    EXPECT_EQ(SetControlData(status, 0, fourCharCode("font"), 1, "x"), errDataNotSupported);
    EXPECT_EQ(SetControlData(status, 0, kControlStaticTextTextTag, -1, "x"), paramErr);
    EXPECT_EQ(SetControlData(status, 0, kControlStaticTextTextTag, 1, nullptr), paramErr);
    EXPECT_EQ(SetControlData(nullptr, 0, kControlStaticTextTextTag, 1, "x"), paramErr);
    EXPECT_EQ(status->state().text, text);
}

TEST_F(Toolbox, TitleIsAPascalStringOfAtMost255Characters) {
    WindowRef window = openMainWindow();
    Str255 title{};
    title[0] = 255;
    // Byte 0 is the length and the characters take indexes 1 to 255, so the end of the fill, title
    // + 256, is also the end of the array.
    std::fill(title + 1, title + 256, 'T');
    SetWTitle(window, title);
    Str255 back{};
    GetWTitle(window, back);
    EXPECT_EQ(back[0], 255);
    EXPECT_EQ(window->title(), std::string(255, 'T'));
    SetWTitle(window, nullptr);
    GetWTitle(window, back);
    EXPECT_EQ(back[0], 0);
    // A stale length, so that the 0 read back shows GetWTitle writes an empty title even when the
    // window is null.
    back[0] = 9;
    GetWTitle(nullptr, back);
    EXPECT_EQ(back[0], 0);
}

TEST_F(Toolbox, StateCallsChangeTheModel) {
    WindowRef window = openMainWindow();
    ControlRef bar = control(window, "prgb", 4);
    SetControlMinimum(bar, 0);
    SetControlMaximum(bar, 336);
    SetControlValue(bar, 84);
    const auto state = bar->state();
    EXPECT_EQ(state.minimum, 0);
    EXPECT_EQ(state.maximum, 336);
    EXPECT_EQ(state.value, 84);
    // (84 - 0) / (336 - 0) = 0.25.
    EXPECT_DOUBLE_EQ(state.fraction(), 0.25);
    SetControlValue(bar, 400); // kept as given, shown full
    EXPECT_EQ(bar->state().value, 400);
    EXPECT_DOUBLE_EQ(bar->state().fraction(), 1.0);

    ControlRef ok = control(window, "push", 7);
    EXPECT_FALSE(ok->state().visible);
    ShowControl(ok);
    EXPECT_TRUE(ok->state().visible);
    HideControl(ok);
    EXPECT_FALSE(ok->state().visible);
    EXPECT_EQ(DisableControl(ok), noErr);
    EXPECT_FALSE(ok->state().enabled);
    EXPECT_EQ(EnableControl(ok), noErr);
    EXPECT_TRUE(ok->state().enabled);
    EXPECT_EQ(EnableControl(nullptr), paramErr);
}

// The steps by which the application puts its logo into an image view.
namespace {

// Every value but the first names the step at which putImage() gave up.
enum class Logo { shown, noResource, unreadable, undecodable };

// Each object made here is released as soon as the next one has been made from it, before the null
// check, so no early return leaks one.
Logo putImage(WindowRef window, const char* name, SInt32 viewId) {
    const ControlID id{fourCharCode("imag"), viewId};
    HIViewRef view = nullptr;
    // The status is ignored: for an unknown id the view stays null, and the image calls further
    // down have to put up with that.
    GetControlByID(window, &id, &view);
    CFStringRef resource =
        CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    CFURLRef url =
        CFBundleCopyResourceURL(CFBundleGetMainBundle(), resource, CFSTR("png"), nullptr);
    CFRelease(resource);
    if (!url)
        return Logo::noResource;
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    CFRelease(url);
    if (!provider)
        return Logo::unreadable;
    CGImageRef image =
        CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
    CFRelease(provider);
    if (!image)
        return Logo::undecodable;
    HIImageViewSetImage(view, image);
    HIImageViewSetOpaque(view, false);
    HIImageViewSetAlpha(view, 1.0);
    // The view keeps what it needs of the image, which is still there when the test reads the
    // control's state after this release.
    CFRelease(image);
    // Below with no sibling named means behind all the others, which the model records as atBack.
    HIViewSetZOrder(view, kHIViewZOrderBelow, nullptr);
    HIViewSetVisible(view, true);
    return Logo::shown;
}

} // namespace

TEST_F(Toolbox, LogoIsFoundDecodedAndHeldByTheImageView) {
    WindowRef window = openMainWindow();
    ASSERT_EQ(putImage(window, "FWHALVENLogo", 1), Logo::shown);
    const auto state = control(window, "imag", 1)->state();
    ASSERT_NE(state.image, nullptr);
    EXPECT_EQ(state.image->width(), 320);
    EXPECT_EQ(state.image->height(), 80);
    // Four bytes a pixel: 320 * 80 * 4 = 102400.
    EXPECT_EQ(state.image->rgba().size(), 320u * 80u * 4u);
    EXPECT_FALSE(state.opaque);
    EXPECT_TRUE(state.atBack);
    EXPECT_TRUE(state.visible);
}

TEST_F(Toolbox, LogoFailuresChangeNothing) {
    WindowRef window = openMainWindow();
    TemporaryFolder folder;
    // A correct PNG signature followed by junk: the provider can be created, and only the decoder
    // fails.
    folder.write("broken.png", "\x89PNG\r\n\x1a\n not really");
    // The real logo is copied while the bundle still points at its usual folder; after the switch
    // below that path would be gone.
    std::filesystem::copy_file(std::filesystem::path(*CFBundleGetMainBundle()->resourceFolder()) /
                                   "FWHALVENLogo.png",
                               folder.path() / "FWHALVENLogo.png");
    // Has the name of a resource but is a directory, so the lookup must not return it.
    std::filesystem::create_directory(folder.path() / "folder.png");
    Headless::useResourceFolder(folder.path());

    EXPECT_EQ(putImage(window, "NoSuchLogo", 1), Logo::noResource);
    EXPECT_EQ(putImage(window, "../FWHALVENLogo", 1), Logo::noResource);
    EXPECT_EQ(putImage(window, "folder", 1), Logo::noResource);
    EXPECT_EQ(putImage(window, "broken", 1), Logo::undecodable);
    EXPECT_EQ(putImage(window, "FWHALVENLogo", 9), Logo::shown); // no such view: nothing shown
    // Still empty, because the one call that got as far as setting an image named view 9.
    EXPECT_EQ(control(window, "imag", 1)->state().image, nullptr);
    EXPECT_EQ(HIImageViewSetImage(control(window, "push", 3), nullptr), paramErr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "caf\xc3\xa9", kCFStringEncodingASCII),
              nullptr);
}

TEST_F(Toolbox, ReadStreamReadsTheWholeFileThenNothing) {
    TemporaryFolder folder;
    // More than one 65536-byte read can return, so the second read gives the remaining 4464 bytes
    // and the third gives 0 for the end of the file; errors give -1.
    const std::string bytes(70000, 'b');
    folder.write("image.bin", bytes);
    Headless::useResourceFolder(folder.path());
    CFURLRef url =
        CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("image"), CFSTR("bin"), nullptr);
    ASSERT_NE(url, nullptr);
    CFReadStreamRef stream = CFReadStreamCreateWithFile(kCFAllocatorDefault, url);
    // The stream has to stay usable without the caller's URL, which is released before the stream
    // is even opened.
    CFRelease(url);
    std::vector<std::uint8_t> buffer(65536);
    EXPECT_EQ(CFReadStreamRead(stream, buffer.data(), 10), -1); // not open yet
    ASSERT_TRUE(CFReadStreamOpen(stream));
    EXPECT_FALSE(CFReadStreamOpen(stream));
    EXPECT_EQ(CFReadStreamRead(stream, buffer.data(), 65536), 65536);
    EXPECT_EQ(CFReadStreamRead(stream, buffer.data(), 65536), 70000 - 65536);
    EXPECT_EQ(CFReadStreamRead(stream, buffer.data(), 65536), 0);
    EXPECT_EQ(CFReadStreamRead(stream, nullptr, 1), -1);
    CFRelease(stream);

    // Built directly, since the bundle lookup does not return folders. Creating the stream
    // succeeds all the same; the refusal comes when it is opened.
    CFURLRef folderUrl = new CFURL(folder.path());
    CFReadStreamRef onFolder = CFReadStreamCreateWithFile(kCFAllocatorDefault, folderUrl);
    CFRelease(folderUrl);
    EXPECT_FALSE(CFReadStreamOpen(onFolder));
    CFRelease(onFolder);
    // A FIFO without a writer is refused at once; a blocking open would wait for one for ever.
    const std::filesystem::path fifo = folder.path() / "fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CFURLRef fifoUrl = new CFURL(fifo);
    CFReadStreamRef onFifo = CFReadStreamCreateWithFile(kCFAllocatorDefault, fifoUrl);
    CFRelease(fifoUrl);
    EXPECT_FALSE(CFReadStreamOpen(onFifo));
    CFRelease(onFifo);
    EXPECT_EQ(CFReadStreamCreateWithFile(kCFAllocatorDefault, nullptr), nullptr);
}
