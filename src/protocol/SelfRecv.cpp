// The write / wait rhythm of the self-receive way.
#include "protocol/SelfRecv.h"

#include "base/DebugLog.h"
#include "protocol/CommandFraming.h"

void RunSelfRecvExchange(const SelfRecvIo& io, const uint8_t* bytes, int length) {
    int writesLeft = kSelfRecvWrites;
    int status = 0;
    do {
        if (status == 0) {
            const int written = io.Write(io.Ctx, bytes, length);
            --writesLeft;
            if (written != length) {
                DLOG_ERR(DBG_PORT,
                         "Write command to prot failed with ret = %d. The actually len = %d. Write again.",
                         written, length);
                io.Pause(io.Ctx, kShortWritePauseMs);
                // The next pass waits first; the command goes out again once
                // a wait has ended without data.
                status = written;
                continue;
            }
            if (DebugEnableBits & DBG_PORT) {
                char text[kMaxShiftedCmdLen * kHexTextPerByte + 1];
                DebugLog(DBG_PORT, "SelfRecv, write down command: %s",
                         FormatHexBytes(bytes, length, text, sizeof text));
            }
        }
        status = io.WaitReadable(io.Ctx, kSelfRecvWaitMs);
        if (status > 0)
            io.Pump(io.Ctx);
    } while (writesLeft > 0 && !io.Done(io.Ctx));
}
