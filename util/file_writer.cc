#include "util/file_writer.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>


namespace torvane {
namespace {

uint64_t ProcessTag() {
  static const uint64_t tag = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  return tag;
}

// Writes `target`'s content to `temporary`; removes it on failure.
bool WriteTemporary(const std::string& temporary, const ContentWriter& write) {
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  write(out);
  out.flush();
  bool ok = static_cast<bool>(out);
  out.close();
  ok = ok && !out.fail();
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace

std::string TemporaryPathFor(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  static const char kHex[] = "0123456789abcdef";
  uint64_t tag = ProcessTag() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string name = target;
  name += ".tmp-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 0xF];
  return name;
}

bool WriteFileReplacing(const std::string& target, const ContentWriter& write) {
  std::string temporary = TemporaryPathFor(target);
  if (!WriteTemporary(temporary, write)) return false;
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

FileGroup::~FileGroup() {
  for (const Member& member : members_) std::remove(member.temporary.c_str());
}

bool FileGroup::Add(const std::string& target, const ContentWriter& write) {
  std::string temporary = TemporaryPathFor(target);
  if (!WriteTemporary(temporary, write)) return false;
  members_.push_back({target, std::move(temporary)});
  return true;
}

bool FileGroup::Commit(std::string* failed) {
  size_t i = 0;
  bool ok = true;
  for (; i < members_.size(); ++i) {
    if (std::rename(members_[i].temporary.c_str(), members_[i].target.c_str()) != 0) {
      if (failed != nullptr) *failed = members_[i].target;
      ok = false;
      break;
    }
  }
  for (; i < members_.size(); ++i) std::remove(members_[i].temporary.c_str());
  members_.clear();
  return ok;
}

}  // namespace torvane
