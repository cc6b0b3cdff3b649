// The serial answer scanner over arbitrary chunks: each chunk is a length
// byte and that many bytes; the scanner's state carries across chunks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/DirectResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SerialScanner scanner{};
    size_t at = 0;
    while (at < size) {
        const size_t want = data[at++];
        const size_t n = want < size - at ? want : size - at;
        uint8_t* chunk = static_cast<uint8_t*>(malloc(n ? n : 1));
        memcpy(chunk, data + at, n);
        at += n;
        const int r = Parse232CmdPacket(scanner, chunk, static_cast<int>(n));
        if (r != 0 && r != 1)
            abort();
        free(chunk);
    }
    return 0;
}
