// One contact on its way from the report parser through the coordinate
// pipeline to the emitters.
#pragma once

#include <cstdint>

constexpr int kMaxContacts = 20;

struct TouchPoint {
    int32_t ID;
    uint32_t State;  // bit 0: touching
    int32_t X;
    int32_t Y;
    int32_t Z;
    int32_t tilt_x;
    int32_t tilt_y;
    uint8_t bPen;
    uint8_t bEraser;
    uint8_t reserved;
    uint8_t inrange;
    uint8_t tip;
    uint8_t invert;
    uint8_t eraser;
    uint8_t barrel;
};
