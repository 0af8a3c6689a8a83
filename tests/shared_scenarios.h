// One table of diskette scenarios that both the host program and the DOS
// program are run through, so that the two must give the same answers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/console_texts.h"
#include "tests/expected_bytes.h"
#include "tools/target_set.h"

struct DisketteScenario {
  std::string name;
  char drive = 'A';  // the default drive on DOS; the host always has A
  std::vector<DisketteFile> files;
  // The bytes of each file after the run.
  std::map<std::string, Bytes> after;
  // What the console shows before each key and after the last one.
  std::vector<std::string> screens;
  // Whether the run would prompt without end; the keys end it on the host.
  bool promptsForever = false;

  // The console for these keys; with no keys, what DOS shows with its keys
  // redirected from a file, which it does not echo.
  std::string Output(const std::string& keys) const;
  bool HasReadOnlyFile() const;
  // The host program's exit status: 0 after the success message only; the
  // DOS program always ends with 0.
  int HostExitStatus() const;
};

// Every scenario is run with these keys.
extern const std::string kScenarioKeys;

std::vector<DisketteScenario> SharedScenarios();
