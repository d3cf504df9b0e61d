#include "app/FileKind.h"

#include "platform/Translation.h"

#include <sys/stat.h>

namespace {

struct Kind {
    mode_t type;
    const char* text;
};
constexpr Kind kKinds[] = {
    {S_IFDIR, N_("a directory")},        {S_IFIFO, N_("a FIFO")},
    {S_IFCHR, N_("a character device")}, {S_IFBLK, N_("a block device")},
    {S_IFSOCK, N_("a socket")},          {S_IFLNK, N_("a symbolic link")},
    {S_IFREG, N_("a regular file")},
};

} // namespace

const char* fileKindText(mode_t mode) {
    for (const Kind& kind : kKinds)
        if ((mode & S_IFMT) == kind.type)
            return tr(kind.text);
    return tr("a file of an unknown kind");
}
