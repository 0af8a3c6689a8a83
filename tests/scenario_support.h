// Helpers shared by the scenario tests on the scripted DOS.
#pragma once

#include <string>
#include <vector>

#include "tests/expected_bytes.h"
#include "tests/fake_dos.h"
#include "tools/target_set.h"

// Resets the fake and puts every file of set on drive.
void InsertSet(const std::vector<DisketteFile>& set, char drive = 'A');

// The file of set with that name.
const DisketteFile& FileOf(const std::vector<DisketteFile>& set, const std::string& name);

// Whether each file of set holds its patched bytes (patched) or its
// original ones, as named.
void ExpectPatched(const std::vector<DisketteFile>& set, const std::vector<std::string>& names,
                   char drive = 'A');
void ExpectOriginal(const std::vector<DisketteFile>& set, const std::vector<std::string>& names,
                    char drive = 'A');

// How many calls of the trace are of that service.
int CountCalls(const std::vector<ServiceCall>& trace, Service service);
// Whether any write request asked for 0 bytes.
bool AnyZeroByteWrite(const std::vector<ServiceCall>& trace);
