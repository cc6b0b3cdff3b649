// The access group of the daemon's event nodes and tool pipes: a name from
// the group database or a number, resolved once at start.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __ANDROID__
#include <grp.h>
#endif

#include "base/DebugLog.h"
#include "base/Platform.h"
#include "config/AccessGroup.h"
#include "config/GlobalSettings.h"

namespace {

// Turns the configured group text into a gid and a flag in the settings. Text made only of digits
// is the gid itself, with no lookup; other text is looked up by name, through getgrnam on Android
// and in /etc/group elsewhere. The helpers return -1 for no gid, and the flag is set only once one
// is found, so a gid of 0 counts as group 0 only with the flag set.
constexpr long kMaxGid = 0x7FFFFFFF;
// A group file larger than this is read only this far.
constexpr size_t kGroupFileMax = 64 * 1024;

// The number that the whole of text is, or -1.
long WholeNumber(const char* text) {
    if (!*text)
        return -1;
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value > kMaxGid / 10)
            return -1;
        value = value * 10 + (*c - '0');
    }
    return value <= kMaxGid ? value : -1;
}

long GidFromGroupFile(const char* name) {
    const int fd = plat::Open("/etc/group", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Static keeps 64 KiB off the stack, so calls must not overlap; the extra byte holds the
    // terminator.
    static char text[kGroupFileMax + 1];
    size_t got = 0;
    ssize_t n;
    while (got < kGroupFileMax && (n = read(fd, text + got, kGroupFileMax - got)) > 0)
        got += (size_t)n;
    close(fd);
    text[got] = 0;
    return FindGroupId(text, name);
}

}  // namespace

// The colon check stops "in" from matching the line "input:x:1004:". For the name "input",
// password points at "x" and gid ends up at "1004".
long FindGroupId(const char* text, const char* name) {
    const size_t nameLength = strlen(name);
    if (nameLength == 0)
        return -1;
    for (const char* line = text; *line;) {
        const char* end = strchr(line, '\n');
        const size_t length = end ? (size_t)(end - line) : strlen(line);
        // name:password:gid:members
        if (length > nameLength && strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
            const char* password = line + nameLength + 1;
            // Bounded by the line's length: text is not split at newlines, so an unbounded search
            // could find a colon in the next entry.
            const char* gid = (const char*)memchr(password, ':', length - nameLength - 1);
            if (gid) {
                ++gid;
                char digits[16] = {0};
                size_t i = 0;
                while (gid + i < line + length && gid[i] != ':' && i < sizeof(digits) - 1) {
                    digits[i] = gid[i];
                    ++i;
                }
                // The first entry of that name with a gid field decides: an empty field gives -1
                // and later lines are not tried.
                return WholeNumber(digits);
            }
        }
        if (!end)
            break;
        line = end + 1;
    }
    return -1;
}

int ResolveAccessGroup(GlobalSettings& settings) {
    // Cleared first, so an empty or unknown name leaves nothing from an earlier call.
    settings.bAccessGroup = 0;
    settings.AccessGid = 0;
    const char* name = settings.AccessGroup;
    if (!name[0])
        return 0;
    long gid = WholeNumber(name);
    if (gid < 0) {
#ifdef __ANDROID__
        const struct group* entry = getgrnam(name);
        gid = entry ? (long)entry->gr_gid : -1;
#else
        gid = GidFromGroupFile(name);
#endif
    }
    if (gid < 0) {
        DLOG(DBG_MAIN,
             "AccessGroup [%s] is no known group: event nodes and tool pipes stay open to every user", name);
        return -1;
    }
    settings.bAccessGroup = 1;
    settings.AccessGid = (uint32_t)gid;
    DLOG(DBG_PARAM, "AccessGroup [%s] is group %ld: event nodes and tool pipes are for it alone", name, gid);
    return 0;
}
