// mirvakctl query: asks a served controller for its identity through the
// daemon's tool pipes. The packet logic is plain functions on bytes so that
// it can be tested and fuzzed apart from the pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "protocol/ProtocolBytes.h"

enum class QueryKind { Firmware, Model, Type, Iap };

// The kind a word names ("fw", "model", "type", "iap"); -1 when none.
int QueryKindOf(const char* word, QueryKind* kind);

// Header bytes of the command framing by the controller's interface.
constexpr uint8_t kUsbQueryHeader = kUsbCmdHeader;
constexpr uint8_t kSerialQueryHeader = kSerialCmdHeader;  // RS-232 and PS/2

// Writes the query packet for kind into packet (room for 4 bytes); returns
// its length.
int BuildQueryPacket(QueryKind kind, uint8_t header, uint8_t packet[4]);

struct QueryAnswer {
    char text[64];  // firmware version, model or type name
    int iapType;    // 1 application firmware, 2 boot firmware (Iap only)
};

// Looks through count bytes read from the output pipe (whole packets, maybe
// several, maybe a 64-byte report each) for the answer to kind with header.
// 1 and answer filled when it is there, 0 otherwise.
int FindQueryAnswer(QueryKind kind, uint8_t header, const uint8_t* bytes, size_t count, QueryAnswer* answer);

// True when the daemon's status text (key=value lines, one "block=N" line
// opening each controller) says that the controller of parameter block
// `block` holds the unsuffixed pipe pair ("pipe_in=/data/OrvanePipe_in").
bool StatusGivesSharedPairTo(const char* text, size_t length, int block);

// The usage line of query.
constexpr const char* kQueryUsage =
    "Usage: mirvakctl query fw|model|type|iap [--device N] [--serial] [--timeout MS]\n";

// What a time-out suggests, from the status text's block of the controller
// whose input pipe is pipeIn (logical path): --serial given or missing, a
// setup not finished, or the generic advice when the text names none.
void QueryTimeoutHint(const char* text, size_t length, const char* pipeIn, bool serial, char* hint,
                      size_t size);

// Runs "mirvakctl query" with its arguments (after the word "query"). Exit
// status: 0 answered, 1 no answer, 2 a usage error or an I/O error on a pipe,
// 3 no daemon serves the pipes.
int RunQuery(int argc, char** argv, FILE* out, FILE* err);
