// What a controller is: its identity texts and the series code derived from
// its type and model names.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the identity texts (63 characters and the terminator).
constexpr size_t kIdentityTextSize = 64;

// What the setup learnt of the controller: its identity texts and whether it
// runs its application or its boot firmware.
struct ControllerIdentity {
    char TypeName[kIdentityTextSize];
    char ModelName[kIdentityTextSize];
    char FWVersion[kIdentityTextSize];
    uint8_t IAPType;  // IAP_FW or IAP_BFW
};

// The series code for a type and model name (case-sensitive fragment tests,
// first matching row wins); 0 (SERIES_UNKNOWN) when no row holds. Logs the
// series name.
int32_t AllocateSeries(const char* model, const char* type);
// The name logged for the row that gave code, or "SERIES_UNKNOWN".
const char* SeriesRowName(const char* model, const char* type);
// Controllers whose type name contains "COV" report a model name that the
// series table does not know; they all are Q7315 controllers.
void NormalizeModelName(const char* type, char* model, size_t modelSize = kIdentityTextSize);

// Copies the text of an identity answer (bytes 3 .. L+1 of packet, stopping
// before a 0 byte) into text, at most textSize - 1 characters, and
// terminates it. Returns the number of characters copied.
size_t CopyAnswerText(const uint8_t* packet, size_t packetSize, char* text, size_t textSize);
