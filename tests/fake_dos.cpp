#include "tests/fake_dos.h"

#include <csetjmp>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "driver/patch_run.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
#include "platform/run_reports.h"
#include "platform/work_buffer.h"

static std::jmp_buf gRunEnd;

FakeDos& TheFakeDos() {
  static FakeDos dos;
  return dos;
}

const char* ServiceName(Service service) {
  switch (service) {
    case Service::CurrentDrive:
      return "drive";
    case Service::PrintString:
      return "print";
    case Service::ReadKey:
      return "key";
    case Service::Open:
      return "open";
    case Service::Move:
      return "move";
    case Service::Read:
      return "read";
    case Service::Write:
      return "write";
    case Service::Close:
      return "close";
    case Service::Terminate:
      return "terminate";
  }
  return "?";
}

bool IsFileService(Service service) {
  return service == Service::Open || service == Service::Move || service == Service::Read ||
         service == Service::Write || service == Service::Close;
}

void FakeDos::Reset() { *this = FakeDos(); }

Fault FaultAtCall(int fileCall, FaultKind kind, uint16_t moved, bool persists) {
  Fault fault;
  fault.fileCall = fileCall;
  fault.kind = kind;
  fault.moved = moved;
  fault.persists = persists;
  return fault;
}

Fault FaultOn(Service service, const std::string& file, int occurrence, FaultKind kind,
              uint16_t moved) {
  Fault fault;
  fault.kind = kind;
  fault.moved = moved;
  fault.service = service;
  fault.file = file;
  fault.occurrence = occurrence;
  return fault;
}

