#include "tests/scenario_support.h"

#include <gtest/gtest.h>

void InsertSet(const std::vector<DisketteFile>& set, char drive) {
  FakeDos& dos = TheFakeDos();
  dos.Reset();
  for (const DisketteFile& file : set) {
    dos.PutFile(drive, file.name, file.bytes, file.readOnly);
  }
}

const DisketteFile& FileOf(const std::vector<DisketteFile>& set, const std::string& name) {
  for (const DisketteFile& file : set) {
    if (file.name == name) {
      return file;
    }
  }
  throw std::logic_error("no such file in the set: " + name);
}

void ExpectPatched(const std::vector<DisketteFile>& set, const std::vector<std::string>& names,
                   char drive) {
  for (const std::string& name : names) {
    EXPECT_EQ(TheFakeDos().FileBytes(drive, name), Patched(FileOf(set, name)))
        << name << " should be patched";
  }
}

void ExpectOriginal(const std::vector<DisketteFile>& set, const std::vector<std::string>& names,
                    char drive) {
  for (const std::string& name : names) {
    EXPECT_EQ(TheFakeDos().FileBytes(drive, name), FileOf(set, name).bytes)
        << name << " should be as it was";
  }
}

int CountCalls(const std::vector<ServiceCall>& trace, Service service) {
  int count = 0;
  for (const ServiceCall& call : trace) {
    count += call.service == service;
  }
  return count;
}

bool AnyZeroByteWrite(const std::vector<ServiceCall>& trace) {
  for (const ServiceCall& call : trace) {
    if (call.service == Service::Write && call.count == 0) {
      return true;
    }
  }
  return false;
}
