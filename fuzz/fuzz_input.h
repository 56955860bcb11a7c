#pragma once

#include <cstddef>
#include <cstdint>

// Reads a fuzzer's bytes front to back; once they run out every read yields 0, so any
// input decodes to a complete, well-formed case.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t word() {
    const uint16_t high = byte();
    return static_cast<uint16_t>((high << 8) | byte());
  }
  bool exhausted() const { return pos_ >= size_; }

  // One value of `table`, chosen by the next byte.
  template <typename T, size_t N>
  T pick(const T (&table)[N]) {
    return table[byte() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Ends the run with a report that the fuzzer and the replay both treat as a finding.
[[noreturn]] void fuzz_fail(const char* what);