std::string FakeDos::Key(char drive, const std::string& name) {
  std::string key = std::string(1, static_cast<char>(std::toupper(drive))) + ":";
  for (char c : name) {
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return key;
}

void FakeDos::PutFile(char drive, const std::string& name, std::vector<uint8_t> bytes,
                      bool readOnly) {
  files_[Key(drive, name)] = FakeFile{std::move(bytes), readOnly};
}

void FakeDos::RemoveFile(char drive, const std::string& name) { files_.erase(Key(drive, name)); }

bool FakeDos::HasFile(char drive, const std::string& name) const {
  return files_.count(Key(drive, name)) != 0;
}

const std::vector<uint8_t>& FakeDos::FileBytes(char drive, const std::string& name) const {
  auto found = files_.find(Key(drive, name));
  if (found == files_.end()) {
    throw std::logic_error("no such file in the fake: " + Key(drive, name));
  }
  return found->second.bytes;
}

std::vector<ServiceCall> FakeDos::FileTrace() const {
  std::vector<ServiceCall> calls;
  for (const ServiceCall& call : trace_) {
    if (IsFileService(call.service)) {
      calls.push_back(call);
    }
  }
  return calls;
}

// Fills a buffer with both signatures over and over: a search that looks
// past the loaded data, a write-back that takes bytes from there, or a
// directory lookup that trusts what an earlier run left, then shows in
// every scenario.
static void Poison(uint8_t* bytes, uint32_t size) {
  static const uint8_t kPoison[] = {0x82, 0x80, 0x87, 0x84, 0x86, 0x85,
                                    0x85, 0xB7, 0x37, 0x24, 0x7B, 0xF5};
  for (uint32_t at = 0; at < size; ++at) {
    bytes[at] = kPoison[at % sizeof kPoison];
  }
}

RunResult FakeDos::Run() {
  output_.clear();
  trace_.clear();
  open_.clear();
  keysTaken_ = 0;
  fileCalls_ = 0;
  keysRanOut_ = false;
  gFileSlot = FileSlot{0, 0};
  Poison(WorkBufferBytes(), kWorkBufferSize);
  Poison(gDirectoryBuffer, kDirectorySize);
  RunResult result;
  if (setjmp(gRunEnd) == 0) {
    RunPatchUtility();
  }
  result.terminated = !trace_.empty() && trace_.back().service == Service::Terminate;
  result.keysRanOut = keysRanOut_;
  result.output = output_;
  return result;
}

void FakeDos::EndRun() { std::longjmp(gRunEnd, 1); }

bool FakeDos::IsDue(ArmedFault& armed, const ServiceCall& call) const {
  const Fault& fault = armed.fault;
  if (armed.firedAt != 0) {
    return fault.persists;
  }
  bool due;
  if (fault.fileCall > 0) {
    due = fault.fileCall == fileCalls_;
  } else {
    int seen = 0;
    for (const ServiceCall& earlier : trace_) {
      seen += earlier.service == fault.service && earlier.file == fault.file;
    }
    due = call.service == fault.service && call.file == fault.file && seen == fault.occurrence;
  }
  if (due) {
    armed.firedAt = fileCalls_;
  }
  return due;
}

const Fault* FakeDos::Record(ServiceCall call) {
  trace_.push_back(std::move(call));
  const ServiceCall& recorded = trace_.back();
  if (!IsFileService(recorded.service)) {
    return nullptr;
  }
  ++fileCalls_;
  for (ArmedFault& armed : faults_) {
    if (IsDue(armed, recorded)) {
      // A short transfer reports success; every other fault is a failure.
      bool shortTransfer =
          armed.fault.kind == FaultKind::Short &&
          (recorded.service == Service::Read || recorded.service == Service::Write);
      trace_.back().ok = shortTransfer;
      return &armed.fault;
    }
  }
  return nullptr;
}

bool FakeDos::Refuse() {
  trace_.back().ok = false;
  return false;
}

uint8_t FakeDos::CurrentDrive() {
  Record(ServiceCall(Service::CurrentDrive));
  return defaultDrive_;
}

void FakeDos::PrintString(const char* text) {
  const char* end = std::strchr(text, '$');
  if (end == nullptr) {
    throw std::logic_error("a text without its '$'");
  }
  output_.append(text, end);
  Record(ServiceCall(Service::PrintString));
}

void FakeDos::ReadKey() {
  Record(ServiceCall(Service::ReadKey));
  if (keysTaken_ >= keys_.size()) {
    Refuse();
    keysRanOut_ = true;
    EndRun();
  }
  char key = keys_[keysTaken_++];
  // Like DOS, the key is echoed; Enter moves to the start of the line.
  output_ += key;
  if (onKey_) {
    onKey_(static_cast<int>(keysTaken_));
  }
}

bool FakeDos::Open(const char* path, uint16_t* handle) {
  ServiceCall call(Service::Open);
  call.path = path;
  if (std::strlen(path) > 2 && path[1] == ':') {
    call.file = Key(path[0], path + 2);
  }
  std::string key = call.file;
  if (Record(std::move(call)) != nullptr) {
    return Refuse();
  }
  auto found = files_.find(key);
  if (key.empty() || found == files_.end() || found->second.readOnly ||
      static_cast<int>(open_.size()) >= handleBudget_) {
    return Refuse();
  }
  uint16_t number = 5;
  while (open_.count(number) != 0) {
    ++number;
  }
  open_[number] = OpenFile{key, 0};
  trace_.back().handle = number;
  *handle = number;
  return true;
}

bool FakeDos::Move(uint16_t handle, uint8_t method, uint32_t offset, uint32_t* position) {
  ServiceCall call(Service::Move);
  call.handle = handle;
  call.method = method;
  call.offset = offset;
  auto open = open_.find(handle);
  call.file = open != open_.end() ? open->second.key : "";
  if (Record(std::move(call)) != nullptr || open == open_.end()) {
    return Refuse();
  }
  int64_t target;
  if (method == 0) {
    target = offset;
  } else if (method == 2) {
    target =
        static_cast<int64_t>(files_[open->second.key].bytes.size()) + static_cast<int32_t>(offset);
  } else {
    return Refuse();
  }
  if (target < 0) {
    return Refuse();
  }
  open->second.position = static_cast<uint32_t>(target);
  *position = open->second.position;
  return true;
}

bool FakeDos::Transfer(ServiceCall call, uint8_t* readInto, const uint8_t* writeFrom,
                       uint16_t* moved) {
  auto open = open_.find(call.handle);
  call.file = open != open_.end() ? open->second.key : "";
  uint16_t count = call.count;
  const Fault* fault = Record(std::move(call));
  if ((fault != nullptr && fault->kind == FaultKind::Fail) || open == open_.end()) {
    return Refuse();
  }
  std::vector<uint8_t>& bytes = files_[open->second.key].bytes;
  uint32_t position = open->second.position;
  uint16_t n;
  if (readInto != nullptr) {
    uint32_t available =
        position < bytes.size() ? static_cast<uint32_t>(bytes.size()) - position : 0;
    n = static_cast<uint16_t>(std::min<uint32_t>(count, available));
  } else if (count == 0) {
    // What DOS does with a 0-byte write: the file ends at the file pointer.
    bytes.resize(position);
    *moved = 0;
    return true;
  } else {
    n = count;
  }
  if (fault != nullptr && fault->moved < n) {
    n = fault->moved;
  }
  if (readInto != nullptr && n > 0) {
    std::memcpy(readInto, bytes.data() + position, n);
  } else if (writeFrom != nullptr) {
    if (bytes.size() < position + n) {
      bytes.resize(position + n);
    }
    std::memcpy(bytes.data() + position, writeFrom, n);
  }
  open->second.position += n;
  trace_.back().moved = n;
  *moved = n;
  return true;
}

bool FakeDos::Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  ServiceCall call(Service::Read);
  call.handle = handle;
  call.count = count;
  return Transfer(std::move(call), buffer, nullptr, moved);
}

