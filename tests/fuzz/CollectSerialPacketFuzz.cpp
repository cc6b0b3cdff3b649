// The two assemblers of the direct answer reader: a selector byte (bit 0:
// USB reports, else serial chunks, from a PS/2 port when bit 1 is set; the
// rest: the awaited command byte), then chunks, each a length byte and that
// many bytes, into an answer buffer of exactly its size. Each chunk first
// loses its acknowledge and pad bytes as the reader drops them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/DirectResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool usb = data[0] & 1;
    const uint8_t iface = usb ? 0 : (data[0] & 2) ? 2 : 1;
    const uint8_t cmd = static_cast<uint8_t>(data[0] | 1);
    uint8_t* out = static_cast<uint8_t*>(malloc(kAnswerBufSize));
    memset(out, 0, kAnswerBufSize);
    int counter = 0;
    size_t at = 1;
    while (at < size) {
        const size_t want = data[at++];
        const size_t n = want < size - at ? want : size - at;
        uint8_t* chunk = static_cast<uint8_t*>(malloc(n ? n : 1));
        memcpy(chunk, data + at, n);
        at += n;
        const int start = AnswerChunkStart(iface, chunk, static_cast<int>(n), counter);
        if (start < 0 || start > static_cast<int>(n))
            abort();
        const uint8_t* taken = chunk + start;
        const int left = static_cast<int>(n) - start;
        const int r = usb ? MergeUsbResponse(out, &counter, taken, left, cmd)
                          : CollectSerialPacket(out, &counter, taken, left);
        free(chunk);
        if (r > kAnswerBufSize)
            abort();
        if (r != 0) {  // an answer or a rejection ends one read; start afresh
            memset(out, 0, kAnswerBufSize);
            counter = 0;
        }
    }
    free(out);
    return 0;
}
