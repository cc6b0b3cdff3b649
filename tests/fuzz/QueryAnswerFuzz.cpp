// Any bytes as what "mirvakctl query" reads from the output pipe, and as the
// daemon's status file: the readers stay inside the bytes given, a found text
// is terminated and printable as read, and an IAP answer is one of two types.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ctl/QueryCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the query and the header; the rest is the pipe.
    const QueryKind kinds[] = {QueryKind::Firmware, QueryKind::Model, QueryKind::Type, QueryKind::Iap};
    const QueryKind kind = kinds[data[0] & 3];
    const uint8_t header = (data[0] & 4) ? kSerialQueryHeader : kUsbQueryHeader;
    // A copy of exactly the bytes read, so that a read past them is caught.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size - 1 ? size - 1 : 1));
    memcpy(bytes, data + 1, size - 1);
    QueryAnswer answer;
    const int found = FindQueryAnswer(kind, header, bytes, size - 1, &answer);
    if (found != 0 && found != 1)
        abort();
    if (found == 1) {
        if (memchr(answer.text, '\0', sizeof answer.text) == nullptr)
            abort();
        if (kind == QueryKind::Iap && answer.iapType != 1 && answer.iapType != 2)
            abort();
        // Only a whole packet of the query's header and command is an answer.
        const uint8_t command = kind == QueryKind::Firmware ? 'D'
                                : kind == QueryKind::Model  ? 'E'
                                : kind == QueryKind::Type   ? 'F'
                                                            : 0x39;
        bool present = false;
        for (size_t i = 0; i + 2 < size - 1 && !present; ++i)
            present = bytes[i] == header && bytes[i + 2] == command && i + 2 + bytes[i + 1] <= size - 1;
        if (!present)
            abort();
    }
    const char* text = reinterpret_cast<const char*>(bytes);
    for (int block = 0; block <= 9; ++block)
        (void)StatusGivesSharedPairTo(text, size - 1, block);
    free(bytes);
    return 0;
}