bool FakeDos::Write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* moved) {
  ServiceCall call(Service::Write);
  call.handle = handle;
  call.count = count;
  return Transfer(std::move(call), nullptr, buffer, moved);
}

bool FakeDos::Close(uint16_t handle) {
  ServiceCall call(Service::Close);
  call.handle = handle;
  auto open = open_.find(handle);
  call.file = open != open_.end() ? open->second.key : "";
  if (Record(std::move(call)) != nullptr || open == open_.end()) {
    return Refuse();  // after a fault the handle stays taken
  }
  open_.erase(open);
  return true;
}

void FakeDos::Terminate() {
  Record(ServiceCall(Service::Terminate));
  EndRun();
}

// The platform's service functions, answered by the fake.

uint8_t DosCurrentDrive() { return TheFakeDos().CurrentDrive(); }
void DosPrintString(const char* text) { TheFakeDos().PrintString(text); }
void DosReadKeyWithEcho() { TheFakeDos().ReadKey(); }
bool DosOpenReadWrite(const char* path, uint16_t* handle) {
  return TheFakeDos().Open(path, handle);
}
bool DosMoveFilePointer(uint16_t handle, uint8_t method, uint32_t offset, uint32_t* position) {
  return TheFakeDos().Move(handle, method, offset, position);
}
bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  return TheFakeDos().Read(handle, buffer, count, moved);
}
bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return TheFakeDos().Read(handle, WorkBufferBytes(), count, moved);
}
bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return TheFakeDos().Write(handle, WorkBufferBytes(), count, moved);
}
bool DosClose(uint16_t handle) { return TheFakeDos().Close(handle); }
void DosTerminate() { TheFakeDos().Terminate(); }

// The run's reports, each kept as a line for the tests to read back.

namespace {

void Tell(const std::string& report) { TheFakeDos().AddReport(report); }

std::string Number(unsigned value) { return std::to_string(value); }

std::string Named(unsigned value, std::initializer_list<const char*> names) {
  return value < names.size() ? names.begin()[value] : "unknown " + Number(value);
}

}  // namespace

void ReportStageReached(ByteArg stage) { Tell("stage " + Number(stage)); }
void ReportTargetTried(ByteArg target) { Tell("target " + Number(target)); }
void ReportLoadFault(ByteArg fault) {
  Tell("load fault: " + Named(fault, {"not opened", "not measured", "too long", "not read",
                                      "directory not read", "member not read"}));
}
void ReportLoaded(uint16_t bytes) { Tell("loaded " + Number(bytes)); }
void ReportDirectoryRead() { Tell("directory read"); }
void ReportSkipped() { Tell("skipped"); }
void ReportMemberFault(ByteArg member, ByteArg fault, uint16_t paragraphs) {
  Tell("member " + Number(member) + " fault: " + Named(fault, {"missing", "length outside"}) + " " +
       Number(paragraphs));
}
void ReportMemberTried(ByteArg member) { Tell("member " + Number(member) + " tried"); }
void ReportMemberLoaded(ByteArg member, uint16_t bytes) {
  Tell("member " + Number(member) + " loaded " + Number(bytes));
}
void ReportFinding(ByteArg finding, uint16_t offset) {
  Tell("finding " +
       Named(finding, {"patched at", "already patched at", "part already there at",
                       "no signature at", "no anchor from", "anchor too close at"}) +
       " " + Number(offset));
}
void ReportWrittenBack() { Tell("written back"); }
void ReportOutcome(ByteArg patched) { Tell(patched ? "outcome patched" : "outcome failed"); }
