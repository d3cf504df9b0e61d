#pragma once

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"

#include <cstdint>
#include <filesystem>

// A read stream over a file. Created closed; CFReadStreamOpen opens the file; CFRelease closes
// it. One thread at a time.
class CFReadStream final : public CFObject {
public:
    explicit CFReadStream(std::filesystem::path path) : path_(std::move(path)) {}
    ~CFReadStream() override;

    bool open();
    // Bytes read, 0 at the end of the file, -1 on an error or a stream that is not open.
    CFIndex read(std::uint8_t* buffer, CFIndex length);

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

using CFReadStreamRef = CFReadStream*;

// A new stream on the URL's file (CFRelease frees it); null for a null URL. The file is not
// touched until the stream is opened.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef allocator, CFURLRef url);
// Opens the file for reading; false when it cannot be opened, is not a regular file, or the
// stream is null or already open.
bool CFReadStreamOpen(CFReadStreamRef stream);
// Reads up to `length` bytes into `buffer`: the number read (fewer only at the end of the file),
// 0 at the end, -1 on an error, a null argument, a negative length or a stream not open.
CFIndex CFReadStreamRead(CFReadStreamRef stream, std::uint8_t* buffer, CFIndex length);
