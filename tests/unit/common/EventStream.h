// Event streams as text, to hold what a virtual device received against a
// recorded file that a person checked once.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

// One write(2) to a virtual device, as text: one "TYPE CODE VALUE" line per
// event (evemu-like names, numbers for codes without a name here).
std::string FormatEvents(const struct input_event* events, int count);

// The writes of an expected-stream file in tests/unit/report/streams/: blocks
// separated by blank lines, '#' starts a comment.
std::vector<std::string> LoadStream(const std::string& name);
