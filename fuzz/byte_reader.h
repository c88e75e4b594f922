#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillo::fuzz {

// Reads little-endian fields from the front of a fuzz input; past its end
// every field reads as zero, so any input decodes to some case.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T read() {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const uint64_t byte = pos_ < size_ ? data_[pos_++] : 0;
      v |= byte << (8 * i);
    }
    return static_cast<T>(v);
  }

  const uint8_t* rest() const { return data_ + pos_; }
  size_t restSize() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The writing side, for the tool that makes the seed corpora.
class ByteWriter {
 public:
  template <typename T>
  ByteWriter& put(T value) {
    const auto v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  ByteWriter& append(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace quillo::fuzz
