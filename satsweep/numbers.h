// SPDX-License-Identifier: MIT
// Decimal integer fields as the command line and the driver's lines carry
// them, read without the C library's scanf (whose floating-point half would
// more than double the size of a static build).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Reads one decimal integer from the start of text: optional white space
// (space, \t, \n, \v, \f, \r), an optional sign, then digits up to the first
// other byte. A value beyond the int range is saturated at INT_MIN or
// INT_MAX. Returns the bytes consumed and sets *value; when no digit follows
// the white space and sign, returns 0 and leaves *value as it was.
std::size_t parse_int(std::string_view text, int *value);

// Reads the fields one after another, each separated from the last by any
// amount of white space, including none. The first one that does not start
// with a number ends the reading: it and all later ones keep their values.
// Returns the number of fields read.
int parse_int_fields(std::string_view text, std::span<int *const> fields);
