#include "tests/fake_dos.h"

#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include "driver/patch_run.h"
#include "fileio/file_slot.h"
#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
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

// Fills the WorkBuffer with both signatures over and over: a search that
// looks past the loaded data, or a write-back that takes bytes from there,
// then shows in every scenario.
static void PoisonWorkBuffer() {
  static const uint8_t kPoison[] = {0x82, 0x80, 0x87, 0x84, 0x86, 0x85,
                                    0x85, 0xB7, 0x37, 0x24, 0x7B, 0xF5};
  uint8_t* bytes = WorkBufferBytes();
  for (uint32_t at = 0; at < kWorkBufferSize; ++at) {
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
  PoisonWorkBuffer();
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

bool FakeDos::FaultFor(const ServiceCall& call, Fault* fault) {
  trace_.push_back(call);
  ++fileCalls_;
  for (const Fault& candidate : faults_) {
    if (candidate.fileCall == fileCalls_ ||
        (candidate.persists && candidate.fileCall > 0 && fileCalls_ > candidate.fileCall)) {
      *fault = candidate;
      trace_.back().ok = false;
      if (candidate.kind == FaultKind::Short &&
          (call.service == Service::Read || call.service == Service::Write)) {
        trace_.back().ok = true;
      }
      return true;
    }
  }
  return false;
}

uint8_t FakeDos::CurrentDrive() {
  trace_.emplace_back(Service::CurrentDrive);
  return defaultDrive_;
}

void FakeDos::PrintString(const char* text) {
  const char* end = std::strchr(text, '$');
  if (end == nullptr) {
    throw std::logic_error("a text without its '$'");
  }
  output_.append(text, end);
  trace_.emplace_back(Service::PrintString);
}

void FakeDos::ReadKey() {
  if (keysTaken_ >= keys_.size()) {
    trace_.emplace_back(Service::ReadKey);
    trace_.back().ok = false;
    keysRanOut_ = true;
    EndRun();
  }
  char key = keys_[keysTaken_++];
  // Like DOS, the key is echoed; Enter moves to the start of the line.
  output_ += key;
  trace_.emplace_back(Service::ReadKey);
  if (onKey_) {
    onKey_(static_cast<int>(keysTaken_));
  }
}

bool FakeDos::Open(const char* path, uint16_t* handle) {
  ServiceCall call(Service::Open);
  call.path = path;
  std::string key;
  if (std::strlen(path) > 2 && path[1] == ':') {
    key = Key(path[0], path + 2);
  }
  call.file = key;
  Fault fault;
  if (FaultFor(call, &fault)) {
    return false;
  }
  auto found = files_.find(key);
  if (key.empty() || found == files_.end() || found->second.readOnly ||
      static_cast<int>(open_.size()) >= handleBudget_) {
    trace_.back().ok = false;
    return false;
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
  Fault fault;
  if (FaultFor(call, &fault)) {
    return false;
  }
  if (open == open_.end()) {
    trace_.back().ok = false;
    return false;
  }
  int64_t target;
  if (method == 0) {
    target = offset;
  } else if (method == 2) {
    target =
        static_cast<int64_t>(files_[open->second.key].bytes.size()) + static_cast<int32_t>(offset);
  } else {
    trace_.back().ok = false;
    return false;
  }
  if (target < 0) {
    trace_.back().ok = false;
    return false;
  }
  open->second.position = static_cast<uint32_t>(target);
  *position = open->second.position;
  return true;
}

bool FakeDos::Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  ServiceCall call(Service::Read);
  call.handle = handle;
  call.count = count;
  auto open = open_.find(handle);
  call.file = open != open_.end() ? open->second.key : "";
  Fault fault;
  bool faulted = FaultFor(call, &fault);
  if ((faulted && fault.kind == FaultKind::Fail) || open == open_.end()) {
    trace_.back().ok = false;
    return false;
  }
  const std::vector<uint8_t>& bytes = files_[open->second.key].bytes;
  uint32_t position = open->second.position;
  uint32_t available = position < bytes.size() ? static_cast<uint32_t>(bytes.size()) - position : 0;
  uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count, available));
  if (faulted && fault.moved < n) {
    n = fault.moved;
  }
  if (n > 0) {
    std::memcpy(buffer, bytes.data() + position, n);
  }
  open->second.position += n;
  trace_.back().moved = n;
  *moved = n;
  return true;
}

bool FakeDos::Write(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* moved) {
  ServiceCall call(Service::Write);
  call.handle = handle;
  call.count = count;
  auto open = open_.find(handle);
  call.file = open != open_.end() ? open->second.key : "";
  Fault fault;
  bool faulted = FaultFor(call, &fault);
  if ((faulted && fault.kind == FaultKind::Fail) || open == open_.end()) {
    trace_.back().ok = false;
    return false;
  }
  std::vector<uint8_t>& bytes = files_[open->second.key].bytes;
  uint32_t position = open->second.position;
  if (count == 0) {
    // What DOS does with a 0-byte write: the file ends at the file pointer.
    bytes.resize(position);
    *moved = 0;
    return true;
  }
  uint16_t n = count;
  if (faulted && fault.moved < n) {
    n = fault.moved;
  }
  if (bytes.size() < position + n) {
    bytes.resize(position + n);
  }
  std::memcpy(bytes.data() + position, buffer, n);
  open->second.position += n;
  trace_.back().moved = n;
  *moved = n;
  return true;
}

bool FakeDos::Close(uint16_t handle) {
  ServiceCall call(Service::Close);
  call.handle = handle;
  auto open = open_.find(handle);
  call.file = open != open_.end() ? open->second.key : "";
  Fault fault;
  if (FaultFor(call, &fault)) {
    return false;  // the handle stays taken
  }
  if (open == open_.end()) {
    trace_.back().ok = false;
    return false;
  }
  open_.erase(open);
  return true;
}

void FakeDos::Terminate() {
  trace_.emplace_back(Service::Terminate);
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
