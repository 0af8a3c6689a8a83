// A scripted DOS for the tests: drives held in memory, a key script, the
// console captured as bytes, a trace of every service call, and faults on
// demand. It implements the same service functions as the real platforms,
// so the core under test is the one that ships.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

enum class Service {
  CurrentDrive,
  PrintString,
  ReadKey,
  Open,
  Move,
  Read,
  Write,
  Close,
  Terminate
};
const char* ServiceName(Service service);
bool IsFileService(Service service);

struct FakeFile {
  std::vector<uint8_t> bytes;
  bool readOnly = false;
};

struct ServiceCall {
  explicit ServiceCall(Service called) : service(called) {}
  Service service;
  std::string path;  // Open: the path asked for
  std::string file;  // file services: "A:NAME" of the file the handle stands for
  uint16_t handle = 0;
  uint8_t method = 0;
  uint32_t offset = 0;
  uint16_t count = 0;  // Read and Write: the count asked
  uint16_t moved = 0;  // Read and Write: the count moved
  bool ok = true;
};

enum class FaultKind {
  Fail,   // the call reports failure and moves nothing
  Short,  // a read or write moves `moved` bytes, fewer than asked, and reports success
};

// A fault is aimed either by a countdown, at the k-th file service call of
// the run (the fault walk's way), or at the n-th call of one service on one
// file, which stays aimed however many other calls the run makes.
struct Fault {
  int fileCall = 0;  // the k-th file service call of the run, from 1; 0: aimed by service
  FaultKind kind = FaultKind::Fail;
  uint16_t moved = 0;     // for Short
  bool persists = false;  // this call and every file service call after it
  Service service = Service::Open;
  std::string file;  // "A:NAME"
  int occurrence = 0;
};

// A fault on the k-th file service call of the run, from 1.
Fault FaultAtCall(int fileCall, FaultKind kind = FaultKind::Fail, uint16_t moved = 0,
                  bool persists = false);
// A fault on the occurrence-th call (from 1) of service on file ("A:NAME").
Fault FaultOn(Service service, const std::string& file, int occurrence,
              FaultKind kind = FaultKind::Fail, uint16_t moved = 0);

struct RunResult {
  bool terminated = false;  // ended through the terminate call
  bool keysRanOut = false;  // a key was awaited after the script ended
  std::string output;
};

class FakeDos {
 public:
  // Forgets all drives, keys, output, trace and faults. Drive A is the default.
  void Reset();

  void SetDefaultDrive(uint8_t drive) { defaultDrive_ = drive; }
  void PutFile(char drive, const std::string& name, std::vector<uint8_t> bytes,
               bool readOnly = false);
  void RemoveFile(char drive, const std::string& name);
  bool HasFile(char drive, const std::string& name) const;
  const std::vector<uint8_t>& FileBytes(char drive, const std::string& name) const;

  void SetKeys(const std::string& keys) { keys_ = keys; }
  // Called after each key is taken, with its number from 1: a test can swap
  // the diskette there, as a user would before striking the key.
  void OnKey(std::function<void(int)> hook) { onKey_ = std::move(hook); }

  void AddFault(const Fault& fault) { faults_.push_back({fault, 0}); }
  // Like DOS, at most this many files open at once.
  void SetHandleBudget(int budget) { handleBudget_ = budget; }

  // Runs the whole program until it terminates or the keys run out.
  RunResult Run();

  const std::vector<ServiceCall>& Trace() const { return trace_; }
  // The core's reports, one line each in the order made ("finding patched at 90").
  const std::vector<std::string>& Reports() const { return reports_; }
  void AddReport(const std::string& report) { reports_.push_back(report); }
  std::vector<ServiceCall> FileTrace() const;
  int OpenFileCount() const { return static_cast<int>(open_.size()); }
  const std::string& Output() const { return output_; }

  // The service entry points, called by the platform functions.
  uint8_t CurrentDrive();
  void PrintString(const char* text);
  void ReadKey();
  bool Open(const char* path, uint16_t* handle);
  bool Move(uint16_t handle, uint8_t method, uint32_t offset, uint32_t* position);
  bool Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved);
  bool Write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* moved);
  bool Close(uint16_t handle);
  [[noreturn]] void Terminate();

 private:
  struct OpenFile {
    std::string key;  // "A:NAME"
    uint32_t position = 0;
  };
  struct ArmedFault {
    Fault fault;
    int firedAt;  // the file service call it first fell on, or 0
  };
  static std::string Key(char drive, const std::string& name);
  // The one point every call passes: records it in the trace and, for a
  // file service, gives the fault due for it, or null.
  const Fault* Record(ServiceCall call);
  bool IsDue(ArmedFault& armed, const ServiceCall& call) const;
  // Marks the call just recorded as failed; gives false.
  bool Refuse();
  // Read (into readInto) or Write (from writeFrom) on an open handle.
  bool Transfer(ServiceCall call, uint8_t* readInto, const uint8_t* writeFrom, uint16_t* moved);
  [[noreturn]] void EndRun();

  uint8_t defaultDrive_ = 0;
  std::map<std::string, FakeFile> files_;
  std::string keys_;
  size_t keysTaken_ = 0;
  std::function<void(int)> onKey_;
  std::vector<ArmedFault> faults_;
  int fileCalls_ = 0;
  int handleBudget_ = 15;
  std::map<uint16_t, OpenFile> open_;
  std::string output_;
  std::vector<ServiceCall> trace_;
  std::vector<std::string> reports_;
  bool keysRanOut_ = false;
};

FakeDos& TheFakeDos();
