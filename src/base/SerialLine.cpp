// Raw serial line set-up at the probe rates, and the way back to the settings
// a port had before the daemon touched it.
//
// Discovery on the main thread and the baud-rate recheck on device threads
// both change line settings, so the remembered settings are kept per port
// (one record for the whole process would restore one port with another
// port's settings) and every call runs under one lock.
//
// The line is changed the way the 16-bit termio record changes it: only the
// low 16 bits of each mode word are written. The kernel's termios record is
// used to carry it (TCGETS / TCSETSF) because user-mode emulators, which run
// our 32-bit builds in CI, do not translate the termio calls.
#include "base/SerialLine.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "base/DebugLog.h"
#include "base/Platform.h"

namespace {

// The kernel's line-settings record, as TCGETS / TCSETSF exchange it (the
// same layout on x86, x86-64 and ARM).
struct LineSettings {
    uint32_t c_iflag;
    uint32_t c_oflag;
    uint32_t c_cflag;
    uint32_t c_lflag;
    uint8_t c_line;
    uint8_t c_cc[19];
};
// The part of each mode word that the termio record holds.
constexpr uint32_t kTermioBits = 0xFFFFu;

struct SavedLine {
    bool used;
    int fd;
    // The port behind fd when its settings were saved: a closed and reused
    // descriptor number must not inherit another port's settings.
    dev_t dev;
    ino_t ino;
    LineSettings settings;
};

constexpr int kSavedLines = 32;
pthread_mutex_t g_LineLock = PTHREAD_MUTEX_INITIALIZER;
SavedLine g_Saved[kSavedLines];

struct RateFlags {
    int rate;
    uint16_t cflag;
    const char* notice;
};

// Rate code | CS8 | CREAD | CLOCAL: 8N1, receiver on, modem lines ignored.
constexpr RateFlags kRateTable[] = {
    {9600, 0x08BD, "Set Baudrate to 9600"},
    {19200, 0x08BE, "Set Baudrate to 19200"},
    {57600, 0x18B1, "Set Baudrate to 57600"},
    {115200, 0x18B2, "Set Baudrate to 115200"},
};

const RateFlags* FindRate(int rate) {
    for (const RateFlags& entry : kRateTable)
        if (entry.rate == rate)
            return &entry;
    return nullptr;
}

int PortIdentity(int fd, dev_t* dev, ino_t* ino) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return 0;
}

SavedLine* FindSaved(int fd, dev_t dev, ino_t ino) {
    for (SavedLine& line : g_Saved)
        if (line.used && line.fd == fd && line.dev == dev && line.ino == ino)
            return &line;
    return nullptr;
}

SavedLine* FreeSlot(int fd) {
    // A stale record of this descriptor number belongs to a port that was
    // closed without a restore: its slot is reused.
    for (SavedLine& line : g_Saved)
        if (line.used && line.fd == fd)
            return &line;
    for (SavedLine& line : g_Saved)
        if (!line.used)
            return &line;
    return nullptr;
}

int ApplyRaw(int fd, int rate, dev_t dev, ino_t ino) {
    SavedLine* saved = FindSaved(fd, dev, ino);
    LineSettings current;
    if (plat::Ioctl(fd, TCGETS, &current) != 0) {
        DLOG_ERR(DBG_SCAN, "Read line settings of fd %d failed", fd);
        return -1;
    }
    // The first save of a port is the one to go back to: a later mode 1 on
    // the same port (rate search) sees the daemon's own raw settings.
    if (saved == nullptr) {
        saved = FreeSlot(fd);
        if (saved == nullptr) {
            DLOG_ERR(DBG_SCAN, "No room to save the line settings of fd %d", fd);
            return -1;
        }
        saved->used = true;
        saved->fd = fd;
        saved->dev = dev;
        saved->ino = ino;
        saved->settings = current;
    }

    // Raw input, no output processing, no echo, no canonical mode, no
    // signals; line discipline and control characters stay.
    LineSettings work = current;
    work.c_iflag &= ~kTermioBits;
    work.c_oflag &= ~kTermioBits;
    work.c_lflag &= ~kTermioBits;
    if (const RateFlags* entry = FindRate(rate)) {
        work.c_cflag = (work.c_cflag & ~kTermioBits) | entry->cflag;
        DLOG(DBG_SCAN, "%s", entry->notice);
    }
    // Applied once output has drained; pending input is discarded.
    return plat::Ioctl(fd, TCSETSF, &work);
}

int RestoreSaved(int fd, dev_t dev, ino_t ino) {
    SavedLine* saved = FindSaved(fd, dev, ino);
    if (saved == nullptr) {
        DLOG_ERR(DBG_SCAN, "No saved line settings for fd %d", fd);
        return -1;
    }
    LineSettings settings = saved->settings;
    saved->used = false;
    return plat::Ioctl(fd, TCSETSF, &settings);
}

}  // namespace

int ControlFlagsForRate(int rate) {
    const RateFlags* entry = FindRate(rate);
    return entry ? entry->cflag : -1;
}

int SetBaudRate(int fd, int rate, int mode) {
    dev_t dev;
    ino_t ino;
    if (PortIdentity(fd, &dev, &ino) != 0) {
        DLOG_ERR(DBG_SCAN, "SetBaudRate: fd %d is not open", fd);
        return -1;
    }
    pthread_mutex_lock(&g_LineLock);
    int result = (mode == 1) ? ApplyRaw(fd, rate, dev, ino) : RestoreSaved(fd, dev, ino);
    pthread_mutex_unlock(&g_LineLock);
    return result;
}
