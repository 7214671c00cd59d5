// What the driver's tests share: the independent dictionary writer and reader (vsd.py) run
// from Debian's python3, and the loader's view of a dictionary in the lines vsd.py prints.
#pragma once

#include <string>

#include "speech/driver/VoiceDictionary.h"

namespace kelm::drivertest {

inline constexpr const char* kPython = "/usr/bin/python3";

/// Runs tests/vsd.py with the arguments (already quoted); its standard output. A failing run
/// adds a test failure.
std::string Vsd(const std::string& arguments);

/// The loader's view: header fields, every index cell, every part with its periods and a
/// checksum of its decoded stored samples, as `vsd.py dump` prints them.
std::string DumpDictionary(const kelm::driver::VoiceDictionary& dictionary);

/// The checksum vsd.py prints: sum of (i + 1) x (sample as unsigned 16 bits), mod 2^32.
unsigned SampleChecksum(const short* samples, size_t count);

}  // namespace kelm::drivertest
